// The byte stream of every binary link: how ClientSocket::WriteMsg frames a message and how
// ClientSocket::ReadMsg takes frames apart again (the code is framing.cpp, the members are
// ClientSocket's). Links choose the optional layers through the connection's settings.
//
// One frame on the wire (header numbers big-endian; message payloads are little-endian):
//
//   | part            | present when                      | bytes                                 |
//   |-----------------|-----------------------------------|---------------------------------------|
//   | sequence number | sender's sequenceMode is kSeqSend | u16 BE                                |
//   | header          | always                            | type u16 BE, body length u16 BE       |
//   | body            | always (may be empty)             | body length bytes                     |
//
// Frames that carry other frames:
//
//   | type     | body                                                                          |
//   |----------|-------------------------------------------------------------------------------|
//   | 160 long | exactly 6 bytes: inner type u16 BE, inner length u32 BE; the inner body of   |
//   |          | that length follows in the stream and is a message of the inner type          |
//   | 161 zip  | plain length u32 BE, inner type u16 BE, zlib stream of the plain body         |
//   | 228 batch| plain length u32 LE, zlib stream of whole frames (no sequence numbers)        |
//   | 64       | never sent: an invalid message makes the sender close the link               |
//
// Sending, innermost first: body -> message 161 (bodies of 256 bytes or more, peers above 340,
// kept when it saves 5%) -> scrambling with one check byte appended (key set) -> header (long
// frame when the body exceeds 0xffff) -> sequence number (kSeqSend) -> batch 228 of the whole
// pending output (more than 200 bytes, batch allowed, never with sequence numbers). The 160 and
// 228 frames themselves are never scrambled; every frame inside a batch carries its own.
#pragma once

#include <cstdint>

// The sequence number after `number` for a peer of stepVersion: +1 (mod 65536) below
// kSeqStepVersion, else number * kSeqMultiplier mod kSeqModulus with 0 replaced by 1.
uint16_t SequenceStep(uint16_t number, uint32_t stepVersion);
