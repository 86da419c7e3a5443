#pragma once

// The far side of a legacy transfer, written frame by frame with the frame
// codec, so a test can send what a phone or an older peer sends (and what our
// sender never would) and check every answer byte.

#include <QByteArray>
#include <QString>

#include <memory>

#include "core/datadec.h"
#include "core/dataenc.h"
#include "core/mutils.h"
#include "core/tcpclient.h"

class LegacyScript {
public:
    explicit LegacyScript(int fd) : client(fd), buffer(new signed char[bufferBytes]) {}
    ~LegacyScript() { client.close(); }

    LegacyScript(const LegacyScript &) = delete;
    LegacyScript &operator=(const LegacyScript &) = delete;

    // An item frame of an offer (after the head frame the TCP port has read).
    bool item(qint64 size, const QString &name, int fileType, int fileCount = 0, qint64 mediaId = -1) {
        DataEnc enc(buffer.get(), bufferBytes);
        enc.setCmd(1101).setCount(1);
        enc.putLong(size).putString(name).putInt(fileType).putString(QString());
        if (fileType == 3004)
            enc.putInt(fileCount);
        if ((fileType == 3001 || fileType == 3002) && mediaId >= 0)
            enc.putLong(mediaId);
        return sendAll(enc.getData(), enc.getDataLen());
    }
    // The 12-byte answer's cmd, or -1.
    int answer() {
        signed char header[12];
        if (client.recvo(header, sizeof header, 0) != 12)
            return -1;
        return DataDec(header, 12).getCmd();
    }
    bool folderFile(qint64 size, const QString &relative) {
        DataEnc enc(buffer.get(), bufferBytes);
        enc.setCmd(0).setCount(0);
        enc.putLong(size).putString(relative);
        return sendAll(enc.getData(), enc.getDataLen());
    }
    // One chunk frame; position is the offset of its first byte in its file.
    bool chunk(const QByteArray &bytes, bool scrambled = false, qint64 position = 0) {
        DataEnc enc(buffer.get(), bufferBytes);
        memcpy(buffer.get() + 12, bytes.constData(), static_cast<size_t>(bytes.size()));
        if (scrambled)
            mUtils::encData(buffer.get(), static_cast<int>(bytes.size()), 12, position);
        enc.setByteCmd(1);
        enc.setDataIndex(static_cast<int>(bytes.size()));
        return sendAll(enc.getData(), enc.getDataLen());
    }
    // The acknowledgement byte of the last chunk (5 go on, 6 cancelled), or -1.
    int ack() { return client.read(); }
    bool end(signed char code) {
        DataEnc enc(buffer.get(), bufferBytes);
        enc.setByteCmd(code);
        enc.setDataIndex(0);
        return sendAll(enc.getData(), enc.getDataLen());
    }
    // The receiver's end byte after an item (2), or -1.
    int endByte() { return client.read(); }

    // A whole file: its chunks (each acknowledged) and its end frame. Returns
    // false when an acknowledgement was not 5.
    bool file(const QByteArray &bytes, int chunkBytes = 2097140, bool scrambled = false) {
        for (int at = 0; at < bytes.size(); at += chunkBytes) {
            if (!chunk(bytes.mid(at, chunkBytes), scrambled, at) || ack() != 5) {
                end(3);
                return false;
            }
        }
        return end(2);
    }

    TCPClient &connection() { return client; }

private:
    static constexpr int bufferBytes = 2 * 1024 * 1024;

    bool sendAll(const signed char *data, int len) {
        while (len > 0) {
            const int n = client.send(data, len, 0);
            if (n <= 0)
                return false;
            data += n;
            len -= n;
        }
        return true;
    }

    TCPClient client;
    std::unique_ptr<signed char[]> buffer;
};
