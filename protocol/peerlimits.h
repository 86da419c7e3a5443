#pragma once

#include <cstddef>
#include <cstdint>

#include "core/limits.h"

// Every size that the peer service takes from the network, in one place.
namespace PeerLimits {
// A UDP frame (header + payload) as sent; a datagram adds the 4-byte magic.
inline constexpr int maxUdpFrameBytes = Limits::maxUdpFrameBytes;
// What the receive loop reads of one datagram; anything longer is dropped.
inline constexpr int udpReceiveBytes = Limits::udpReceiveBytes;
// Texts of more code points than this go over TCP (1105).
inline constexpr int maxDatagramTextCodePoints = 700;
// Buffer of the first frame of a TCP peer connection and of the 1106 answer.
inline constexpr int tcpFrameBufferBytes = Limits::maxTcpFrameBytes;
// Header of every frame: cmd, count, length.
inline constexpr int frameHeaderBytes = Limits::frameHeaderBytes;
// Size of one media id in a 1106 request or answer.
inline constexpr int mediaIdBytes = 8;
// The stream handshake's JSON text; a real one is a few hundred bytes.
inline constexpr int maxHandshakeBytes = 65536;
// An outgoing peer connection (a long text, a file send) that is not
// answered within this time is given up.
inline constexpr int connectTimeoutMs = 3000;
// Pause between discovery passes and the age after which a silent peer goes.
inline constexpr int discoveryPauseMs = 5000;
inline constexpr std::int64_t deviceExpiryMs = 20000;
// Peers kept in the online map. Every datagram names its own sender, so
// without a bound one host could fill the map with made-up identities; a new
// peer beyond it is not recorded until an entry expires (known ones refresh).
inline constexpr std::size_t maxOnlineDevices = 256;
// Workers of the hub's pool: three loops and 17 connections start at once.
inline constexpr int poolWorkers = 20;
// Under load the pool grows to this many workers, so concurrent transfers are
// not capped at 17; a worker beyond the first 20 ends after this idle time.
inline constexpr int maxPoolWorkers = 131;
inline constexpr int poolIdleWorkerMs = 10000;
// The magic "vemt" in front of every datagram and peer connection.
inline constexpr std::int32_t magic = 0x76656d74;
} // namespace PeerLimits
