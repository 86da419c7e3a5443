/*
 * A peer stands in turns exactly once while it has texts waiting, so pushing A1, A2 and B1 makes
 * take return A1, B1, A2.
 */
#include "app/receivequeue.h"

#include <utility>

void ReceiveQueue::push(const QString &peer, MessageRecord record) {
    std::deque<MessageRecord> &texts = waiting[peer];
    if (texts.empty()) {
        turns.push_back(peer);
    }
    texts.push_back(std::move(record));
    ++count;
}

MessageRecord ReceiveQueue::take() {
    const QString peer = turns.front();
    turns.pop_front();
    auto found = waiting.find(peer);
    MessageRecord record = std::move(found->second.front());
    found->second.pop_front();
    if (found->second.empty()) {
        waiting.erase(found);
    } else {
        turns.push_back(peer);
    }
    --count;
    return record;
}
