// NetMsg storage, puts and gets, framing, compression and scrambling; StringHash32.
#include "libvorn/net/netmsg.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>

#include <zlib.h>

#include "libvorn/utils/byteorder.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/rscid.h"

namespace {

uint32_t inboundLimit = kDefaultInboundLimit;

const char kEmpty[1] = {0};

// Room zlib's compress may need for n bytes, as the framing has always reserved it.
uint64_t ZipBound(uint64_t n) { return n + (n + 1023) / 1024 + 12; }

bool ZipPays(uint64_t zipped, uint64_t plain) {
  return (double)zipped <= kZipKeepRatio * (double)plain;
}

}  // namespace

uint32_t GetNetMsgInboundLimit() { return inboundLimit; }
void SetNetMsgInboundLimit(uint32_t limit) {
  inboundLimit = limit > kNetMsgMaxBody ? kNetMsgMaxBody : limit;
}
void ResetNetMsgLimits() { inboundLimit = kDefaultInboundLimit; }

// ---- Storage ----

NetMsg::NetMsg() : heap(nullptr), twin(nullptr) { Init(kMsgInvalid); }

NetMsg::NetMsg(uint16_t newType) : heap(nullptr), twin(nullptr) { Init(newType); }

NetMsg::NetMsg(const NetMsg& other) : heap(nullptr), twin(nullptr) {
  Init(kMsgInvalid);
  CopyFrom(other);
}

NetMsg& NetMsg::operator=(const NetMsg& other) {
  CopyFrom(other);
  return *this;
}

NetMsg::~NetMsg() {
  free(heap);
  delete twin;
  NetMsg* m = next;
  while (m) {
    NetMsg* after = m->next;
    m->next = nullptr;
    delete m;
    m = after;
  }
}

void NetMsg::Init(uint16_t newType) {
  free(heap);
  delete twin;
  type = newType;
  length = 0;
  capacity = kNetMsgInlineBody;
  error = 0;
  shared = 0;
  heap = nullptr;
  headerRoom = kShortHeaderSize;
  body = inlineBuf + kShortHeaderSize;
  isTwin = 0;
  next = nullptr;
  twin = nullptr;
  memset(body + capacity, 0, kNetMsgSpare);
}

void NetMsg::CopyFrom(const NetMsg& other) {
  if (&other == this) return;
  type = other.type;
  error = other.error;
  isTwin = other.isTwin;
  length = 0;  // nothing of the old body needs to move
  if (!Reserve(other.length)) return;
  memcpy(body, other.body, other.length);
  length = other.length;
  body[length] = 0;
}

void NetMsg::DropTwin() {
  delete twin;
  twin = nullptr;
}

void NetMsg::Invalidate() {
  free(heap);
  heap = nullptr;
  DropTwin();
  type = kMsgInvalid;
  error = 1;
  length = 0;
  capacity = kNetMsgInlineBody;
  headerRoom = kShortHeaderSize;
  body = inlineBuf + kShortHeaderSize;
  memset(body + capacity, 0, kNetMsgSpare);
}

// Heap block layout: [header room][capacity body bytes][4 spare bytes, the first 0]. The block is
// n + header room + 516 bytes and the capacity n + 512.
bool NetMsg::Reserve(uint64_t n) {
  bool wantLong = n > kShortFrameMax;
  if (n <= capacity && !(wantLong && headerRoom < kLongHeaderSize)) {
    DropTwin();
    return true;
  }
  uint16_t room = wantLong ? kLongHeaderSize : headerRoom;
  uint8_t* block = nullptr;
  if (n <= kNetMsgMaxBody)
    block = (uint8_t*)malloc((size_t)n + room + kNetMsgGrowSlack + kNetMsgSpare);
  if (!block) {
    BugPrintf("Message buffer overflow! (%hu,%lu)\n", type, (unsigned long)n);
    Invalidate();
    return false;
  }
  uint32_t keep = length < capacity ? length : capacity;
  memcpy(block + room, body, keep);
  free(heap);
  heap = block;
  headerRoom = room;
  body = block + room;
  capacity = (uint32_t)n + kNetMsgGrowSlack;
  memset(body + capacity, 0, kNetMsgSpare);
  DropTwin();
  return true;
}

bool NetMsg::ReserveInbound(uint32_t n) {
  if (n > inboundLimit) {
    BugPrintf("Message buffer overflow! (%hu,%lu)\n", type, (unsigned long)n);
    Invalidate();
    return false;
  }
  return Reserve(n);
}

void NetMsg::Clear() {
  length = 0;
  DropTwin();
}

// ---- Puts ----

bool NetMsg::MakeRoom(uint32_t pos, uint64_t size) {
  if (error) return false;
  uint64_t need = (uint64_t)pos + size;
  // The common put fits the buffer and its header room as they are: only the twin goes.
  if (need <= capacity && (need <= kShortFrameMax || headerRoom >= kLongHeaderSize)) {
    if (twin) DropTwin();
  } else if (!Reserve(need)) {
    return false;
  }
  if (pos > length) memset(body + length, 0, pos - length);  // never send stale buffer bytes
  return true;
}

void NetMsg::EndWrite(uint32_t& pos, uint32_t size) {
  pos += size;
  if (pos > length) length = pos;
}

bool NetMsg::PutByte(uint8_t v, uint32_t& pos) {
  if (!MakeRoom(pos, 1)) return false;
  body[pos] = v;
  EndWrite(pos, 1);
  return true;
}

bool NetMsg::PutShort(uint16_t v, uint32_t& pos) {
  if (!MakeRoom(pos, 2)) return false;
  int at = 0;
  PackU16LE(v, body + pos, &at);
  EndWrite(pos, 2);
  return true;
}

bool NetMsg::PutLong(uint32_t v, uint32_t& pos) {
  if (!MakeRoom(pos, 4)) return false;
  int at = 0;
  PackU32LE(v, body + pos, &at);
  EndWrite(pos, 4);
  return true;
}

bool NetMsg::PutShortOrLong(uint32_t v, bool wide, uint32_t& pos) {
  return wide ? PutLong(v, pos) : PutShort((uint16_t)v, pos);
}

bool NetMsg::PutString(const char* s, uint32_t& pos) {
  size_t n = s ? strlen(s) : 0;
  if (!MakeRoom(pos, (uint64_t)n + 1)) return false;
  memcpy(body + pos, s ? s : kEmpty, n);
  body[pos + n] = 0;
  EndWrite(pos, (uint32_t)n + 1);
  return true;
}

bool NetMsg::PutShortString(const char* s, uint32_t& pos) {
  size_t n = s ? strlen(s) : 0;
  if (n > 0xffff || !MakeRoom(pos, (uint64_t)n + 2)) return false;
  int at = 0;
  PackU16LE((uint16_t)n, body + pos, &at);
  memcpy(body + pos + 2, s ? s : kEmpty, n);
  EndWrite(pos, (uint32_t)n + 2);
  return true;
}

bool NetMsg::PutLongString(const char* s, uint32_t& pos) {
  size_t n = s ? strlen(s) : 0;
  if (n > kNetMsgMaxBody || !MakeRoom(pos, (uint64_t)n + 4)) return false;
  int at = 0;
  PackU32LE((uint32_t)n, body + pos, &at);
  memcpy(body + pos + 4, s ? s : kEmpty, n);
  EndWrite(pos, (uint32_t)n + 4);
  return true;
}

bool NetMsg::PutBytes(const void* p, uint32_t n, uint32_t& pos) {
  if (n && !p) return false;
  if (!MakeRoom(pos, n)) return false;
  if (n) memmove(body + pos, p, n);
  EndWrite(pos, n);
  return true;
}

bool NetMsg::PutFileBytes(FILE* file, uint32_t n, StreamScrambler* scrambler, uint32_t& pos) {
  if (!file || !MakeRoom(pos, n)) return false;
  size_t got = n ? fread(body + pos, 1, n, file) : 0;
  if (scrambler && got) scrambler->Encode(body + pos, (int)got);
  EndWrite(pos, (uint32_t)got);
  return got == n;
}

// ---- Gets ----

void NetMsg::MarkUnderflow(uint32_t& cur) {
  if (!error) {
    error = 1;
    BugPrintf("Network message underflow (%hu,%lu)\n", type, (unsigned long)length);
  }
  cur = length;
}

bool NetMsg::HaveBytes(uint32_t size, uint32_t& cur) {
  if ((uint64_t)cur + size <= length) return true;
  MarkUnderflow(cur);
  return false;
}

bool NetMsg::GetByte(uint8_t& v, uint32_t& cur) {
  if (!HaveBytes(1, cur)) return (v = 0), false;
  v = body[cur++];
  return true;
}

bool NetMsg::GetShort(uint16_t& v, uint32_t& cur) {
  if (!HaveBytes(2, cur)) return (v = 0), false;
  int at = 0;
  v = UnpackU16LE(body + cur, &at);
  cur += 2;
  return true;
}

bool NetMsg::GetLong(uint32_t& v, uint32_t& cur) {
  if (!HaveBytes(4, cur)) return (v = 0), false;
  int at = 0;
  v = UnpackU32LE(body + cur, &at);
  cur += 4;
  return true;
}

bool NetMsg::GetShortOrLong(uint32_t& v, bool wide, uint32_t& cur) {
  if (wide) return GetLong(v, cur);
  uint16_t s;
  bool ok = GetShort(s, cur);
  v = s;
  return ok;
}

bool NetMsg::GetSignedShortOrLong(int32_t& v, bool wide, uint32_t& cur) {
  if (wide) {
    uint32_t u;
    bool ok = GetLong(u, cur);
    v = (int32_t)u;
    return ok;
  }
  uint16_t s;
  bool ok = GetShort(s, cur);
  v = (int16_t)s;
  return ok;
}

const char* NetMsg::GetString(uint32_t& cur) {
  const char* p;
  GetStringRef(p, cur);
  return p;
}

bool NetMsg::GetStringRef(const char*& p, uint32_t& cur) {
  const uint8_t* end = nullptr;
  if (cur < length) end = (const uint8_t*)memchr(body + cur, 0, length - cur);
  if (!end) {
    p = kEmpty;
    MarkUnderflow(cur);
    return false;
  }
  p = (const char*)(body + cur);
  cur = (uint32_t)(end - body) + 1;
  return true;
}

bool NetMsg::GetStringCopy(char*& p, uint32_t& cur) {
  const char* s;
  bool ok = GetStringRef(s, cur);
  p = strdup(s);
  if (!p) ReportOutOfMemory();
  return ok && p;
}

namespace {
// n bytes at body + at as a new NUL-terminated heap text.
char* CopyCounted(const uint8_t* at, uint32_t n) {
  char* p = (char*)malloc((size_t)n + 1);
  if (!p) {
    ReportOutOfMemory();
    return nullptr;
  }
  memcpy(p, at, n);
  p[n] = 0;
  return p;
}
}  // namespace

bool NetMsg::GetShortString(char*& p, uint32_t& cur) {
  uint16_t n;
  bool ok = GetShort(n, cur) && HaveBytes(n, cur);
  if (!ok) n = 0;
  p = CopyCounted(body + cur, n);
  cur += n;
  return ok && p;
}

bool NetMsg::GetLongString(char*& p, uint32_t& cur) {
  uint32_t n;
  bool ok = GetLong(n, cur) && HaveBytes(n, cur);  // before n sizes an allocation
  if (!ok) n = 0;
  p = CopyCounted(body + cur, n);
  cur += n;
  return ok && p;
}

uint32_t NetMsg::GetBytes(void* dst, uint32_t n, uint32_t& cur) {
  uint32_t left = cur < length ? length - cur : 0;
  if (n > left) n = left;
  if (n) memcpy(dst, body + cur, n);
  cur += n;
  return n;
}

// ---- Framing ----

// Frame headers, big-endian:
//   short (body <= 0xffff):  type u16, length u16, body
//   long:                    00 A0 00 06, type u16, length u32, body
uint32_t NetMsg::PrependHeader(uint8_t*& frame) {
  frame = nullptr;
  int at = 0;
  if (length <= kShortFrameMax) {
    uint8_t* p = body - kShortHeaderSize;
    PackU16BE(type, p, &at);
    PackU16BE((uint16_t)length, p, &at);
    frame = p;
    return length + kShortHeaderSize;
  }
  // A body grown by direct writes may still lack the long header room.
  if (headerRoom < kLongHeaderSize && !Reserve(length)) return 0;
  uint8_t* p = body - kLongHeaderSize;
  PackU16BE(kMsgLongFrame, p, &at);
  PackU16BE(kLongFrameBodySize, p, &at);
  PackU16BE(type, p, &at);
  PackU32BE(length, p, &at);
  frame = p;
  return length + kLongHeaderSize;
}

namespace {
// One deflate and one inflate state per thread, reset for each message: setting a state up costs
// far more than squeezing a small body. compress() is deflate at the default level with the
// default window and memory level, so the bytes on the wire stay the same.
struct ZipStates {
  z_stream def{};
  z_stream inf{};
  bool defReady = false;
  bool infReady = false;
  ~ZipStates() {
    if (defReady) deflateEnd(&def);
    if (infReady) inflateEnd(&inf);
  }
};
thread_local ZipStates zipStates;

constexpr uLong kMaxStreamChunk = 0xFFFFFFFFu;  // avail_in/avail_out are 32-bit

int Compress(Bytef* dest, uLongf* destLen, const Bytef* src, uLong srcLen) {
  if (srcLen > kMaxStreamChunk || *destLen > kMaxStreamChunk) return compress(dest, destLen, src, srcLen);
  z_stream& z = zipStates.def;
  if (!zipStates.defReady) {
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) return Z_MEM_ERROR;
    zipStates.defReady = true;
  } else if (deflateReset(&z) != Z_OK) {
    return Z_STREAM_ERROR;
  }
  z.next_in = const_cast<Bytef*>(src);
  z.avail_in = (uInt)srcLen;
  z.next_out = dest;
  z.avail_out = (uInt)*destLen;
  int rc = deflate(&z, Z_FINISH);
  if (rc != Z_STREAM_END) return rc == Z_OK ? Z_BUF_ERROR : rc;
  *destLen = z.total_out;
  return Z_OK;
}

// The compressed forms of the last bodies made twins, by content: one message body is often
// built afresh for each of many clients (an appearance, a map section), and compressing the same
// bytes again gives the same stream. A slot keeps its plain bytes, so a hit is checked byte for
// byte. Small bodies only, and no more than kZipMemoBudget bytes held in all.
constexpr uint32_t kZipMemoSlots = 2048;
constexpr uint32_t kZipMemoMaxBody = 4096;
constexpr size_t kZipMemoBudget = 2u << 20;

struct ZipMemo {
  struct Slot {
    size_t hash = 0;
    uint32_t plain = 0;
    uint32_t zipped = 0;
    uint8_t* bytes = nullptr;   // plain bytes, then the compressed stream
  };
  Slot slots[kZipMemoSlots];
  size_t held = 0;   // bytes of every slot's buffer
  ~ZipMemo() {
    for (Slot& s : slots) free(s.bytes);
  }
};
// A thread's memo is made when it first compresses a small body: the 48 KiB of slots are not
// part of the storage every thread of every program starts with.
struct ZipMemoHolder {
  ZipMemo* memo = nullptr;
  ~ZipMemoHolder() { delete memo; }
};
thread_local ZipMemoHolder zipMemoHolder;

// Compress, answered from the memo when the same bytes were compressed lately.
int CompressRemembered(Bytef* dest, uLongf* destLen, const Bytef* src, uLong srcLen) {
  if (srcLen > kZipMemoMaxBody) return Compress(dest, destLen, src, srcLen);
  ZipMemo*& memo = zipMemoHolder.memo;
  if (!memo) memo = new (std::nothrow) ZipMemo();
  if (!memo) return Compress(dest, destLen, src, srcLen);
  ZipMemo& zipMemo = *memo;
  size_t hash = std::hash<std::string_view>()(std::string_view((const char*)src, srcLen));
  ZipMemo::Slot& slot = zipMemo.slots[hash % kZipMemoSlots];
  if (slot.bytes && slot.hash == hash && slot.plain == srcLen && slot.zipped <= *destLen &&
      !memcmp(slot.bytes, src, srcLen)) {
    memcpy(dest, slot.bytes + srcLen, slot.zipped);
    *destLen = slot.zipped;
    return Z_OK;
  }
  int rc = Compress(dest, destLen, src, srcLen);
  if (rc != Z_OK) return rc;
  size_t size = (size_t)srcLen + *destLen;
  size_t old = slot.bytes ? (size_t)slot.plain + slot.zipped : 0;
  if (zipMemo.held - old + size > kZipMemoBudget) return rc;   // the slot keeps what it had
  auto* bytes = (uint8_t*)realloc(slot.bytes, size);
  if (!bytes) return rc;
  zipMemo.held = zipMemo.held - old + size;
  memcpy(bytes, src, srcLen);
  memcpy(bytes + srcLen, dest, *destLen);
  slot.bytes = bytes;
  slot.hash = hash;
  slot.plain = (uint32_t)srcLen;
  slot.zipped = (uint32_t)*destLen;
  return rc;
}

// Results as uncompress() gives them: a stream cut short is a data error, an output too small a
// buffer error.
int Uncompress(Bytef* dest, uLongf* destLen, const Bytef* src, uLong srcLen) {
  if (srcLen > kMaxStreamChunk || *destLen > kMaxStreamChunk) return uncompress(dest, destLen, src, srcLen);
  z_stream& z = zipStates.inf;
  if (!zipStates.infReady) {
    if (inflateInit(&z) != Z_OK) return Z_MEM_ERROR;
    zipStates.infReady = true;
  } else if (inflateReset(&z) != Z_OK) {
    return Z_STREAM_ERROR;
  }
  z.next_in = const_cast<Bytef*>(src);
  z.avail_in = (uInt)srcLen;
  z.next_out = dest;
  z.avail_out = (uInt)*destLen;
  int rc = inflate(&z, Z_FINISH);
  *destLen = z.total_out;
  if (rc == Z_STREAM_END) return Z_OK;
  if (rc == Z_NEED_DICT || (rc == Z_BUF_ERROR && z.avail_in == 0)) return Z_DATA_ERROR;
  return rc == Z_OK ? Z_BUF_ERROR : rc;
}
}  // namespace

// Compressed twin body (message 161):
//   offset  size  field
//   0       4     uncompressed length, u32 BE
//   4       2     inner type, u16 BE
//   6       ...   zlib compress() stream of the body
bool NetMsg::MakeZipped() {
  if (isTwin) return false;
  if (twin) return !twin->error;
  NetMsg* z = new (std::nothrow) NetMsg(kMsgInvalid);
  if (!z) {
    ReportOutOfMemory();
    return false;
  }
  z->isTwin = 1;
  twin = z;
  uint64_t bound = ZipBound(length);
  if (!z->Reserve(bound + 6)) return false;  // z is invalid and remembers it
  int at = 0;
  PackU32BE(length, z->body, &at);
  PackU16BE(type, z->body, &at);
  uLongf zipped = (uLongf)bound;
  int rc = CompressRemembered(z->body + 6, &zipped, body, length);
  if (rc != Z_OK || !ZipPays(zipped, length)) {
    z->error = 1;
    return false;
  }
  z->type = kMsgZipped;
  z->length = 6 + (uint32_t)zipped;
  z->body[z->length] = 0;
  return true;
}

// Inflates the zlib stream at body + start into the body, which is to hold declared bytes.
bool NetMsg::Inflate(uint32_t start, uint32_t declared) {
  uint32_t zipped = length - start;
  if (declared > inboundLimit || declared > (uint64_t)zipped * kZlibMaxRatio) {
    BugPrintf("Failed to allocate buffer for unzipped data of length %ld\n", (long)declared);
    error = 1;
    return false;
  }
  if (!Reserve(declared)) {
    BugPrintf("Failed to allocate buffer for unzipped data of length %ld\n", (long)declared);
    return false;
  }
  uint8_t* copy = (uint8_t*)malloc((size_t)zipped + 1);
  if (!copy) {
    BugPrintf("Failed to allocate temporary buffer of length %ld to hold zipped data\n",
              (long)zipped);
    error = 1;
    return false;
  }
  memcpy(copy, body + start, zipped);
  uLongf size = declared;
  int rc = Uncompress(body, &size, copy, zipped);
  free(copy);
  if (rc != Z_OK) {
    error = (uint8_t)rc;  // zlib's failures are negative, so never 0
    length = 0;
    BugPrintf("Failed to decompress message of length %ld (zipped %ld)\n", (long)declared,
              (long)zipped);
    return false;
  }
  length = (uint32_t)size;
  body[length] = 0;
  return true;
}

bool NetMsg::HasZipPrefix(uint32_t prefix) {
  if (length >= prefix) return true;
  error = 1;
  BugPrintf("Failed to decompress message of length %ld (zipped %ld)\n", 0L, (long)length);
  return false;
}

bool NetMsg::Unzip() {
  if (!HasZipPrefix(6)) return false;
  int at = 0;
  uint32_t declared = UnpackU32BE(body, &at);
  type = UnpackU16BE(body, &at);
  return Inflate(6, declared);
}

// Batch body (message 228):
//   offset  size  field
//   0       4     uncompressed length, u32 LE
//   4       ...   zlib compress() stream of whole frames
bool NetMsg::ZipBatch(const void* bytes, uint32_t n) {
  type = kMsgBatch;
  length = 0;
  DropTwin();
  uint64_t bound = ZipBound(n);
  if (!Reserve(bound + 4)) return false;
  int at = 0;
  PackU32LE(n, body, &at);
  length = 4;
  uLongf zipped = (uLongf)bound;
  int rc = Compress(body + 4, &zipped, (const Bytef*)bytes, n);
  if (rc != Z_OK || !ZipPays(zipped, n)) return false;
  length += (uint32_t)zipped;
  body[length] = 0;
  return true;
}

bool NetMsg::UnzipBatch() {
  if (!HasZipPrefix(4)) return false;
  int at = 0;
  uint32_t declared = UnpackU32LE(body, &at);
  return Inflate(4, declared);
}

// The scrambler's shape and constants are described in protocol.h.
namespace {
struct ScrambleKey {
  explicit ScrambleKey(uint32_t key)
      : k{(uint8_t)key, (uint8_t)(key >> 8), (uint8_t)(key >> 16), (uint8_t)(key >> 24)} {}
  uint8_t Start() const { return k[0] ^ k[1] ^ k[2] ^ k[3] ^ kScrambleSeedXor; }
  uint8_t k[4];
};

uint8_t ScrambleStep(uint8_t r, uint8_t plain) {
  uint8_t x = (uint8_t)(plain + r);
  uint8_t y = (uint8_t)(x * (2 * x + 1));
  return (uint8_t)((y << kScrambleRotate) | (y >> (8 - kScrambleRotate))) ^ r;
}
}  // namespace

bool NetMsg::Scramble(uint32_t key) {
  if (!Reserve((uint64_t)length + 1)) return false;
  ScrambleKey k(key);
  uint8_t r = k.Start();
  for (uint32_t i = 0; i < length; i++) {
    uint8_t p = body[i];
    body[i] = (uint8_t)(p + k.k[i & 3] + r);
    r = ScrambleStep(r, p);
  }
  body[length++] = r;
  return true;
}

bool NetMsg::Unscramble(uint32_t key) {
  if (length == 0) return false;
  DropTwin();
  ScrambleKey k(key);
  uint8_t check = body[--length];
  uint8_t r = k.Start();
  for (uint32_t i = 0; i < length; i++) {
    uint8_t p = (uint8_t)(body[i] - k.k[i & 3] - r);
    body[i] = p;
    r = ScrambleStep(r, p);
  }
  body[length] = 0;
  return r == check;
}

uint32_t StringHash32(const char* text) {
  uint32_t h = kStringHashStart;
  uint32_t s = 0;
  for (const char* p = text ? text : ""; *p; p++) {
    int32_t c = (int8_t)*p;
    s &= 31;
    h += (uint32_t)c << s;
    s = (h >> s) & 31;
  }
  return h;
}
