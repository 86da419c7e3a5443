#include "protocol/legacyfiletransfer.h"

#include "core/datadec.h"
#include "core/dataenc.h"
#include "core/device.h"
#include "core/ioutils.h"
#include "core/lfile.h"
#include "core/tcpclient.h"

LegacyFileTransfer::LegacyFileTransfer(Quillmar *hub) : hub(hub) {}

void LegacyFileTransfer::sendFile(const Device &, std::vector<LFile *>, int) {}

void LegacyFileTransfer::readOffer(const Device &, int, bool, std::unique_ptr<TCPClient> client) {
    client->close();
}

void LegacyFileTransfer::startHandleRecvFile(bool, const Device &, bool, const std::vector<LFile *> &,
                                             const std::unique_ptr<TCPClient> &client) {
    client->close();
}

void LegacyFileTransfer::startNewVersionHandleRecvFile(Device, FileTransfer *, std::vector<LFile *>,
                                                       CustomDataStream *, bool, bool) {}

long long LegacyFileTransfer::baseSend(LFile *owner, LFile *source, long long doneBefore, long long total,
                                       DataEnc &enc) {
    return sendChunks(owner, source, doneBefore, total, enc, false);
}

long long LegacyFileTransfer::baseSendEnc(LFile *owner, LFile *source, long long doneBefore, long long total,
                                          DataEnc &enc) {
    return sendChunks(owner, source, doneBefore, total, enc, true);
}

long long LegacyFileTransfer::baseRecv(const LFile *item, IOUtils &out, DataDec &dec, long long doneBefore) {
    return recvChunks(item, out, dec, doneBefore, false);
}

long long LegacyFileTransfer::baseRecvDec(const LFile *item, IOUtils &out, DataDec &dec,
                                          long long doneBefore) {
    return recvChunks(item, out, dec, doneBefore, true);
}

long long LegacyFileTransfer::sendChunks(LFile *, LFile *, long long, long long, DataEnc &, bool) {
    return resultFailed;
}

long long LegacyFileTransfer::recvChunks(const LFile *, IOUtils &, DataDec &, long long, bool) {
    return resultFailed;
}
