#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class QWidget;

// Asks the update server whether a newer release exists and offers it. A
// silent check (at start) speaks only when it has something to offer; a
// manual one (from the about box) always reports its outcome.
class UpdateChecker : public QObject {
    Q_OBJECT

public:
    // The newest release as the server describes it.
    struct Answer {
        qint64 versionCode = 0;
        bool isForceUpdate = false;
        qint64 forceUpdateMinVersion = 0;
        QString version;
        QString fileUrl;
        QString updateContent;
    };
    enum class Outcome { Offer, UpToDate, Nothing };

    static constexpr int timeoutMs = 30000;
    // Release notes are short; anything longer is not an answer.
    static constexpr qint64 maxBodyBytes = 256 * 1024;

    // Creates a checker as a child of parent, which sends the request at once
    // and deletes itself when done. Does nothing without an update address.
    static void check(QWidget *parent, bool manual);

    UpdateChecker(QWidget *parent, bool manual);

    // The build's update address, unless QUILLMAR_UPDATE_BASE_URL is set in
    // the environment (empty turns the check off, as the tests do).
    static QString baseAddress();
    static QUrl requestUrl(const QString &base);
    // A JSON object with a numeric versionCode, else nothing.
    static std::optional<Answer> parseAnswer(const QByteArray &body);
    static bool isMandatory(const Answer &answer);
    static Outcome decide(const Answer &answer, bool manual, qint64 declinedCode);
    // The link to open for fileUrl: a path resolved against the base, or an
    // http(s) address on the update server's own host; invalid for anything else.
    static QUrl downloadLink(const QString &fileUrl, const QString &base);

    // What a declined mandatory release calls (quitting the application by
    // default); tests put their own.
    static void setQuitFunction(std::function<void()> quit);

private slots:
    void onFinished(QNetworkReply *reply);

private:
    void offer(const Answer &answer, const QString &base);
    void warn(const QString &text);
    void inform(const QString &text);

    QWidget *parentWidget;
    bool manual;
    QNetworkAccessManager *network;
    QTimer *deadline;
    bool tooLarge = false;
    bool timedOut = false;
};
