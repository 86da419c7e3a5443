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

// Accept queue of the TCP port when the system's maximum cannot be read.
inline constexpr int listenBacklogFallback = 4096;

} // namespace Limits
