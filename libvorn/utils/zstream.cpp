#include "libvorn/utils/zstream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "libvorn/utils/debugio.h"

namespace {

// Header flag bits.
constexpr uint8_t kFlagHeaderCrc = 2, kFlagExtra = 4, kFlagName = 8, kFlagComment = 16;

enum HeaderParse { kHeaderInvalid = 0, kHeaderComplete = 1, kHeaderIncomplete = -1 };

// Parses a member header at the start of b. Strict parsing applies to a stream's first piece,
// which must hold the whole header: a name or comment may run to the end of the piece, and a
// header CRC must be followed by at least two more bytes. Otherwise a header that is not complete
// yet answers kHeaderIncomplete. *length is the header's length, or the position reached.
HeaderParse ParseHeaderBytes(const uint8_t* b, uint32_t n, bool strict, uint32_t* length) {
  *length = 0;
  bool badFixed = (n > 0 && b[0] != 0x1F) || (n > 1 && b[1] != 0x8B) || (n > 2 && b[2] != 8) ||
                  (n > 3 && b[3] >= 32);
  if (badFixed || (n < 10 && strict)) return kHeaderInvalid;
  if (n < 10) return kHeaderIncomplete;
  uint8_t flags = b[3];
  uint32_t pos = 10;
  if (flags & kFlagExtra) {
    *length = pos;
    if (n < 12) return strict ? kHeaderInvalid : kHeaderIncomplete;
    uint32_t extra = (uint32_t)b[10] | (uint32_t)b[11] << 8;
    pos = 12;
    *length = pos;
    if (extra > n - 12) return strict ? kHeaderInvalid : kHeaderIncomplete;
    pos += extra;
  }
  for (uint8_t field : {kFlagName, kFlagComment}) {
    if (!(flags & field)) continue;
    const void* nul = pos < n ? memchr(b + pos, 0, n - pos) : nullptr;
    if (nul)
      pos = (uint32_t)((const uint8_t*)nul - b) + 1;
    else if (strict)
      pos = n;
    else
      return kHeaderIncomplete;
  }
  if (flags & kFlagHeaderCrc) {
    pos += 2;
    *length = pos;
    if (strict ? (uint64_t)n <= (uint64_t)pos + 1 : n < pos)
      return strict ? kHeaderInvalid : kHeaderIncomplete;
  }
  *length = pos;
  return kHeaderComplete;
}

}  // namespace

ZStream::ZStream() : errorText(nullptr), mode_(kIdle) { Init(); }

ZStream::~ZStream() {
  if (mode_ == kDeflating) deflateEnd(&zs);
  if (mode_ == kInflating) inflateEnd(&zs);
  free(errorText);
}

void ZStream::Init() {
  if (mode_ == kDeflating) deflateEnd(&zs);
  if (mode_ == kInflating) inflateEnd(&zs);
  mode_ = kIdle;
  memset(&zs, 0, sizeof zs);
  file = nullptr;
  baseOffset = 0;
  outputLimit = UINT64_MAX;
  error = 0;
  method = 0;
  headerDone = 0;
  expectingChecksum = 0;
  crc = (uint32_t)crc32(0, Z_NULL, 0);
  free(errorText);
  errorText = nullptr;
  memberFinished_ = false;
  earlierOutput_ = 0;
  membersStarted_ = 0;
  input_ = nullptr;
  inputCount_ = 0;
}

void ZStream::ResetText() {
  free(errorText);
  errorText = nullptr;
  Init();
}

// ---- Input: the caller's bytes go to zlib as they are while nothing is pending; behind
// pending bytes they are appended in the carry window, as many as fit. ----

void ZStream::Feed() {
  if (inputCount_ == 0) return;
  if (zs.avail_in == 0) {
    zs.next_in = (Bytef*)input_;
    zs.avail_in = inputCount_;
    input_ += inputCount_;
    inputCount_ = 0;
    return;
  }
  if (zs.avail_in >= (uInt)kZStreamCarrySize) return;
  memmove(carry, zs.next_in, zs.avail_in);
  uint32_t room = kZStreamCarrySize - zs.avail_in;
  uint32_t n = inputCount_ < room ? inputCount_ : room;
  memcpy(carry + zs.avail_in, input_, n);
  input_ += n;
  inputCount_ -= n;
  zs.next_in = carry;
  zs.avail_in += n;
}

// Keeps what zlib has not taken (and what was not handed to it) in the carry window, since the
// caller's buffer is gone after the call.
bool ZStream::CarryPending() {
  uint64_t total = (uint64_t)zs.avail_in + inputCount_;
  if (total > (uint64_t)kZStreamCarrySize) {
    BugPrintf("zStream input buffer overflow\n");
    error = 1;
    zs.avail_in = 0;
    inputCount_ = 0;
    input_ = nullptr;
    return false;
  }
  if (zs.avail_in) memmove(carry, zs.next_in, zs.avail_in);
  if (inputCount_) memcpy(carry + zs.avail_in, input_, inputCount_);
  zs.next_in = carry;
  zs.avail_in = (uInt)total;
  input_ = nullptr;
  inputCount_ = 0;
  return true;
}

uint32_t ZStream::ReadInputU32() {
  if (zs.avail_in < 4) {
    error = 1;
    return 0;
  }
  const uint8_t* p = zs.next_in;
  uint32_t v = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
  zs.next_in += 4;
  zs.avail_in -= 4;
  return v;
}

// ---- Writing ----

void ZStream::SetWriteError() {
  free(errorText);
  errorText = strdup(errno ? strerror(errno) : "write failed");
  error = 1;
}

int ZStream::WriteU32(uint32_t value) {
  uint8_t b[4] = {(uint8_t)value, (uint8_t)(value >> 8), (uint8_t)(value >> 16),
                  (uint8_t)(value >> 24)};
  errno = 0;
  if (!file || fwrite(b, 1, 4, file) != 4) {
    SetWriteError();
    return 0;
  }
  return 1;
}

int ZStream::BeginWrite(int level, FILE* output) {
  if (mode_ == kDeflating) deflateEnd(&zs);
  if (mode_ == kInflating) inflateEnd(&zs);
  mode_ = kIdle;
  file = output;
  memberFinished_ = false;
  errno = 0;
  if (!file || fwrite(kGzipHeader, 1, sizeof kGzipHeader, file) != sizeof kGzipHeader) {
    SetWriteError();
    return 0;
  }
  if (deflateInit2(&zs, level, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    BugPrintf("Ccompressor initialization failure\n");
    error = 1;
    return 0;
  }
  mode_ = kDeflating;
  return 1;
}

int ZStream::Write(const void* bytes, uint32_t count) {
  if (mode_ != kDeflating || error) return 0;
  if (memberFinished_) {
    if (!bytes) return 1;
    BugPrintf("zStream write after the end of the member\n");
    error = 1;
    return 0;
  }
  int flush = bytes ? Z_NO_FLUSH : Z_FINISH;
  if (bytes) {
    crc = (uint32_t)crc32(crc, (const Bytef*)bytes, count);
    input_ = (const uint8_t*)bytes;
    inputCount_ = count;
  }
  int ret;
  do {
    uint8_t out[kZStreamOutputSize];
    zs.next_out = out;
    zs.avail_out = sizeof out;
    Feed();
    ret = deflate(&zs, flush);
    size_t n = sizeof out - zs.avail_out;
    errno = 0;
    if (n && fwrite(out, 1, n, file) != n) {
      SetWriteError();
      zs.avail_in = 0;
      inputCount_ = 0;
      return 0;
    }
  } while (ret == Z_OK);
  if (!bytes) {
    if (ret != Z_STREAM_END) {
      BugPrintf("zStream compression failure\n");
      error = 1;
    } else if (WriteU32(crc) && WriteU32((uint32_t)zs.total_in)) {
      memberFinished_ = true;
    }
  }
  if (!CarryPending()) return 0;
  return error ? 0 : 1;
}

int ZStream::EndWrite() {
  if (mode_ != kDeflating) return 0;
  Write(nullptr, 0);
  deflateEnd(&zs);
  mode_ = kIdle;
  return error ? 0 : 1;
}

// ---- Reading ----

uint64_t ZStream::OutputLength() const { return earlierOutput_ + (uint64_t)zs.total_out; }

int ZStream::SeekToOutput() {
  if (!file || baseOffset < 0) return 0;
  uint64_t at = (uint64_t)baseOffset + OutputLength();
  if (at > (uint64_t)INT64_MAX) return 0;
  return fseeko(file, (off_t)at, SEEK_SET) == 0 ? 1 : 0;
}

int ZStream::BeginRead(FILE* output, int64_t base) {
  if (mode_ == kDeflating) deflateEnd(&zs);
  if (mode_ == kInflating) inflateEnd(&zs);
  mode_ = kIdle;
  file = output;
  baseOffset = base;
  if (!SeekToOutput()) {
    error = 1;
    return 0;
  }
  // Setting zlib up clears its counts; output written before stays counted.
  earlierOutput_ = OutputLength();
  zs.next_in = carry;
  zs.avail_in = 0;
  if (inflateInit2(&zs, kGzipWindowBits) != Z_OK) {
    BugPrintf("Decompressor initialization failure\n");
    error = 1;
    return 0;
  }
  mode_ = kInflating;
  return 1;
}

uint32_t ZStream::ParseGzipHeader(const uint8_t* bytes, uint32_t count) {
  headerDone = 1;
  uint32_t length;
  if (!bytes) count = 0;
  if (count > 2) method = bytes[2];
  if (ParseHeaderBytes(bytes, count, true, &length) != kHeaderComplete) {
    BugPrintf("Invalid gzip header (position = %lu)\n", (unsigned long)length);
    error = 1;
    return 0;
  }
  return length;
}

// Parses the header of the next member. The first member's header is taken from the caller's
// piece alone; a later member's from the bytes after the trailer, where an incomplete header
// waits in the carry window for the next piece. False when no member could be started now.
bool ZStream::StartNextMember() {
  if (membersStarted_ == 0) {
    if (inputCount_ == 0) return false;
    uint32_t n = ParseGzipHeader(input_, inputCount_);
    if (!n) return false;
    input_ += n;
    inputCount_ -= n;
  } else {
    Feed();
    if (zs.avail_in == 0) return false;
    uint32_t n;
    if (zs.avail_in > 2) method = zs.next_in[2];
    HeaderParse r = ParseHeaderBytes(zs.next_in, zs.avail_in, false, &n);
    if (r == kHeaderIncomplete && zs.avail_in < (uInt)kZStreamCarrySize) return false;
    if (r != kHeaderComplete) {
      BugPrintf("Invalid gzip header (position = %lu)\n", (unsigned long)n);
      error = 1;
      return false;
    }
    zs.next_in += n;
    zs.avail_in -= n;
    earlierOutput_ += zs.total_out;
    inflateReset(&zs);
    crc = (uint32_t)crc32(0, Z_NULL, 0);
  }
  headerDone = 1;
  membersStarted_++;
  return true;
}

bool ZStream::CheckTrailer() {
  uint32_t storedCrc = ReadInputU32();
  uint32_t storedLength = ReadInputU32();
  if (storedCrc != crc || storedLength != (uint32_t)zs.total_out) {
    BugPrintf("Compression checksum does not match (crc=%lu/%lu, length=%lu/%lu)\n",
              (unsigned long)crc, (unsigned long)storedCrc, (unsigned long)zs.total_out,
              (unsigned long)storedLength);
    error = 1;
  }
  expectingChecksum = 0;
  headerDone = 0;
  return !error;
}

int ZStream::Read(const void* bytes, uint32_t count) {
  if (mode_ != kInflating || error) return 0;
  bool finishing = !bytes;
  input_ = (const uint8_t*)bytes;
  inputCount_ = bytes ? count : 0;
  if (!headerDone && !StartNextMember()) {
    if (error) return 0;
    return CarryPending() ? 1 : 0;
  }
  bool inflated = false;
  int ret = Z_OK;
  for (;;) {
    if (expectingChecksum) {
      Feed();
      if (zs.avail_in < 8) break;
      if (!CheckTrailer()) return 0;
      if (!StartNextMember()) {
        if (error) return 0;
        break;
      }
      continue;
    }
    uint8_t out[kZStreamOutputSize];
    zs.next_out = out;
    zs.avail_out = sizeof out;
    Feed();
    ret = inflate(&zs, finishing ? Z_FINISH : Z_NO_FLUSH);
    inflated = true;
    size_t n = sizeof out - zs.avail_out;
    if (n && OutputLength() > outputLimit) {
      BugPrintf("zStream output exceeds its limit of %llu bytes\n", (unsigned long long)outputLimit);
      error = 1;
      zs.avail_in = 0;
      inputCount_ = 0;
      return 0;
    }
    if (n) {
      crc = (uint32_t)crc32(crc, out, (uInt)n);
      if (fwrite(out, 1, n, file) != n) {
        error = 1;
        zs.avail_in = 0;
        inputCount_ = 0;
        return 0;
      }
    }
    if (ret == Z_STREAM_END) {
      expectingChecksum = 1;
      continue;
    }
    if (ret != Z_OK) break;
  }
  // Damaged data is reported as soon as zlib sees it; running out of data only at the end.
  bool damaged = ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR;
  if (inflated && (damaged || (finishing && ret != Z_STREAM_END))) {
    BugPrintf("zStream decompression failure (error=%d,header_done=%d,expecting_checksum=%d,"
              "length=%ld)\n",
              ret, headerDone, expectingChecksum, (long)OutputLength());
    if (ret != Z_BUF_ERROR) error = 1;
  }
  if (!CarryPending()) return 0;
  return error ? 0 : 1;
}

int ZStream::EndRead() {
  if (mode_ != kInflating) return 0;
  Read(nullptr, 0);
  // Read leaves running out of data unflagged, since more may come; at the end a member whose
  // trailer never arrived (or whose next header was cut, or no member at all) was never checked.
  if (!error && (membersStarted_ == 0 || headerDone || zs.avail_in > 0)) {
    BugPrintf("Incomplete gzip member (length=%llu)\n", (unsigned long long)OutputLength());
    error = 1;
  }
  inflateEnd(&zs);
  mode_ = kIdle;
  return error ? 0 : 1;
}
