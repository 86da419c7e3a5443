#pragma once

#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

// The browser-access questions on the desktop. An address has at most one
// question, and its page gets that question's token again on every visit, so
// a loop of first visits costs nothing; only a few are open at once, so a
// host with many addresses never stacks dialogs. An address that finds every
// place taken waits in line and is asked, in turn, when a place frees; an
// unanswered question expires, so a flood holds a place for that long only.
class ApprovalQuestions {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr int maxOpen = 5;
    // Addresses waiting for a place; past them a page gets a token and is not
    // asked until it is reloaded.
    static constexpr int maxWaiting = 16;
    // An open question expires this long after it was asked, and a waiting
    // address whose page stopped polling leaves the line this long after its
    // last visit or poll.
    static constexpr std::chrono::seconds lifetime{60};

    explicit ApprovalQuestions(Clock clock = std::chrono::steady_clock::now);
    ApprovalQuestions(const ApprovalQuestions &) = delete;
    ApprovalQuestions &operator=(const ApprovalQuestions &) = delete;

    static ApprovalQuestions &instance();

    // The token for a page at ip that holds no approved one: the token of
    // ip's open or waiting question when it has one, else fresh, which is
    // then asked about at once or put in line. Emits sigNewWebClient for every
    // question that this asks, ip's or one that waited for a place.
    QString ask(const QString &ip, const QString &fresh);
    // A waiting page's poll with its token: keeps ip in line, and asks the
    // next in line when a place has freed.
    void poll(const QString &ip, const QString &token);
    // The desktop user agreed: stores token and closes the question, when
    // token is that of ip's open question. False for a question that expired
    // or was closed meanwhile: nothing is stored.
    bool approve(const QString &ip, const QString &token);
    // The desktop user refused, or the dialog closed: closes ip's question
    // when token is its token; nothing is stored.
    void refuse(const QString &ip, const QString &token);
    // ip's question about token is asked and neither answered nor expired.
    bool isOpen(const QString &ip, const QString &token) const;

    int openCount() const;
    int waitingCount() const;

    void setClock(Clock clock);

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Question {
        QString token;
        // When it was asked (open) or when its page was last heard (waiting).
        TimePoint since;
    };
    // (token, ip) of each question asked.
    using Asked = std::vector<std::pair<QString, QString>>;
    using Questions = std::map<QString, Question>;
    // Addresses with their questions, in the order they came.
    using Line = std::deque<std::pair<QString, Question>>;

    // The four below run with mutex held.
    // Drops expired questions and gone waiters, then gives the free places
    // to the line in order.
    Asked settle(TimePoint now);
    // Keeps ip's place in line; with a token, only when it is ip's.
    void keepWaiting(const QString &ip, const QString *token, TimePoint now);
    // ip's open question when it is about token and has not expired; else end.
    Questions::const_iterator findOpen(const QString &ip, const QString &token) const;
    Line::iterator findWaiting(const QString &ip);
    // Emits the questions on the window, without the lock.
    static void raise(const Asked &asked);

    mutable std::mutex mutex;
    Clock clock;
    Questions open;
    Line waiting;
};
