// Fuzzes the transfer byte stream's reads: the first input bytes choose a
// sequence of typed reads (up to 16), the rest is what the connection holds.
#include "file/customdatastream.h"
#include "fuzz/fuzzconnection.h"

#include <exception>
#include <vector>

// Runs a planned series of typed reads against one CustomDataStream and lets no read error stop
// the series. The plan and the stream's content are neighbouring slices of the same input, and the
// values read are thrown away, since only crashes and sanitizer reports matter.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    // The cap keeps the plan inside the input and the remaining size from wrapping below zero: 10
    // bytes starting with 0x23 give min(3, 9) = 3 reads and leave 6 bytes for the connection.
    const size_t ops = std::min<size_t>(data[0] & 0x0F, size - 1);
    const uint8_t *plan = data + 1;
    FuzzConnection connection(data + 1 + ops, size - 1 - ops);
    if (connection.get() == nullptr)
        return 0;
    const CustomDataStream stream(connection.get());
    std::vector<unsigned char> buffer;
    unsigned char fixed[64];
    for (size_t i = 0; i < ops; ++i) {
        try {
            switch (plan[i] % 14) {
            case 0:
                stream.readBoolean();
                break;
            case 1:
                stream.readByte();
                break;
            case 2:
                stream.readUnsignedByte();
                break;
            case 3:
                stream.readShort();
                break;
            case 4:
                stream.readUnsignedShort();
                break;
            case 5:
                stream.readChar();
                break;
            case 6:
                stream.readInt();
                break;
            case 7:
                stream.readLong();
                break;
            case 8:
                stream.readFloat();
                break;
            case 9:
                stream.readDouble();
                break;
            case 10:
                stream.readString();
                break;
            case 11:
                stream.readString(plan[i] >> 4);
                break;
            case 12:
                // The length itself comes from the stream, so it can be negative or far larger
                // than what is left to read.
                stream.readFully(buffer, stream.readInt());
                break;
            default:
                // The shift binds before the mask, giving 0 to 63, which fits the 64-byte array.
                // Plan byte 27 lands here (27 % 14 = 13) and asks for 6 bytes.
                stream.readFully(fixed, plan[i] >> 2 & 0x3F);
                break;
            }
        } catch (const std::exception &) {
            // Every failed read throws; the next read goes on from there.
        }
    }
    return 0;
}
