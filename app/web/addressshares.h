#pragma once

#include <QString>

#include <map>
#include <mutex>

// The places of a bounded resource, shared between client addresses: at most
// total are taken at once, and at most perAddress by one address, so that one
// host cannot hold them all. Safe to use from every thread.
class AddressShares {
public:
    AddressShares(int total, int perAddress);
    AddressShares(const AddressShares &) = delete;
    AddressShares &operator=(const AddressShares &) = delete;

    // Places taken now, by every address.
    int taken() const;

    // Holds one place for ip for its scope, when one is free.
    class Place {
    public:
        Place(AddressShares &shares, QString ip);
        ~Place();
        Place(const Place &) = delete;
        Place &operator=(const Place &) = delete;
        // False when ip held its share already or no place was left.
        bool isTaken() const { return held; }

    private:
        AddressShares &shares;
        const QString ip;
        const bool held;
    };

private:
    bool take(const QString &ip);
    void give(const QString &ip);

    const int total;
    const int perAddress;
    mutable std::mutex mutex;
    int count = 0;
    std::map<QString, int> byAddress;
};
