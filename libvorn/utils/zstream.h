// Incremental gzip members over zlib's raw deflate and inflate. The resource batching writes a
// member into a FILE piece by piece; file transfers inflate compressed pieces as they arrive (of
// any size) into a FILE at a given offset and check the member's CRC-32 and length trailer.
//
// Failures are reported through BugPrintf and leave the sticky error flag set; callers test
// `error` after each call. Nothing is thrown.
#pragma once

#include <cstdint>
#include <cstdio>

#include <zlib.h>

// The member header that BeginWrite writes: magic, method 8 (deflate), no flags, modification
// time 0, no extra flags, operating system 3 (Unix). Readers accept any valid header.
//
//   offset  size  field
//   0       2     1F 8B magic
//   2       1     method (8)
//   3       1     flags: 2 FHCRC, 4 FEXTRA, 8 FNAME, 16 FCOMMENT (32 and up invalid)
//   4       4     modification time, little-endian
//   8       1     extra flags
//   9       1     operating system
//   10      ...   FEXTRA: u16 length + data; FNAME, FCOMMENT: NUL-terminated; FHCRC: u16
//
// After the raw deflate data comes the 8-byte trailer: u32 CRC-32 of the uncompressed data, then
// u32 uncompressed length (low 32 bits), both little-endian.
constexpr uint8_t kGzipHeader[10] = {0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0x00, 0x03};
constexpr int kGzipWindowBits = -15;  // raw deflate: the gzip framing is ours
constexpr int kZStreamCarrySize = 1024;
constexpr int kZStreamOutputSize = 3072;

class ZStream {
public:
  ZStream();
  // Ends a zlib state that EndWrite/EndRead did not end, and frees the error text.
  ~ZStream();
  ZStream(const ZStream&) = delete;
  ZStream& operator=(const ZStream&) = delete;

  // Clears everything: the zlib record (ending a live deflate or inflate state), the FILE, the
  // flags, the method byte, the error text; crc = crc32 of nothing.
  void Init();
  // Frees the error text, then Init.
  void ResetText();

  // Writes the gzip header at the FILE's position (the FILE stays the caller's) and starts raw
  // deflate at level (-1 default, 0-9). 0 with the error flag on failure.
  int BeginWrite(int level, FILE* file);
  // Compresses count bytes into the FILE; null bytes finish the member and write the trailer
  // (a second finish writes nothing). A failed write keeps the system's error text. 1 or 0.
  int Write(const void* bytes, uint32_t count);
  // Write(null), then ends deflate. 1 when the member was written without any error.
  int EndWrite();

  // Seeks the FILE to base + OutputLength() and starts raw inflate. 0 with the error flag when
  // the seek or zlib's set-up fails.
  int BeginRead(FILE* file, int64_t base);
  // Takes the next piece of a gzip stream (null bytes: the input has ended). The first piece
  // must hold the whole header; inflated bytes are written at the FILE's position. A member that
  // follows a trailer starts over (inflate, crc and member length reset); its output continues
  // after the earlier members'. 1, or 0 once the error flag is set.
  int Read(const void* bytes, uint32_t count);
  // Read(null), then ends inflate. 1 when no error was flagged; a stream that ends before a
  // member's trailer was checked (or without any member) is an error, reported as
  // "Incomplete gzip member (length=%llu)\n" with the output length.
  int EndRead();

  // Length of the gzip header at the start of bytes, 0 (reported, error flag) when it is invalid
  // or not wholly inside these count bytes. Marks the header done either way.
  uint32_t ParseGzipHeader(const uint8_t* bytes, uint32_t count);
  // Inflated (reading) bytes so far, over all members of the stream.
  uint64_t OutputLength() const;
  // Seeks the FILE to base + OutputLength(); 1 on success.
  int SeekToOutput();
  // A little-endian u32 taken from the pending input; 0 and the error flag with fewer than 4.
  uint32_t ReadInputU32();
  // A little-endian u32 to the FILE; 0 (error text kept) when the write fails.
  int WriteU32(uint32_t value);

  z_stream zs;               // deflate or inflate state; next_in/avail_in is the pending input
  FILE* file;                // output (borrowed)
  int64_t baseOffset;        // reading: output goes to baseOffset + OutputLength()
  // Reading: the most bytes the stream may inflate in all. Output past it is not written: Read
  // reports it and sets the error flag, so a member from a peer cannot write beyond the region
  // it was given. Init makes it unbounded.
  uint64_t outputLimit;
  int error;                 // sticky until Init
  uint8_t method;            // of the last parsed header
  int headerDone;            // the current member's header has been parsed
  int expectingChecksum;     // the deflate data ended; the trailer is still awaited
  uint8_t carry[kZStreamCarrySize];  // input zlib has not taken yet, kept between calls
  uint32_t crc;              // of the uncompressed data of the current member
  char* errorText;           // malloc'ed system error text of a failed write

private:
  enum { kIdle, kDeflating, kInflating };
  void Feed();
  bool CarryPending();
  void SetWriteError();
  bool CheckTrailer();
  bool StartNextMember();
  int WriteOut(const uint8_t* data, size_t n);

  int mode_;                 // which zlib state is live
  bool memberFinished_;      // writing: trailer written
  uint64_t earlierOutput_;   // reading: output of the members before the current one
  int membersStarted_;       // reading: headers parsed so far
  const uint8_t* input_;     // caller bytes not yet handed to zlib, during one call
  uint32_t inputCount_;
};
