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
// The layouts of the world-view messages are tabled in net/worldwire.h. Several numbers carry a
// message in each direction (57, 63, 98, 169).
enum : uint16_t {
  kMsgKick = 0,                // s->c: u16 reason
  kMsgCommand = 2,             // c->s: a command (worldwire.h)
  kMsgMobInfo = 9,             // s->c: u32 mob, u32 appearance, byte 0
  kMsgInventory = 10,          // s->c: the list difference of the objs, then of the mobs
  kMsgMissile = 37,            // s->c: u32 appearance, u16 x, y, byte target kind [u32 id], u16 x, y
  kMsgAppearance = 38,         // s->c: an appearance (worldwire.h)
  kMsgTextLine = 39,           // s->c: a text
  kMsgRefReply = 57,           // s->c: byte kind, u32 id, u32 extra; c->s: a typed argument to match
  kMsgViewGeometry = 62,       // s->c: twelve u16 (worldwire.h)
  kMsgCompletions = 63,        // s->c: u16 n, n texts; c->s: a typed argument to complete
  kMsgChoicePrompt = 95,       // s->c: u32 key, text, u16 n, n texts, text
  kMsgInputPrompt = 98,        // s->c: text, text, text, u32 type mask, byte, byte, u32 key
  kMsgPromptMatch = 99,        // c->s: text, u32 key, u32 type filter
  kMsgPromptCompletion = 100,  // c->s: the same
  kMsgStatPanelSelect = 107,   // c->s: u16 index, [byte flag, text name]
  kMsgFlick = 108,             // s->c: icon part, target part (appearancemsgs.h)
  kMsgClientDir = 112,         // s->c: byte dir
  kMsgScreenList = 118,        // s->c: screen list records (worldwire.h)
  kMsgResourceLookup = 119,    // c->s: texts; s->c: per name text, u32 index (-1 unknown)
  kMsgAlert = 146,             // s->c: u32 key, text, text, u16 3, three texts
  kMsgGraphicalNote = 152,     // s->c: u32, text
  kMsgFlag = 157,              // s->c: u32, byte
  kMsgTextPair168 = 168,       // s->c: text, text
  kMsgQuery = 169,             // s->c: text, text, u32 key, [byte 1]; c->s: text, u32 key
  kMsgTextPair177 = 177,       // s->c: text, text
  kMsgTextByte178 = 178,       // s->c: text, byte
  kMsgForget = 199,            // s->c: byte 58 u32 appearance | byte 2 u32 obj u16 serial | byte 3 u32 mob u16 serial
  kMsgViewDone = 205,          // s->c: empty
};
