#pragma once

#include <QString>

class DataDec;
class DataEnc;
class Device;

// The sender identity block at the start of every datagram and of every
// legacy first frame: port, address, name, mode, device id, data version 3,
// battery level and charging state. One writer and one reader for both forms.
class SenderIdentity {
public:
    SenderIdentity() = delete;

    // Appends the block of a local address record with the given device id
    // (the datagram form adds "-4" to the id, the legacy form does not).
    static void write(const Device &local, const QString &deviceId, DataEnc &enc);
    // Reads the block into a device last seen now; without a net mask. With
    // splitId the "-" rule applies: the part of the id before the first "-"
    // is the id and the next part, as a number (0 when none), the data version.
    static Device read(DataDec &dec, bool splitId);
};
