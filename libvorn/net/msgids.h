// Message type numbers of the protocols, one table each, included by the writers and the readers
// alike: the library's links, the server and client sessions, and the test peers and test hub.
// The frame types that carry other frames (64, 160, 161, 228) are in protocol.h.
//
// The numbers are the wire protocol: never renumber an entry. Each owner adds its messages to
// its own table in numeric order.
#pragma once

#include <cstdint>

// ---- Hub link: messages the hub sends ----
// "scrambled" ones come under the link key and are undone with NetMsg::Unscramble.
enum : uint16_t {
  kHubAccessDenied = 0,      // scrambled: [flags u8]
  kHubKeyVersion = 43,       // plain: text (unused), key version in decimal
  kHubHello = 66,            // plain: versions, link key, clock, refusal or news
  kHubReply = 67,            // scrambled: the generic reply to a request
  kHubReachHint = 75,        // plain, body not read
  kHubNotice = 82,           // scrambled: text, [flag u8]
  kHubKeyReply = 83,         // scrambled
  kHubSessionId = 88,        // plain
  kHubPage = 95,             // plain: sender, message, link, [stamp u32]
  kHubPasswordResult = 123,  // plain
  kHubRovingReply = 136,     // scrambled
  kHubFilePacket = 148,      // scrambled file-transfer packet
  kHubLiveUpdate = 149,      // plain: text (unused), live update text
  kHubPagerInterval = 162,   // scrambled: interval u16, seconds
  kHubNews = 164,            // scrambled: news time 1 u32, news time 2 u32
  kHubConnTestReply = 191,   // scrambled
  kHubWebLoginReply = 192,   // scrambled
  kHubResend = 217,          // plain: [flag u8]
  kHubResendAlt = 219,       // plain: [flag u8]
};
