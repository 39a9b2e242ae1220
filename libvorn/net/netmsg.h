// NetMsg, the one message type of every binary connection: a 16-bit type and a body of bytes,
// filled with the Put operations and read with the Get operations (payload numbers little-endian),
// plus the operations the framing layer (clisock) uses to frame, compress, batch and scramble a
// message without copying its body. Every link of the server, the client, the hub link and the
// pager builds and receives NetMsgs. Also StringHash32, the text hash behind password keys.
//
// Failures never throw: puts return false, gets yield zeros and empty strings, and both leave the
// sticky `error` flag set; every report goes through BugPrintf.
#pragma once

#include <cstdint>
#include <cstdio>

#include "libvorn/net/protocol.h"

class StreamScrambler;

inline constexpr uint32_t kNetMsgInlineBody = 1024;
// Bytes kept behind the capacity; the first of them is always 0, so a scan for a NUL that starts
// inside the body stops inside the buffer.
inline constexpr uint32_t kNetMsgSpare = 4;
// Growth is to the requested size plus this, never a doubling.
inline constexpr uint32_t kNetMsgGrowSlack = 512;
// The largest body any message may have: every frame size then fits an int with room to spare.
inline constexpr uint32_t kNetMsgMaxBody = 0x7fff0000u;

class NetMsg {
public:
  // Empty body in the inline buffer, header room 4, capacity 1024, flags clear, no twin, no chain.
  NetMsg();                          // type kMsgInvalid
  explicit NetMsg(uint16_t type);
  // A copy of other's type, error and twin flags and body (not its twin, chain or shared flag).
  // When room cannot be made the copy is invalid with its error flag set.
  NetMsg(const NetMsg& other);
  NetMsg& operator=(const NetMsg& other);   // CopyFrom
  // Frees the heap buffer and the twin, and deletes every message chained behind next (walked, not
  // recursed). Code that pops a message off a chain clears its next before deleting it.
  ~NetMsg();

  // Frees the heap buffer and the twin and makes the message fresh again, of the given type.
  // The chain behind next is forgotten, not deleted: whoever chained it still owns it.
  void Init(uint16_t newType = kMsgInvalid);
  // Init(kMsgInvalid); the receiver calls it before each frame.
  void Reset() { Init(kMsgInvalid); }
  // Copies type, error flag, twin flag and body; on failure the error flag is set (the message is
  // invalid, see Reserve) and nothing is copied.
  void CopyFrom(const NetMsg& other);
  // Room for a body of n bytes; the body moves (keeping its bytes) when n exceeds the capacity or
  // needs the long header room. Drops the twin. On failure ("Message buffer overflow! (%hu,%lu)")
  // the message becomes invalid: error set, type 64, inline buffer, length 0; false.
  bool Reserve(uint64_t n);
  // As Reserve for a size a peer announced: above the inbound limit it fails the same way
  // without allocating.
  bool ReserveInbound(uint32_t n);
  // Length 0 and the twin dropped; type, error flag, buffer and header room stay.
  void Clear();

  // ---- Puts ----
  // The one-argument forms append at the body length. The forms with pos write at pos, advance it
  // and grow the length when the write reaches past it (a gap is zero-filled); passing `length`
  // itself appends. Each makes room first; when it cannot, or when the error flag is already set,
  // nothing is written and the result is false.
  bool PutByte(uint8_t v) { return PutByte(v, length); }
  bool PutByte(uint8_t v, uint32_t& pos);
  bool PutShort(uint16_t v) { return PutShort(v, length); }
  bool PutShort(uint16_t v, uint32_t& pos);
  bool PutLong(uint32_t v) { return PutLong(v, length); }
  bool PutLong(uint32_t v, uint32_t& pos);
  // u32 when wide, else u16: exactly what GetShortOrLong reads back.
  bool PutShortOrLong(uint32_t v, bool wide) { return PutShortOrLong(v, wide, length); }
  bool PutShortOrLong(uint32_t v, bool wide, uint32_t& pos);
  // The bytes and their NUL; null writes the empty string (one 0 byte).
  bool PutString(const char* s) { return PutString(s, length); }
  bool PutString(const char* s, uint32_t& pos);
  // u16 (or u32) length, then the bytes without NUL; null counts as empty. A text too long for
  // a u16 length is refused (false, nothing written).
  bool PutShortString(const char* s) { return PutShortString(s, length); }
  bool PutShortString(const char* s, uint32_t& pos);
  bool PutLongString(const char* s) { return PutLongString(s, length); }
  bool PutLongString(const char* s, uint32_t& pos);
  bool PutBytes(const void* p, uint32_t n) { return PutBytes(p, n, length); }
  bool PutBytes(const void* p, uint32_t n, uint32_t& pos);
  // Reads up to n bytes from file straight into the body, scrambling them in place when a
  // scrambler is given; pos advances by the bytes read. True only when all n were read.
  bool PutFileBytes(FILE* file, uint32_t n, StreamScrambler* scrambler) {
    return PutFileBytes(file, n, scrambler, length);
  }
  bool PutFileBytes(FILE* file, uint32_t n, StreamScrambler* scrambler, uint32_t& pos);

  // ---- Gets ----
  // Each reads at the caller's cursor and advances it. A read that would end past the length
  // yields 0 (or the empty string), moves the cursor to the length and marks an underflow; the
  // result is then false.
  bool GetByte(uint8_t& v, uint32_t& cur);
  bool GetShort(uint16_t& v, uint32_t& cur);
  bool GetLong(uint32_t& v, uint32_t& cur);
  bool GetShortOrLong(uint32_t& v, bool wide, uint32_t& cur);        // u16 zero-extended
  bool GetSignedShortOrLong(int32_t& v, bool wide, uint32_t& cur);   // u16 sign-extended
  // The NUL-terminated string at the cursor, inside the body (valid until the body changes); a
  // string without its NUL inside the body is an underflow and gives a static "".
  const char* GetString(uint32_t& cur);
  bool GetStringRef(const char*& p, uint32_t& cur);
  // Heap copies the caller frees; past the end a heap copy of "". Null only when memory is short.
  bool GetStringCopy(char*& p, uint32_t& cur);
  // u16 (or u32) length n, then n bytes copied to the heap with a NUL added. The length is checked
  // against the bytes left before anything is allocated; a length past the end counts as 0.
  bool GetShortString(char*& p, uint32_t& cur);
  bool GetLongString(char*& p, uint32_t& cur);
  // Copies min(n, bytes left) and returns that count; a short count is no error.
  uint32_t GetBytes(void* dst, uint32_t n, uint32_t& cur);
  // The first underflow sets the error flag and reports "Network message underflow (%hu,%lu)";
  // later ones only move the cursor to the length.
  void MarkUnderflow(uint32_t& cur);

  // ---- Framing (the frames themselves are clisock's) ----
  // Writes the frame header into the header room: type and length (u16 BE each), or for a body
  // over 0xffff bytes 160, 6, type (u16 BE each) and length (u32 BE). Sets frame to its start and
  // returns its size. 0 (frame null) when the message cannot be framed (room for a long header
  // could not be made: the message is then invalid).
  uint32_t PrependHeader(uint8_t*& frame);
  // Builds (once) the compressed twin, a message 161 owned by this one; true when a usable twin
  // exists. A failed attempt is remembered until the body changes. A twin is never zipped again.
  bool MakeZipped();
  // A received 161 becomes its inner type with the uncompressed body. False with the error flag
  // set (and a report) when it does not inflate or announces more than may be reserved.
  bool Unzip();
  // Becomes a message 228 holding n bytes compressed; false when compression does not pay
  // (compressed above 0.95 n) or fails; the message then holds no usable batch.
  bool ZipBatch(const void* bytes, uint32_t n);
  // A received 228 becomes the framed bytes it holds (type stays 228); failures as Unzip.
  bool UnzipBatch();
  // Scrambles the body in place under key and appends one check byte. False (message invalid)
  // only when the extra byte cannot be made room for.
  bool Scramble(uint32_t key);
  // Takes the check byte off, unscrambles in place; true when the check byte matched. An empty
  // body fails at once and stays as it was.
  bool Unscramble(uint32_t key);

  // Drops the compressed twin (the body changed).
  void DropTwin();

  uint16_t type;
  uint32_t length;       // body bytes; also the append cursor
  uint32_t capacity;     // body bytes before the buffer must grow
  uint8_t error;         // sticky; cleared only by Init/Reset
  uint8_t shared;        // written to several links: links scramble a copy, never this message
  uint8_t* body;         // inline buffer or heap buffer, just behind the header room
  uint8_t* heap;         // malloc'ed buffer once the body outgrew the inline one, else null
  uint16_t headerRoom;   // 4, or 10 once the body may exceed 0xffff bytes
  uint8_t isTwin;        // this message is another's compressed twin
  NetMsg* next;          // queue link; this message owns the chain behind it
  NetMsg* twin;          // the compressed form built by MakeZipped, owned; null when none
  uint8_t inlineBuf[kShortHeaderSize + kNetMsgInlineBody + kNetMsgSpare];

private:
  bool HaveBytes(uint32_t size, uint32_t& cur);  // else marks the underflow
  bool MakeRoom(uint32_t pos, uint64_t size);
  void EndWrite(uint32_t& pos, uint32_t size);
  void Invalidate();
  bool HasZipPrefix(uint32_t prefix);  // else reports the body as undecodable
  bool Inflate(uint32_t start, uint32_t declared);
};

// The hash of a NUL-terminated text (null hashes as empty): h from kStringHashStart and s from 0;
// per byte c, sign-extended: s &= 31, h += c << s, s = (h >> s) & 31.
uint32_t StringHash32(const char* text);

// The largest size a peer may make a message reserve (frames, long frames, declared
// uncompressed lengths). Process-wide; kDefaultInboundLimit until set.
uint32_t GetNetMsgInboundLimit();
void SetNetMsgInboundLimit(uint32_t limit);   // clamped to kNetMsgMaxBody
void ResetNetMsgLimits();                      // tests: back to the default
