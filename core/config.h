#pragma once

#include <QBrush>
#include <QColor>
#include <QMutex>
#include <QSettings>
#include <QString>

#include <functional>
#include <memory>

// The one settings object of the process: the keys of "config.ini", the
// decrypted message key, the settings folder and the current theme.
//
// Threads: the setting members are written on the GUI thread while workers read
// them. Writers call update(), which assigns under `mutex` and then stores the
// changed keys; readers on other threads call snapshot(). The theme colours and
// the style sheet are for the GUI thread only.
class Config {
public:
    // Every setting value, copied under the mutex.
    struct Snapshot {
        QString filePath;
        QString userName;
        QString uniqueUUid;
        QString messageKey;
        QString configDir;
        int tcpPort = 5856;
        int udpPort = 4573;
        bool receive_mute = false;
        bool enc_data = false;
        bool contextMenu = true;
        bool web_service = true;
        bool open_web_service = false;
        bool accept_recv_files = true;
        bool allow_background_running = false;
        bool auto_start = false;
        QString theme;
        QString language;
    };

    static Config *instance();

    Config(const Config &) = delete;
    Config &operator=(const Config &) = delete;

    // Loads the settings, creates the missing folders and applies the theme.
    // Called once by main, before any window, socket or worker thread.
    void init();
    // Loads the style sheet of a theme name ("" follows the desktop) and
    // refreshes the theme colours; an unknown name changes nothing.
    void setTheme(const QString &theme);

    Snapshot snapshot() const;
    // Applies change to a copy of the settings, assigns the members it changed
    // under the mutex, then stores each changed key in "config.ini" (the
    // message key in its stored form; configDir is not a key). Without a
    // loaded settings file only the members change.
    void update(const std::function<void(Snapshot &)> &change);

    // The stored form of a message key ("messageKey" in config.ini) and back.
    static QString storeMessageKey(const QString &key);
    static QString loadMessageKey(const QString &stored);

    QString filePath;
    QString userName;
    QString uniqueUUid;
    QString messageKey;
    QString configDir;
    int tcpPort = 5856;
    int udpPort = 4573;
    bool receive_mute = false;
    bool enc_data = false;
    bool contextMenu = true;
    bool web_service = true;
    bool open_web_service = false;
    bool accept_recv_files = true;
    bool allow_background_running = false;
    bool auto_start = false;
    std::unique_ptr<QSettings> settingsFile;
    QString styleSheet;
    QString theme;
    QString language = QStringLiteral("zh_CN");
    QBrush leftBubbleBrush;
    QBrush rightBubbleBrush;
    QColor selectionBackgroundColor;
    QColor selectionColor;
    QColor buttonColor;
    // The text and icon colour on buttons, and the colour of links.
    QColor buttonTextColor;
    QColor linkColor;
    QColor textColor;
    QColor successColor;
    QColor failureColor;
    // The size and status texts inside one's own (right) file bubbles.
    QColor rightSizeColor;
    QColor rightSuccessColor;
    QColor rightFailureColor;

    // Guards the setting members above (not the theme members, not settingsFile).
    mutable QMutex mutex;

private:
    // Serialises the stores of update(): QSettings is not thread-safe.
    QMutex fileMutex;

    Config();
    ~Config();
};
