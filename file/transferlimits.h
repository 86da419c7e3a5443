#pragma once

#include <cstdint>

#include "core/limits.h"

// Sizes of the two transfer protocols that come from the peer, in one place.
namespace TransferLimits {
// Legacy protocol: one buffer per connection holds every frame and chunk.
inline constexpr int legacyBufferBytes = Limits::maxTcpFrameBytes;
inline constexpr int frameHeaderBytes = Limits::frameHeaderBytes;
inline constexpr int legacyMaxChunkBytes = Limits::maxTcpFramePayloadBytes;
// Stream protocol: one chunk, and the buffer that receives it.
inline constexpr int streamChunkBytes = Limits::maxStreamChunkBytes;
// The stream offer's JSON text; a real one is a few hundred bytes per item.
inline constexpr int maxOfferBytes = 16 * 1024 * 1024;
// Items in one offer (both protocols), and files listed below one stream folder.
inline constexpr int maxOfferItems = 100000;
inline constexpr int maxFolderChildren = 200000;
// A cancel request names an item by its 32-digit id.
inline constexpr int maxCancelRequestBytes = 4096;
// Answers and end codes on the wire.
inline constexpr int cmdOffer = 1101;
inline constexpr int cmdAccept = 1102;
inline constexpr int cmdReject = 1103;
inline constexpr int cmdText = 1105;
inline constexpr int cmdMediaCheck = 1106;
inline constexpr int streamHandshake = -2;
inline constexpr int streamStopMarker = -2;
} // namespace TransferLimits
