#include "libvorn/net/keytext.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "libvorn/utils/config.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/md5crypt.h"
#include "libvorn/utils/streditor.h"

// ---- Settings ----

// Both are read from the system and user levels only: a world's or the working directory's files
// must not change how tickets open or which salt hashes the user's password. A setting that is
// not of the right form counts as unset.

const uint8_t* SystemTicketKey() {
  static uint8_t key[sizeof kDefaultTicketKey];
  memcpy(key, kDefaultTicketKey, sizeof key);
  const char* hex =
      GetConfigValueAtLevels("ticket-key", nullptr, kConfigQorva, kConfigOwnerLevels);
  if (!hex || strlen(hex) != 2 * sizeof key) return key;
  uint8_t parsed[sizeof key];
  for (size_t i = 0; i < sizeof key; ++i) {
    int high = AsciiHexValue(static_cast<unsigned char>(hex[2 * i]));
    int low = AsciiHexValue(static_cast<unsigned char>(hex[2 * i + 1]));
    if (high < 0 || low < 0) return key;
    parsed[i] = static_cast<uint8_t>(high << 4 | low);
  }
  memcpy(key, parsed, sizeof key);
  return key;
}

const char* PasswordCryptSalt() {
  static char salt[3];
  const char* value =
      GetConfigValueAtLevels("crypt-salt", nullptr, kConfigQorva, kConfigOwnerLevels);
  if (!value || strlen(value) < 2) value = kDefaultCryptSalt;
  memcpy(salt, value, 2);
  salt[2] = 0;
  return salt;
}

// ---- Password forms ----

bool ConvertPasswordCrypt(const char* text, int32_t from, int32_t to, char** result) {
  *result = nullptr;
  if (!text) return false;
  if (from == to && from >= kPwordPlain && from <= kPwordMd5) {
    *result = StrDup(text);
    return *result != nullptr;
  }
  if (from != kPwordPlain || (to != kPwordCrypt && to != kPwordMd5)) return false;
  const char* crypted = UnixCrypt(text, PasswordCryptSalt());
  if (to == kPwordCrypt) {
    *result = StrDup(crypted);
    return *result != nullptr;
  }
  char* joined = StrDup(text);
  if (joined) joined = StrAppendRealloc(joined, crypted);
  if (!joined) return false;
  *result = StrDup(Md5Hex(joined));
  free(joined);
  return *result != nullptr;
}

// ---- 6-bit line packing ----

static const int kPackLineBytes = 45;

void KeyPack(KeyByteSource read, KeyCharSink write, void* context) {
  uint8_t line[kPackLineBytes + 2];
  for (;;) {
    int n = 0;
    for (int c; n < kPackLineBytes && (c = read(context)) >= 0;) line[n++] = static_cast<uint8_t>(c);
    write(static_cast<char>(96 - n), context);
    if (n == 0) break;
    line[n] = line[n + 1] = 0;
    for (int i = 0; i < n; i += 3) {
      uint8_t b0 = line[i], b1 = line[i + 1], b2 = line[i + 2];
      write(static_cast<char>(32 + (b2 & 63)), context);
      write(static_cast<char>(32 + (((b1 & 15) << 2) | (b2 >> 6))), context);
      write(static_cast<char>(32 + (((b0 & 3) << 4) | (b1 >> 4))), context);
      write(static_cast<char>(32 + (b0 >> 2)), context);
    }
    write('\n', context);
    if (n < kPackLineBytes) {
      write('`', context);
      break;
    }
  }
  write('\n', context);
}

bool KeyUnpack(KeyCharSource read, KeyByteSink write, void* context) {
  for (;;) {
    int c = read(context);
    if (c < 0 || c == ' ' || c == '`') return true;
    if (c < 33 || c > 95) return false;
    for (int n = 96 - c; n > 0; n -= 3) {
      int d[4];
      for (int& x : d) {
        int ch = read(context);
        if (ch < 0) return false;
        x = (ch - 32) & 63;   // characters outside 32-95 keep their low six bits of offset
      }
      uint8_t b[3] = {static_cast<uint8_t>((d[3] << 2) | (d[2] >> 4)),
                      static_cast<uint8_t>(((d[2] & 15) << 4) | (d[1] >> 2)),
                      static_cast<uint8_t>(((d[1] & 3) << 6) | d[0])};
      for (int i = 0; i < 3 && i < n; ++i) write(b[i], context);
    }
    if (read(context) != '\n') return false;
  }
}

uint32_t KeyPackedSize(uint32_t size) {
  uint64_t full = size / kPackLineBytes, rest = size % kPackLineBytes;
  uint64_t n = full * (2 + 60) + 2;   // full lines, then the '`' line
  if (rest) n += 2 + 4 * ((rest + 2) / 3);
  return n > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(n);
}

namespace {

struct BufferPack {
  const uint8_t* data;
  uint32_t size, at;
  char* out;
  uint32_t capacity, length;
  bool overflow;
};

int BufferPackRead(void* context) {
  auto* p = static_cast<BufferPack*>(context);
  return p->at < p->size ? p->data[p->at++] : -1;
}

void BufferPackWrite(char c, void* context) {
  auto* p = static_cast<BufferPack*>(context);
  if (p->length < p->capacity) p->out[p->length++] = c;
  else p->overflow = true;
}

}  // namespace

bool KeyPackToBuffer(const uint8_t* data, uint32_t size, char* buffer, uint32_t capacity,
                     uint32_t* length) {
  BufferPack p{data, data ? size : 0, 0, buffer, buffer ? capacity : 0, *length, false};
  KeyPack(BufferPackRead, BufferPackWrite, &p);
  *length = p.length;
  return !p.overflow;
}

// ---- Scrambler, masks, check bytes, day numbers ----

void KeyScramble(uint8_t* bytes, uint32_t length, const uint8_t* key, uint16_t keyLength) {
  if (!bytes || !key || keyLength == 0) return;
  uint8_t sum = 0;
  uint32_t j = 0;
  for (uint32_t i = length; i-- > 0;) {
    sum = static_cast<uint8_t>(sum + bytes[i]);
    bytes[i] = static_cast<uint8_t>(key[j] + sum);
    if (++j == keyLength) j = 0;
  }
}

void KeyUnscramble(uint8_t* bytes, uint32_t length, const uint8_t* key, uint16_t keyLength) {
  if (!bytes || !key || keyLength == 0) return;
  uint8_t previous = 0;
  uint32_t j = 0;
  for (uint32_t i = length; i-- > 0;) {
    uint8_t t = static_cast<uint8_t>(bytes[i] - key[j]);
    bytes[i] = static_cast<uint8_t>(t - previous);
    previous = t;
    if (++j == keyLength) j = 0;
  }
}

void KeyScrambleTicket(uint8_t* bytes, int16_t length, const uint8_t* key, uint8_t keyLength) {
  if (length > 0) KeyScramble(bytes, static_cast<uint32_t>(length), key, keyLength);
}

void KeyUnscrambleTicket(uint8_t* bytes, int16_t length, const uint8_t* key, uint8_t keyLength) {
  if (length > 0) KeyUnscramble(bytes, static_cast<uint32_t>(length), key, keyLength);
}

void KeyPositionMask(uint8_t* bytes, uint16_t length) {
  if (!bytes) return;
  for (uint32_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(bytes[i] + i);
}

void KeyPositionUnmask(uint8_t* bytes, uint16_t length) {
  if (!bytes) return;
  for (uint32_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(bytes[i] - i);
}

void BuildWorldKey(char* text, int32_t length) {
  KeyPositionMask(reinterpret_cast<uint8_t*>(text), static_cast<uint16_t>(length & 0xff));
}

uint8_t KeyCheck1(const uint8_t* bytes, int32_t length) {
  uint8_t c = 0;
  for (int32_t i = 0; bytes && i < length; ++i) c ^= bytes[i];
  return c;
}

uint8_t KeyCheck2(const uint8_t* bytes, int32_t length) {
  uint8_t c = 0;
  for (int32_t i = 0; bytes && i < length; ++i) c = static_cast<uint8_t>(c + bytes[i]);
  return c;
}

uint16_t DayNumber() { return static_cast<uint16_t>(time(nullptr) / 86400); }

// ---- Hub certificates ----

uint32_t ParseHubCert(const char* certificate, uint32_t v) {
  if (!certificate) return v;
  size_t length = strlen(certificate);
  if (length <= 2) return v;
  auto nibble = [](char c) -> uint32_t {
    int x = AsciiHexValue(static_cast<unsigned char>(c));
    return x < 0 ? 0 : static_cast<uint32_t>(x);
  };
  uint32_t count = nibble(certificate[0]) << 4 | nibble(certificate[1]);
  uint64_t digits = 8ull * count;
  if (length < digits + 2) {
    DebugPrintf("Invalid cert %s\n", certificate);
    return v;
  }
  uint32_t result = 0;
  for (int k = 0; k < 8; ++k) {
    uint64_t s = (v >> (4 * k)) & 255;
    uint64_t position = s * digits / 256;   // below digits, or 0 when there are none
    result |= nibble(certificate[2 + position]) << (4 * k);
  }
  return result;
}

// ---- The key record ----

namespace {

// Little-endian readers over a record; the caller has checked the room.
uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A growing byte buffer for assembling a record; `failed` once memory ran out.
struct Assembly {
  uint8_t* bytes = nullptr;
  uint32_t length = 0, capacity = 0;
  bool failed = false;

  ~Assembly() { free(bytes); }
  void Put(const void* data, uint32_t n) {
    if (failed || n == 0) return;
    uint64_t need = static_cast<uint64_t>(length) + n;
    if (need > capacity) {
      uint64_t grown = need + need / 2 + 64;
      void* p = grown > 0xffffffffu ? nullptr : realloc(bytes, grown);
      if (!p) {
        failed = true;
        return;
      }
      bytes = static_cast<uint8_t*>(p);
      capacity = static_cast<uint32_t>(grown);
    }
    memcpy(bytes + length, data, n);
    length += n;
  }
  void PutU8(uint8_t v) { Put(&v, 1); }
  void PutU16(uint16_t v) {
    uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    Put(b, 2);
  }
  void PutU32(uint32_t v) {
    uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                    static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    Put(b, 4);
  }
};

bool StartsWithAt(const uint8_t* record, uint32_t length, uint32_t at, const char* prefix) {
  size_t n = strlen(prefix);
  return at <= length && length - at >= n && memcmp(record + at, prefix, n) == 0;
}

uint32_t TrailerLength(char version) {
  switch (version) {
    case 'A': return 4;
    case 'B': return 8;
    case 'C': return 12;
    default: return 13;
  }
}

// Unpacking from a text (up to its length or a NUL) into a byte buffer; bytes beyond the
// capacity are dropped and noted.
struct TextUnpack {
  const char* text;
  int32_t length, at;
  uint8_t* out;
  uint32_t capacity, written;
  bool overflow;
};

int TextUnpackRead(void* context) {
  auto* u = static_cast<TextUnpack*>(context);
  if (u->at >= u->length || u->text[u->at] == 0) return -1;
  return static_cast<unsigned char>(u->text[u->at++]);
}

void TextUnpackWrite(uint8_t b, void* context) {
  auto* u = static_cast<TextUnpack*>(context);
  if (u->written < u->capacity) u->out[u->written++] = b;
  else u->overflow = true;
}

}  // namespace

KeyText::KeyText()
    : version(0), needsPassword(0), cryptLevel(kPwordPlain), header(nullptr), expiryDay(0),
      daysLeft(0), userId(0xffffffffu), passwordKey(0), keyVersion(0), sectionCount(0),
      sectionData(nullptr), sectionLength(nullptr), ticketText(nullptr), ticketIssueDay(0),
      ticketExpiryDay(0), ticketDaysLeft(0), text(nullptr), textCapacity(0), textLength(0),
      record(nullptr), recordLength(0), password(nullptr), passwordLength(0),
      passwordLevel(kPwordPlain) {}

KeyText::~KeyText() { Reset(); }

void KeyText::FreeSections() {
  for (uint32_t i = 0; i < sectionCount; ++i) free(sectionData[i]);
  free(sectionData);
  free(sectionLength);
  sectionData = nullptr;
  sectionLength = nullptr;
  sectionCount = 0;
}

// The password's bytes are cleared before the memory goes back.
void KeyText::FreePassword() {
  if (password) memset(password, 0, static_cast<size_t>(passwordLength));
  free(password);
  password = nullptr;
  passwordLength = 0;
}

void KeyText::Reset() {
  FreeSections();
  FreePassword();
  free(header);
  free(ticketText);
  free(text);
  free(record);
  version = needsPassword = 0;
  cryptLevel = passwordLevel = kPwordPlain;
  header = nullptr;
  expiryDay = daysLeft = 0;
  userId = 0xffffffffu;
  passwordKey = 0;
  keyVersion = 0;
  ticketText = nullptr;
  ticketIssueDay = 0;
  ticketExpiryDay = ticketDaysLeft = 0;
  text = nullptr;
  textCapacity = textLength = 0;
  record = nullptr;
  recordLength = 0;
}

bool KeyText::ParseText(const char* input, int32_t length) {
  if (!input || length < 0) length = 0;
  free(record);
  record = nullptr;
  recordLength = 0;
  int32_t at = 0;
  version = length > 0 ? input[at++] : 0;
  needsPassword = 'Y';
  if (version < 'A' || version > 'F') return false;
  if (version == 'E') cryptLevel = kPwordCrypt;
  if (version == 'F') cryptLevel = kPwordMd5;

  if (at >= length) {
    needsPassword = 0;
  } else {
    int pad = static_cast<unsigned char>(input[at++]);
    if (pad < 'z') {
      int32_t follow = 'z' - pad;
      needsPassword = at < length ? input[at] : 0;
      at = follow > length - at ? length : at + follow;
    }
  }

  // Unpacking never yields more bytes than it reads characters.
  uint32_t capacity = static_cast<uint32_t>(length) < kKeyRecordMax ? length : kKeyRecordMax;
  record = static_cast<uint8_t*>(malloc(capacity ? capacity : 1));
  if (!record) {
    ReportOutOfMemory();
    return false;
  }
  TextUnpack u{input, length, at, record, capacity, 0, false};
  bool ok = KeyUnpack(TextUnpackRead, TextUnpackWrite, &u);
  recordLength = u.written;
  return ok && !u.overflow;
}

void KeyText::StorePassword(const char* form, int32_t level) {
  size_t n = strlen(form);
  auto* copy = static_cast<uint8_t*>(malloc(n + 1));
  if (!copy) {
    ReportOutOfMemory();
    return;
  }
  memcpy(copy, form, n + 1);
  KeyPositionMask(copy, static_cast<uint16_t>(n));
  FreePassword();
  password = copy;
  passwordLength = static_cast<int32_t>(n);
  passwordLevel = level;
}

// The stored password without its mask, malloc'ed; null when there is none or memory is short.
// The masked bytes may hold NULs, so they are copied by count.
static char* UnmaskedCopy(const uint8_t* masked, int32_t length) {
  if (!masked) return nullptr;
  auto* copy = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
  if (!copy) {
    ReportOutOfMemory();
    return nullptr;
  }
  memcpy(copy, masked, static_cast<size_t>(length));
  copy[length] = 0;
  KeyPositionUnmask(reinterpret_cast<uint8_t*>(copy), static_cast<uint16_t>(length));
  return copy;
}

void KeyText::SetPassword(const char* given, int32_t level) {
  if (given) StorePassword(given, level);
  if (passwordLevel == cryptLevel || !password) return;
  char* plain = UnmaskedCopy(password, passwordLength);
  if (!plain) return;
  char* converted = nullptr;
  if (ConvertPasswordCrypt(plain, passwordLevel, cryptLevel, &converted)) {
    StorePassword(converted, cryptLevel);
    memset(converted, 0, strlen(converted));
  }
  memset(plain, 0, strlen(plain));
  free(plain);
  free(converted);
}

bool KeyText::Unlock(const char* given, int32_t level) {
  SetPassword(given, level);
  if (!record || recordLength < 2) return false;
  uint16_t keyLength = static_cast<uint16_t>(passwordLength);
  KeyUnscramble(record, recordLength, password, keyLength);
  uint32_t n = recordLength;
  if (record[n - 2] == KeyCheck1(record, static_cast<int32_t>(n - 2)) &&
      record[n - 1] == KeyCheck2(record, static_cast<int32_t>(n - 1)))
    return true;
  KeyScramble(record, recordLength, password, keyLength);
  return false;
}

bool KeyText::ParseSections() {
  FreeSections();
  free(header);
  header = nullptr;
  if (!record) return false;
  const uint32_t n = recordLength;
  uint32_t at = 0;

  if (StartsWithAt(record, n, at, "server: ")) {
    const void* lf = memchr(record, '\n', n);
    if (!lf) return false;
    at = static_cast<uint32_t>(static_cast<const uint8_t*>(lf) - record) + 1;
  }
  if (StartsWithAt(record, n, at, "friends: ")) {
    const void* nul = memchr(record + at, 0, n - at);
    if (!nul) return false;
    at = static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - record) + 1;
  }
  if (at > 0) {
    header = StrNDup(reinterpret_cast<const char*>(record), static_cast<int>(at));
    if (!header) return false;
  }

  if (StartsWithAt(record, n, at, "ds: ")) {
    at += 4;
    while (at < n) {
      if (n - at < 2) return false;
      uint16_t code = GetU16(record + at);
      at += 2;
      if (code == kKeySectionMask) break;
      if (n - at < 4) return false;
      uint32_t size = GetU32(record + at) ^ kKeyLengthMask;
      at += 4;
      if (size > n - at) return false;
      if (!SetSection(static_cast<uint16_t>(code ^ kKeySectionMask), static_cast<int32_t>(size),
                      record + at))
        return false;
      at += size;
    }
  }

  if (StartsWithAt(record, n, at, "save: ") || StartsWithAt(record, n, at, "nave: ")) {
    at += 6;
    if (n - at < 2) return false;
    uint32_t size = static_cast<uint32_t>(record[at] << 8 | record[at + 1]);
    at += 2;
    if (size > n - at) return false;
    at += size;
  }

  uint32_t rest = n - at;
  uint32_t trailer = TrailerLength(version);
  if (rest < trailer) return false;
  memmove(record, record + at, rest);
  recordLength = rest - trailer;

  const uint8_t* t = record + recordLength;
  expiryDay = GetU16(t);
  if (expiryDay != 0) daysLeft = expiryDay - static_cast<int32_t>(DayNumber());
  if (version > 'A') userId = GetU32(t + 2);
  if (version > 'B') passwordKey = GetU32(t + 6);
  if (version > 'C') keyVersion = t[10];
  return true;
}

const uint8_t* KeyText::GetSection(uint16_t index, int32_t* length) const {
  if (index >= sectionCount || !sectionData[index]) {
    *length = 0;
    return nullptr;
  }
  *length = sectionLength[index];
  return sectionData[index];
}

bool KeyText::SetSection(uint16_t index, int32_t length, const uint8_t* bytes) {
  if (index == 0xffff) return false;
  if (index >= sectionCount) {
    uint32_t count = index + 1u;
    auto* data = static_cast<uint8_t**>(realloc(sectionData, count * sizeof *sectionData));
    if (data) sectionData = data;
    auto* lengths = data ? static_cast<int32_t*>(realloc(sectionLength, count * sizeof(int32_t)))
                         : nullptr;
    if (lengths) sectionLength = lengths;
    if (!data || !lengths) {
      ReportOutOfMemory();
      FreeSections();
      return false;
    }
    for (uint32_t i = sectionCount; i < count; ++i) {
      sectionData[i] = nullptr;
      sectionLength[i] = 0;
    }
    sectionCount = static_cast<uint16_t>(count);
  }
  free(sectionData[index]);
  sectionData[index] = nullptr;
  sectionLength[index] = 0;
  if (length <= 0 || !bytes) return true;
  auto* copy = static_cast<uint8_t*>(malloc(static_cast<size_t>(length) + 1));
  if (!copy) {
    ReportOutOfMemory();
    FreeSections();
    return false;
  }
  memcpy(copy, bytes, static_cast<size_t>(length));
  copy[length] = 0;
  sectionData[index] = copy;
  sectionLength[index] = length;
  return true;
}

void KeyText::GetEncoded(const uint8_t** bytes, int32_t* length) const {
  *bytes = record;
  *length = static_cast<int32_t>(recordLength);
}

char* KeyText::GetPassword(int32_t* level) const {
  *level = passwordLevel;
  if (!password || passwordLevel == kPwordPlain) return nullptr;
  return UnmaskedCopy(password, passwordLength);
}

const char* KeyText::Encode(int32_t* length) {
  *length = 0;
  if (cryptLevel < kPwordPlain || cryptLevel > kPwordMd5) return nullptr;
  Assembly a;
  if (header) {
    // A header that is only the "server: " line ends at its line feed; a NUL after it would no
    // longer be read as part of the header, so it is written only after a "friends: " part.
    size_t n = strlen(header);
    bool lineOnly = n > 0 && header[n - 1] == '\n';
    a.Put(header, static_cast<uint32_t>(lineOnly ? n : n + 1));
  }
  a.Put("ds: ", 4);
  for (uint32_t i = sectionCount; i-- > 1;) {
    if (!sectionData[i] || sectionLength[i] <= 0) continue;
    a.PutU16(static_cast<uint16_t>(i ^ kKeySectionMask));
    a.PutU32(static_cast<uint32_t>(sectionLength[i]) ^ kKeyLengthMask);
    a.Put(sectionData[i], static_cast<uint32_t>(sectionLength[i]));
  }
  a.PutU16(kKeySectionMask);
  if (record) a.Put(record, recordLength);
  a.PutU16(static_cast<uint16_t>(expiryDay));
  a.PutU32(userId);
  a.PutU32(passwordKey);
  a.PutU8(keyVersion);
  if (a.failed || a.length + 2 > kKeyRecordMax) return nullptr;
  a.PutU8(KeyCheck1(a.bytes, static_cast<int32_t>(a.length)));
  a.PutU8(KeyCheck2(a.bytes, static_cast<int32_t>(a.length)));
  if (a.failed) return nullptr;
  KeyScramble(a.bytes, a.length, password, static_cast<uint16_t>(passwordLength));

  uint32_t need = 2 + KeyPackedSize(a.length) + 1;
  if (need > textCapacity) {
    char* grown = static_cast<char*>(realloc(text, need));
    if (!grown) {
      ReportOutOfMemory();
      return nullptr;
    }
    text = grown;
    textCapacity = need;
  }
  text[0] = static_cast<char>('D' + cryptLevel);
  text[1] = 'z';
  uint32_t used = 2;
  if (!KeyPackToBuffer(a.bytes, a.length, text, textCapacity - 1, &used)) return nullptr;
  text[used] = 0;
  textLength = used;
  *length = static_cast<int32_t>(used);
  return text;
}

bool KeyText::Decode(const uint8_t* ticket, int32_t n, const uint8_t* key, int32_t keyLength) {
  if (!ticket || n < 9 || n > kTicketMax || ticket[0] != 0) return false;
  auto* copy = static_cast<uint8_t*>(malloc(static_cast<size_t>(n)));
  if (!copy) {
    ReportOutOfMemory();
    return false;
  }
  memcpy(copy, ticket, static_cast<size_t>(n));
  int16_t scrambled = static_cast<int16_t>(n - 1);
  KeyUnscrambleTicket(copy + 1, scrambled, SystemTicketKey(), sizeof kDefaultTicketKey);
  if (key && keyLength > 0)
    KeyUnscrambleTicket(copy + 1, scrambled, key, static_cast<uint8_t>(keyLength));
  const int32_t l = n - 8;
  bool ok = copy[1] == l && copy[n - 2] == KeyCheck1(copy + 1, n - 3) &&
            copy[n - 1] == KeyCheck2(copy + 1, n - 2) &&
            memchr(copy + 2, 0, static_cast<size_t>(l)) != nullptr;
  char* name = ok ? StrDup(reinterpret_cast<const char*>(copy + 2)) : nullptr;
  if (name) {
    free(ticketText);
    ticketText = name;
    ticketIssueDay = GetU16(copy + 2 + l);
    ticketExpiryDay = GetU16(copy + 4 + l);
    if (ticketExpiryDay != 0) ticketDaysLeft = ticketExpiryDay - static_cast<int32_t>(DayNumber());
  }
  free(copy);
  return name != nullptr;
}

// ---- The text buffer's packed form ----

void StringEditor::AppendKeyPacked(const uint8_t* data, int n) {
  uint32_t size = data && n > 0 ? static_cast<uint32_t>(n) : 0;
  uint32_t need = KeyPackedSize(size);
  if (need > 0x7fffffffu || !Reserve(static_cast<int>(need))) return;
  uint32_t used = static_cast<uint32_t>(length);
  KeyPackToBuffer(data, size, buffer, static_cast<uint32_t>(capacity), &used);
  length = static_cast<int32_t>(used);
}

bool StringEditor::UnpackKeyText(uint8_t* out, int capacity, int* n) {
  *n = 0;
  const char* packed = Terminate();
  if (!packed) return false;
  uint32_t room = out && capacity > 0 ? static_cast<uint32_t>(capacity) : 0u;
  TextUnpack u{packed, length, 0, out, room, 0, false};
  bool ok = KeyUnpack(TextUnpackRead, TextUnpackWrite, &u);
  *n = static_cast<int>(u.written);
  return ok && !u.overflow;
}
