// The fixed numbers of the binary link protocol: frame types, the sequence-number step, the
// message scrambler, the key hash start value and the bounds on sizes a peer announces. The
// library's links, the test peers and the test hub all include this one header.
//
// Every value here is shared with peers: changing one breaks the exchange with every program
// built before the change (and, for the scrambler and the hash, every stored key derived with
// them). Add new wire constants here; never redefine one elsewhere.
#pragma once

#include <cstdint>

// ---- Frame types ----
// A frame is [sequence u16 BE] type u16 BE, length u16 BE, body. Three types frame other frames;
// one is never sent.
inline constexpr uint16_t kMsgInvalid = 64;     // a fresh or failed message; never on the wire
inline constexpr uint16_t kMsgLongFrame = 160;  // body: inner type u16 BE, inner length u32 BE
inline constexpr uint16_t kMsgZipped = 161;     // body: length u32 BE, type u16 BE, zlib stream
inline constexpr uint16_t kMsgBatch = 228;      // body: length u32 LE, zlib stream of frames

inline constexpr uint32_t kShortFrameMax = 0xffff;  // longest body behind a 4-byte header
inline constexpr uint16_t kShortHeaderSize = 4;
inline constexpr uint16_t kLongHeaderSize = 10;     // 00 A0 00 06, type, length u32
inline constexpr uint16_t kLongFrameBodySize = 6;   // the 160 frame's own body

// Compression is tried for bodies of at least kZipMinBody bytes and for batches of more than
// kBatchMinBytes, and kept only when it is at most kZipKeepRatio of the plain size. Peers at or
// below kOldPeerVersion take neither compressed messages nor long frames.
inline constexpr uint32_t kZipMinBody = 256;
inline constexpr uint32_t kBatchMinBytes = 200;
inline constexpr double kZipKeepRatio = 0.95;
inline constexpr uint32_t kOldPeerVersion = 340;

// ---- Sizes announced by a peer ----
// No peer number reserves memory unchecked. A frame, a long frame's inner length and a declared
// uncompressed length above the inbound limit are refused (the limit is settable, see
// SetNetMsgInboundLimit); a declared uncompressed length above kZlibMaxRatio times the compressed
// size cannot be a real zlib stream (deflate's best case is 1032:1) and is refused as well.
inline constexpr uint32_t kDefaultInboundLimit = 64u << 20;
inline constexpr uint32_t kZlibMaxRatio = 1032;
// Batch content holds whole frames; a batch frame inside batch content is refused, so one frame
// from a peer expands at most once.
inline constexpr int kMaxBatchNesting = 1;

// ---- Sequence numbers ----
// Below kSeqStepVersion the next number is n + 1 mod 65536. From it on the next number is
// n * kSeqMultiplier mod kSeqModulus, 0 replaced by 1. kSeqModulus is the largest prime below
// 65536 and kSeqMultiplier a primitive root of it, so the numbers run through all of
// 1..kSeqModulus-1 before repeating.
inline constexpr uint32_t kSeqStepVersion = 413;
inline constexpr uint32_t kSeqMultiplier = 17;
inline constexpr uint32_t kSeqModulus = 65521;

// ---- Message scrambler ----
// With k = the key's bytes, low first, the running value starts at
// r = k[0] ^ k[1] ^ k[2] ^ k[3] ^ kScrambleSeedXor. Plain body byte i, p, becomes
// p + k[i & 3] + r (mod 256); then, with x = p + r (mod 256), r becomes
// rotl8(x * (2x + 1), kScrambleRotate) ^ r. The check byte appended after the body is the final r.
// x * (2x + 1) is a permutation of the bytes, and x equals the scrambled byte minus k[i & 3], so
// any change of a single scrambled byte changes the check byte, and a wrong key fails the check
// but for about one time in 256.
inline constexpr uint8_t kScrambleSeedXor = 0xA5;
inline constexpr int kScrambleRotate = 3;

// ---- Key hash ----
// StringHash32's value for the empty text; keys derived from passwords depend on it.
inline constexpr uint32_t kStringHashStart = 0x5A17C3E9;

// ---- Key records and login tickets ----
// Every stored key text and every ticket the hub issues depends on these: changing one makes
// every key file and ticket unreadable. The masks hide the section entries of a key record; the
// two check bytes are KeyCheck1 (XOR of the bytes before it) and KeyCheck2 (8-bit sum of the
// bytes before it, check byte 1 included), as keytext.h computes them.
inline constexpr uint16_t kKeySectionMask = 0x6C3B;
inline constexpr uint32_t kKeyLengthMask = 0x2E9A47D1;
inline constexpr uint32_t kKeyRecordMax = 0xffff;   // longest binary key record
inline constexpr int32_t kTicketMax = 0x7fff;       // longest login ticket
// Defaults of the system ticket key and of the salt of the level-1 password form. Both are the
// same in every program and in the hub; the owner's "ticket-key" (16 hex digits) and
// "crypt-salt" settings of the qorva kind replace them.
inline constexpr uint8_t kDefaultTicketKey[8] = {0x27, 0x61, 0x0B, 0x48, 0x7E, 0x09, 0x55, 0x2F};
inline constexpr char kDefaultCryptSalt[] = "Kw";

// ---- World hub password ----
// A compiled world keeps its hub password only as "X" and the 32 hex digits of
// MD5(kHubPasswordSalt + password + MD5 hex of the password); the hub checks a world's proof
// against the same form, and the server's score and medal requests send it. Changing the salt
// breaks every compiled world's hub login.
inline constexpr char kHubPasswordSalt[] = "qZ7";

// ---- Version handshake of players (message 1) ----
// The server's reply carries filler words until one passes test 1, a key delta, then running
// sums (the client's needed version plus random numbers) until one passes test 2. A word w
// passes a test when (w + add) & mask is zero. The client's scramble key starts from its seed
// plus its version plus (the needed server version << 16); the delta is added after the reply.
inline constexpr uint32_t kHelloFillAdd1 = 0x3B29D5C7u;
inline constexpr uint32_t kHelloFillMask1 = 0x00A00011u;
inline constexpr uint32_t kHelloFillAdd2 = 0x71E2084Bu;
inline constexpr uint32_t kHelloFillMask2 = 0x04100200u;
inline constexpr uint32_t kServerVersion = 493;       // the protocol version the server speaks
inline constexpr uint32_t kLowestClientVersion = 490; // the oldest client it accepts
inline constexpr bool HelloWordPasses(uint32_t w, uint32_t add, uint32_t mask) { return ((w + add) & mask) == 0; }
// The client's hello: its version, the server version it needs, and the key word R - offset,
// from which the server recovers R (the client's scramble key) by adding the two versions back.
inline constexpr uint32_t kClientVersion = 493;
inline constexpr uint32_t kClientNeededVersion = 276;
inline constexpr uint32_t kHelloKeyOffset = kClientVersion + (kClientNeededVersion << 16);
// A certificate's key advance (message 54) that sums to 0 leaves both ends on this key instead.
inline constexpr uint32_t kRekeyFallbackKey = 0x5A3C96E1u;

// ---- World-server hello (message 21) ----
// The sender masks its key with kWorldHelloMask; the receiver undoes it in two steps whose masks
// XOR to the sender's, and marks the reply word of the new key with kWorldHelloAddend.
inline constexpr uint32_t kWorldHelloMask1 = 0x5C0FFEE1u;
inline constexpr uint32_t kWorldHelloMask2 = 0x2B8D3A64u;
inline constexpr uint32_t kWorldHelloMask = kWorldHelloMask1 ^ kWorldHelloMask2;
inline constexpr uint32_t kWorldHelloAddend = 0x1D2C3B4Au;
// The sender takes the addend off in two steps (each reply word, then the key word).
inline constexpr uint32_t kWorldHelloAddend1 = 0x0D1C2B3Au;
inline constexpr uint32_t kWorldHelloAddend2 = kWorldHelloAddend - kWorldHelloAddend1;
