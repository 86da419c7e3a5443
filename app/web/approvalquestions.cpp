/*
 * Keeps the open questions by address and a line of waiting ones, both under one mutex. ask() and
 * poll() refresh the caller's place in line, let settle() expire old entries and move waiters up,
 * then emit the resulting questions once the lock is released. approve() and refuse() only take a
 * question out: no timer runs here, so the freed place is filled at the next ask() or poll().
 */
#include "app/web/approvalquestions.h"

#include "app/web/tokendbutil.h"
#include "protocol/quillmarwindowsignals.h"

#include <algorithm>

ApprovalQuestions::ApprovalQuestions(Clock clock) : clock(std::move(clock)) {}

ApprovalQuestions &ApprovalQuestions::instance() {
    static ApprovalQuestions questions;
    return questions;
}

QString ApprovalQuestions::ask(const QString &ip, const QString &fresh) {
    QString token = fresh;
    Asked asked;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const TimePoint now = clock();
        // Refreshed before settle(), so that a waiter whose visit comes after 60 seconds is not
        // dropped by that same visit.
        keepWaiting(ip, nullptr, now);
        asked = settle(now);
        // Looked up only after settle(), which may drop ip's question or move it from the line to
        // the open ones.
        const auto found = open.find(ip);
        const auto queued = findWaiting(ip);
        if (found != open.end()) {
            token = found->second.token;
        } else if (queued != waiting.end()) {
            token = queued->second.token;
        } else if (static_cast<int>(open.size()) < maxOpen) {
            // settle() left nobody in line while a place is free.
            open.emplace(ip, Question{fresh, now});
            asked.emplace_back(fresh, ip);
        } else if (static_cast<int>(waiting.size()) < maxWaiting) {
            waiting.emplace_back(ip, Question{fresh, now});
        }
    }
    // Emitted without the lock: a directly connected slot that calls back into this object would
    // otherwise deadlock on the mutex.
    raise(asked);
    // With 5 open and 16 waiting, a 22nd address gets fresh back and nothing is recorded for it.
    return token;
}

void ApprovalQuestions::poll(const QString &ip, const QString &token) {
    Asked asked;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const TimePoint now = clock();
        keepWaiting(ip, &token, now);
        asked = settle(now);
    }
    raise(asked);
}

bool ApprovalQuestions::approve(const QString &ip, const QString &token) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = findOpen(ip, token);
        if (found == open.end())
            return false;
        // Erased under the lock before the token is stored, so of two approvals of one question
        // only the first reaches addToken().
        open.erase(found);
    }
    return TokenDBUtil::instance().addToken(token, false, ip);
}

void ApprovalQuestions::refuse(const QString &ip, const QString &token) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = open.find(ip);
    if (found != open.end() && found->second.token == token)
        open.erase(found);
}

bool ApprovalQuestions::isOpen(const QString &ip, const QString &token) const {
    std::lock_guard<std::mutex> lock(mutex);
    return findOpen(ip, token) != open.end();
}

int ApprovalQuestions::openCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(open.size());
}

int ApprovalQuestions::waitingCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(waiting.size());
}

void ApprovalQuestions::setClock(Clock replacement) {
    std::lock_guard<std::mutex> lock(mutex);
    clock = std::move(replacement);
}

ApprovalQuestions::Asked ApprovalQuestions::settle(TimePoint now) {
    for (auto it = open.begin(); it != open.end();) {
        // A question asked at 0 s survives a call at 59 s and goes at 60 s.
        if (now - it->second.since >= lifetime)
            it = open.erase(it);
        else
            ++it;
    }
    waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                 [now](const auto &entry) { return now - entry.second.since >= lifetime; }),
                  waiting.end());
    Asked asked;
    while (static_cast<int>(open.size()) < maxOpen && !waiting.empty()) {
        auto next = std::move(waiting.front());
        waiting.pop_front();
        // The token is copied here before the next line moves it away. The question's time
        // restarts at now, so an address that waited 40 s still gets the full 60 s for an answer.
        asked.emplace_back(next.second.token, next.first);
        open.emplace(std::move(next.first), Question{std::move(next.second.token), now});
    }
    return asked;
}

void ApprovalQuestions::keepWaiting(const QString &ip, const QString *token, TimePoint now) {
    const auto queued = findWaiting(ip);
    if (queued != waiting.end() && (token == nullptr || queued->second.token == *token))
        queued->second.since = now;
}

ApprovalQuestions::Questions::const_iterator ApprovalQuestions::findOpen(const QString &ip,
                                                                         const QString &token) const {
    const auto found = open.find(ip);
    // Checks the age itself, because an expired question stays in open until the next settle().
    if (found == open.end() || found->second.token != token || clock() - found->second.since >= lifetime)
        return open.end();
    return found;
}

ApprovalQuestions::Line::iterator ApprovalQuestions::findWaiting(const QString &ip) {
    return std::find_if(waiting.begin(), waiting.end(),
                        [&ip](const auto &entry) { return entry.first == ip; });
}

void ApprovalQuestions::raise(const Asked &asked) {
    QuillmarWindowSignals *const window = QuillmarWindowSignals::getInstance();
    if (window == nullptr)
        return;
    for (const auto &question : asked)
        emit window->sigNewWebClient(question.first, question.second);
}
