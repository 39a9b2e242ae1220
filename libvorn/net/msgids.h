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

// ---- Hub link: requests the link sends ----
// Each goes scrambled under the link key; the hub answers it with kHubReply unless a reply type
// of its own is listed above (127 -> 83, 136 -> 136, 191 -> 191, 192 -> 192; 148 is a file
// transfer). The link's password proof reuses kHubHello, its version report kHubPasswordResult,
// its session id kHubSessionId; those three are not requests.
enum : uint16_t {
  kHubReqPing = 22,            // empty
  kHubReqNumberText = 28,      // u32, text
  kHubReqCheckCert = 72,       // u32, u32, text
  kHubReqCert = 74,            // text, text
  kHubReqPagerState = 94,      // u8 mode, u32 port, u8 level, text, u32 guild, u32 world ids...
  kHubReqLocation = 96,
  kHubReqWorldInfo = 117,      // u32 stored time, u32 ids...
  kHubReqKey = 127,            // empty
  kHubReqRovingLogin = 136,    // text account, text client, text password, u32 flags, text sid
  kHubReqPage = 142,
  kHubReqLogin = 147,          // text hub path, [text]
  kHubReqDownload = 148,       // a file transfer
  kHubReqEditKeyList = 150,    // text, u8
  kHubReqNews = 163,           // empty
  kHubReqGuild = 165,          // u8, u32
  kHubReqEditGameList = 166,   // text, u8
  kHubReqServerStatus = 170,   // the world server's full status
  kHubReqWorldExit = 171,      // u32 port, u32 world id
  kHubReqShortStatus = 174,    // u32 status id, u32 players
  kHubReqWorldStatus = 184,    // u32 port, u32 world id, [text]
  kHubReqGuilds = 186,         // empty
  kHubReqIsFriend = 188,       // text, u16, text
  kHubReqConnTest = 191,       // u32 port
  kHubReqWebLogin = 192,       // text web id
  kHubReqListCommand = 193,    // text, u8
  kHubReqInfoExchange = 195,   // text, text, u8, text, text
  kHubReqMedalAction = 197,    // text, text, u8, text, text
  kHubReqPagerSession = 218,   // empty
  kHubReqTexts230 = 230,       // u8 0, text, text
};

// ---- World port: the messages of a player's client session ----
// One table, net/worldmsgs.def, with each message's receivers (and so its direction) and layout.
enum WorldMsgReceivers : uint8_t {
  kToNoOne = 0,
  kToClient = 1,        // the client engine's handler table (client/cmsgtable.def)
  kToClientLink = 2,    // the client's world link, ahead of the table
  kToServer = 4,        // the server's dispatcher of a logged-in client (server/session/smsgtable.def)
  kToServerLink = 8,    // the server's link, or its entry before login
  kToPeerServer = 16,   // a world server's link to another server
};

enum : uint16_t {
#define WORLD_MSG(number, Name, receivers, layout) kMsg##Name = number,
#include "libvorn/net/worldmsgs.def"
#undef WORLD_MSG
};
