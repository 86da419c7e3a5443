/*
 * Keeps at most one open question per address, together with the tokens that wait for its answer.
 * ask() opens it or adds to it; approve() and refuse() close it through take().
 */
#include "app/web/approvalquestions.h"

#include "app/web/tokendbutil.h"

ApprovalQuestions &ApprovalQuestions::instance() {
    static ApprovalQuestions questions;
    return questions;
}

bool ApprovalQuestions::ask(const QString &ip, const QString &token) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = open.find(ip);
    if (found != open.end()) {
        found->second.append(token);
        return false;
    }
    // At the limit no question opens and the token is not kept.
    if (static_cast<int>(open.size()) >= maxOpen)
        return false;
    open.emplace(ip, QStringList{token});
    return true;
}

QStringList ApprovalQuestions::take(const QString &ip) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = open.find(ip);
    if (found == open.end())
        return {};
    QStringList tokens = found->second;
    open.erase(found);
    return tokens;
}

void ApprovalQuestions::approve(const QString &ip, const QString &token) {
    QStringList tokens = take(ip);
    // The approved token is stored even if its question is no longer open. take() has released the
    // mutex by now.
    if (!tokens.contains(token))
        tokens.prepend(token);
    for (const QString &each : tokens)
        TokenDBUtil::instance().addToken(each, false, ip);
}

void ApprovalQuestions::refuse(const QString &ip) {
    take(ip);
}

int ApprovalQuestions::openCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(open.size());
}
