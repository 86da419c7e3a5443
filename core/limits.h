#pragma once

#include <cstdint>

// Sizes that a peer, a browser or a local client can announce. Every read
// whose size comes from the network is checked against one of these before
// anything is allocated.
namespace Limits {

// Largest string a peer may announce on the transfer byte stream (handshake,
// offer JSON, texts, cancel requests); a larger count is refused unread.
inline constexpr int maxStringBytes = 64 * 1024 * 1024;

// Frame header: cmd, count and length, three int32.
inline constexpr int frameHeaderBytes = 12;

// Legacy TCP protocol: one buffer per connection holds every frame.
inline constexpr int maxTcpFrameBytes = 2 * 1024 * 1024;
inline constexpr int maxTcpFramePayloadBytes = maxTcpFrameBytes - frameHeaderBytes;

// Stream protocol: one chunk is at most this many bytes.
inline constexpr int maxStreamChunkBytes = 1024 * 1024;

// Single-instance channel: the header plus 1 MiB of arguments.
inline constexpr int maxInstanceFrameBytes = frameHeaderBytes + 1024 * 1024;

// UDP: a frame we send is at most this long; a datagram we receive is read
// into a buffer of this size, anything longer is dropped.
inline constexpr int maxUdpFrameBytes = 2048;
inline constexpr int udpReceiveBytes = 4096;

// Readiness stage of the TCP port: a connection must send its whole opening
// (first frame or handshake, or HTTP head) within this time in all.
inline constexpr int openingTimeoutMs = 30000;
// Connections waiting for their opening, in all and per source address.
inline constexpr int stageWaitingTotal = 1024;
inline constexpr int stageWaitingPerAddress = 64;
// Connections of one source address served by workers at once.
inline constexpr int workersPerAddress = 16;
// Bytes of an opening held per waiting connection; a longer opening goes to a
// worker with what arrived, which reads the rest before the same deadline.
inline constexpr int maxStagedOpeningBytes = 64 * 1024;

// A send or receive of an answer or a transfer that moves no byte for this
// long fails; StallTimeout holds the value in use.
inline constexpr int noProgressTimeoutMs = 60000;

// Accept queue of the TCP port when the system's maximum cannot be read.
inline constexpr int listenBacklogFallback = 4096;

} // namespace Limits
