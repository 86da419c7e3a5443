#pragma once

#include <QHash>
#include <QString>

#include <cstddef>
#include <deque>
#include <unordered_map>

#include "app/messagerecord.h"

// Texts received but not yet shown, one queue per sending peer, handed out in
// turns: a peer that floods the window waits behind itself, not in front of
// everyone else. Each peer's texts keep their order. GUI thread only.
class ReceiveQueue {
public:
    void push(const QString &peer, MessageRecord record);
    // The next text in turn; the queue must not be empty.
    MessageRecord take();

    bool empty() const { return count == 0; }
    std::size_t size() const { return count; }

private:
    struct Hasher {
        std::size_t operator()(const QString &key) const { return qHash(key); }
    };
    std::unordered_map<QString, std::deque<MessageRecord>, Hasher> waiting;
    // Peers with texts waiting, in the order of their next turn.
    std::deque<QString> turns;
    std::size_t count = 0;
};
