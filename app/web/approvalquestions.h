#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <mutex>

// The browser-access questions open on the desktop. At most one per address:
// later tokens of that address join it and are approved with it; and only a
// few at once, so a loop of first visits never stacks dialogs.
class ApprovalQuestions {
public:
    static constexpr int maxOpen = 5;

    static ApprovalQuestions &instance();

    // True when a new question about ip is to be asked for token; false when
    // the token joined the open question of ip, or too many are open already
    // (the page then waits until it is reloaded).
    bool ask(const QString &ip, const QString &token);
    // The desktop user agreed: stores token and every token that joined the
    // question of ip, and closes it.
    void approve(const QString &ip, const QString &token);
    // The desktop user refused: closes the question of ip, storing nothing.
    void refuse(const QString &ip);
    int openCount() const;

private:
    ApprovalQuestions() = default;
    QStringList take(const QString &ip);

    mutable std::mutex mutex;
    std::map<QString, QStringList> open;
};
