#pragma once

#include <QString>

#include <memory>
#include <vector>

#include "core/device.h"

class LFile;
class TCPClient;

// One stream-protocol transfer: who sends, who receives, what is offered. The
// sender keeps it as a local value for one exchange; the receiver's offer reader
// creates it on the heap and the receive routine releases it.
class FileTransfer {
public:
    // Kinds: the sending side writes 5, the receiving side 0; nobody reads it.
    static constexpr int kindSend = 5;
    static constexpr int kindReceive = 0;

    FileTransfer();
    FileTransfer(const Device &fromDevice, const Device &toDevice, int type, const QString &text,
                 std::vector<LFile *> files);
    ~FileTransfer();

    FileTransfer(const FileTransfer &) = delete;
    FileTransfer &operator=(const FileTransfer &) = delete;

    const Device &getFromDevice() const { return fromDevice; }
    void setFromDevice(const Device &device) { fromDevice = device; }
    const Device &getToDevice() const { return toDevice; }
    void setToDevice(const Device &device) { toDevice = device; }
    int getType() const { return type; }
    void setType(int value) { type = value; }
    const QString &getText() const { return text; }
    void setText(const QString &value) { text = value; }
    std::vector<LFile *> &getFiles() { return files; }
    const std::vector<LFile *> &getFiles() const { return files; }
    void setFiles(std::vector<LFile *> value);

    // Whether the data of this exchange is scrambled: fixed by the offer, so a
    // settings change during the transfer cannot make data and offer disagree.
    bool isScrambled() const { return scrambled; }
    void setScrambled(bool value) { scrambled = value; }

    // Receiving side: the connection the exchange runs on. The record keeps the
    // object alive until its items are released, since a cancel from the window
    // writes on it through the items' byte stream.
    void setConnection(std::unique_ptr<TCPClient> client);
    TCPClient *getConnection() const { return connection.get(); }

private:
    Device fromDevice;
    Device toDevice;
    int type = kindReceive;
    QString text;
    std::vector<LFile *> files;
    bool scrambled = false;
    std::unique_ptr<TCPClient> connection;
};
