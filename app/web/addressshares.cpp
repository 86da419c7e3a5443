/*
 * Counts the places taken in total and per address under one mutex; a Place takes one when
 * constructed and gives it back when destroyed, if it got one.
 */
#include "app/web/addressshares.h"

#include <utility>

AddressShares::AddressShares(int total, int perAddress) : total(total), perAddress(perAddress) {}

int AddressShares::taken() const {
    std::lock_guard<std::mutex> lock(mutex);
    return count;
}

bool AddressShares::take(const QString &ip) {
    std::lock_guard<std::mutex> lock(mutex);
    // The lookup inserts a zero for a new address, so a refusal erases it again and byAddress
    // lists only addresses that hold places.
    int &mine = byAddress[ip];
    if (count >= total || mine >= perAddress) {
        if (mine == 0)
            byAddress.erase(ip);
        return false;
    }
    ++mine;
    ++count;
    return true;
}

void AddressShares::give(const QString &ip) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = byAddress.find(ip);
    if (found == byAddress.end())
        return;
    --count;
    if (--found->second == 0)
        byAddress.erase(found);
}

AddressShares::Place::Place(AddressShares &shares, QString ip)
    : shares(shares), ip(std::move(ip)), held(shares.take(this->ip)) {}

AddressShares::Place::~Place() {
    if (held)
        shares.give(ip);
}
