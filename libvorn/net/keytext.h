// The key text codec: a user's key (the identity the hub and the worlds know them by) as a few
// printable lines carrying a binary record scrambled with the key's password, plus the login
// ticket inside it and the three password forms. Used by the key file's callers (the client's key
// store, the pager, the compiler), the hub links, the world server's login check and the proxy
// pager; the text buffer's packed-text encoders use the 6-bit line packing.
#pragma once

#include <cstdint>

#include "libvorn/net/protocol.h"

// ---- Password forms ----

// The form of a password. Any other value is an unknown level, which every conversion refuses.
enum PwordCryptLevel : int32_t {
  kPwordPlain = 0,   // the text itself
  kPwordCrypt = 1,   // DES crypt of the text with the system salt (13 characters)
  kPwordMd5 = 2,     // 32 lower-case hex digits of MD5(text + its level-1 form)
};

// *result becomes a malloc'ed copy of text in the `to` form (the caller frees it), or null. Equal
// levels copy; plain converts to 1 or 2; every other pair, an unknown level or a null text fails.
// The plain form is never derived from another.
bool ConvertPasswordCrypt(const char* text, int32_t from, int32_t to, char** result);

// The system ticket key (8 bytes) and the salt of the level-1 form: the owner's settings
// "ticket-key" and "crypt-salt" of the qorva kind, else the built-in defaults (protocol.h). Both
// point into static storage, valid until the next call.
const uint8_t* SystemTicketKey();
const char* PasswordCryptSalt();

// ---- 6-bit line packing ----
// Lines of at most 45 bytes: a count character (96 - n), one group of four characters per three
// bytes, a line feed; after the last line a line holding only '`'. Group bytes b0 b1 b2 become the
// characters 32 + (b2 & 63), 32 + ((b1 & 15) << 2 | b2 >> 6), 32 + ((b0 & 3) << 4 | b1 >> 4),
// 32 + (b0 >> 2). Missing bytes of a short last group count as zero.

// Byte source: the next byte 0-255, or -1 at the end. Character sink: one output character.
typedef int (*KeyByteSource)(void* context);
typedef void (*KeyCharSink)(char c, void* context);
// Character source: the next character code, or -1 at the end. Byte sink: one output byte.
typedef int (*KeyCharSource)(void* context);
typedef void (*KeyByteSink)(uint8_t b, void* context);

// Packs every byte of the source; always ends with the '`' line.
void KeyPack(KeyByteSource read, KeyCharSink write, void* context);
// True when the data ended as allowed (end of input, or a line starting with ' ' or '`'); false
// for a count character outside 33-95, input ending inside a line or a line not closed by LF.
// The bytes produced before an error have been written.
bool KeyUnpack(KeyCharSource read, KeyByteSink write, void* context);
// Packs data into buffer from *length on, advancing *length; characters beyond capacity are
// dropped and the result is then false. Writes no NUL.
bool KeyPackToBuffer(const uint8_t* data, uint32_t size, char* buffer, uint32_t capacity,
                     uint32_t* length);
// Characters KeyPack writes for size bytes.
uint32_t KeyPackedSize(uint32_t size);

// ---- Scrambler, masks, check bytes, day numbers ----

// The additive scrambler: walking from the last byte to the first, s += p[i], c[i] = k[j] + s,
// with j cycling through the key (mod 256). A key length of 0 leaves the bytes as they are.
// Key-record form: 32-bit length, 16-bit key length.
void KeyScramble(uint8_t* bytes, uint32_t length, const uint8_t* key, uint16_t keyLength);
void KeyUnscramble(uint8_t* bytes, uint32_t length, const uint8_t* key, uint16_t keyLength);
// Ticket form: the length is a signed 16-bit number (nothing happens for one below 1), the key
// length 8 bits.
void KeyScrambleTicket(uint8_t* bytes, int16_t length, const uint8_t* key, uint8_t keyLength);
void KeyUnscrambleTicket(uint8_t* bytes, int16_t length, const uint8_t* key, uint8_t keyLength);

// Adds (removes) each byte's position, mod 256, over the first length bytes.
void KeyPositionMask(uint8_t* bytes, uint16_t length);
void KeyPositionUnmask(uint8_t* bytes, uint16_t length);
// The world server's own ticket key: the position mask over the first (length mod 256) bytes.
void BuildWorldKey(char* text, int32_t length);

// Check byte 1: XOR of the bytes; check byte 2: their 8-bit sum. 0 for a length below 1. Key
// records pass lengths below 65536, tickets lengths below 32768.
uint8_t KeyCheck1(const uint8_t* bytes, int32_t length);
uint8_t KeyCheck2(const uint8_t* bytes, int32_t length);

// Days since 1970-01-01 UTC, as the 16 bits stored in records and tickets.
uint16_t DayNumber();

// ---- Hub certificates ----

// The next link key derived from a certificate text (two hex digits N, then N groups of 8 hex
// digits) and the current value v: nibble k of the result is the digit at position
// ((v >> 4k) & 255) * 8N / 256 after the count. A text of at most 2 characters gives v; one
// shorter than its count says reports "Invalid cert %s\n" and gives v. A character that is not a
// hex digit counts as 0.
uint32_t ParseHubCert(const char* certificate, uint32_t v);

// ---- The key record ----

// Printable form: a version letter 'A'-'F' ('A'-'D' scrambled with the plain password, 'E' with
// the level-1 form, 'F' with level 2), a pad character p (n = 'z' - p characters follow when
// p < 'z': the needs-password flag 'Y' or 'N', then n - 1 ignored ones), then the packed record.
//
// Binary record (as unpacked; all of it scrambled under the password key, which is the password in
// the record's form with the position mask applied; numbers little-endian unless said):
//   "server: " ... LF            optional header line
//   "friends: " ... NUL          optional, after the header line or alone
//   "ds: " then entries          optional: u16 index ^ kKeySectionMask, u32 length ^
//                                kKeyLengthMask, the bytes; ended by kKeySectionMask or the end
//   "save: "/"nave: " u16 BE n   optional extra block of n bytes, skipped on reading
//   body                         the login ticket
//   trailer                      by version: A: u16 expiry day, check1, check2 (4 bytes);
//                                B: + u32 user id (8); C: + u32 password key (12);
//                                D-F: + u8 key version (13); check bytes over all before them
//
// Login ticket, n bytes (9 <= n <= kTicketMax):
//   0      1  0
//   1      1  L = n - 8
//   2      L  the key name, NUL-terminated, possibly followed by more data
//   2+L    2  issue day
//   4+L    2  expiry day, 0 = none
//   6+L    1  check1 over bytes 1 .. n-3
//   7+L    1  check2 over bytes 1 .. n-2
// Bytes 1 .. n-1 are scrambled (ticket form) first with the receiving world's key, then with the
// system ticket key.
//
// Life: empty -> ParseText (record holds the scrambled record) -> Unlock (record plain and
// checked) -> ParseSections (record holds the body, fields filled). Encode works from the split
// state; Reset returns to empty. Every buffer is owned by the object.
class KeyText {
public:
  KeyText();           // no sections, no buffers, userId all ones, everything else 0
  ~KeyText();
  KeyText(const KeyText&) = delete;
  KeyText& operator=(const KeyText&) = delete;

  // Frees everything and returns to the constructed state.
  void Reset();
  // Reads the printable form (up to length bytes or a NUL) into record; the text stays the
  // caller's. False for a version outside 'A'-'F' (record empty then), a packing error or a record
  // longer than kKeyRecordMax (the bytes read so far are kept).
  bool ParseText(const char* text, int32_t length);
  // With a password: stores a copy at the given level. Then brings the stored password to
  // cryptLevel; when that conversion fails the stored password stays as it was.
  void SetPassword(const char* password, int32_t level);
  // SetPassword, then unscrambles record with the password key and checks both check bytes. On
  // failure (also for a record under 2 bytes) record is as before, so another password may be
  // tried.
  bool Unlock(const char* password, int32_t level);
  // Splits an unlocked record into header, sections, body and trailer fields. False when a part
  // runs past the end or the record is shorter than its trailer; the fields may then be partly
  // set and record is unchanged.
  bool ParseSections();
  // The bytes of a section (NUL after them, owned by the object) and their count; null with
  // length 0 for an index at or beyond sectionCount or an empty slot.
  const uint8_t* GetSection(uint16_t index, int32_t* length) const;
  // Stores a copy (length 0 empties the slot), growing the table. False for index 0xffff, or when
  // memory ran out, which empties the whole table.
  bool SetSection(uint16_t index, int32_t length, const uint8_t* bytes);
  // The body (the login ticket) after ParseSections; owned by the object.
  void GetEncoded(const uint8_t** bytes, int32_t* length) const;
  // A malloc'ed copy of the stored password (the caller frees it) and its level; null when there
  // is none or it is plain.
  char* GetPassword(int32_t* level) const;
  // Builds the printable form ('D', 'E' or 'F' for cryptLevel, then 'z') from the fields and the
  // body, scrambled with the stored password. The text (NUL-terminated) stays owned by the object
  // until the next Encode or Reset. Null with *length 0 for an unknown cryptLevel, a record over
  // kKeyRecordMax or short memory.
  const char* Encode(int32_t* length);
  // Opens a login ticket (the bytes stay the caller's and are not changed). False, changing no
  // field, for a ticket outside 9..kTicketMax bytes, a first byte not 0, a length byte not n - 8,
  // a check byte that does not match or a name without its NUL within the L bytes.
  bool Decode(const uint8_t* ticket, int32_t length, const uint8_t* key, int32_t keyLength);

  char version;          // the version letter read
  char needsPassword;    // 'Y' or 'N' (0 when the text ended before its flag)
  int32_t cryptLevel;    // the form the record is scrambled with
  char* header;          // malloc'ed; null when the record has none
  int32_t expiryDay;     // 16-bit day number; 0 = never
  int32_t daysLeft;      // expiryDay - DayNumber(), set only when expiryDay is not 0
  uint32_t userId;
  uint32_t passwordKey;
  uint8_t keyVersion;

  uint16_t sectionCount;     // slots in the tables (index 0 is never used)
  uint8_t** sectionData;     // malloc'ed table of malloc'ed byte strings
  int32_t* sectionLength;    // malloc'ed table

  char* ticketText;          // malloc'ed; the name Decode found
  uint32_t ticketIssueDay;
  int32_t ticketExpiryDay;
  int32_t ticketDaysLeft;

  char* text;                // malloc'ed printable form built by Encode
  uint32_t textCapacity;
  uint32_t textLength;

  uint8_t* record;           // malloc'ed binary record
  uint32_t recordLength;

  uint8_t* password;         // malloc'ed, position-masked, NUL after it
  int32_t passwordLength;    // only its low 16 bits count for the mask and the scrambler
  int32_t passwordLevel;

private:
  void StorePassword(const char* form, int32_t level);
  void FreePassword();
  void FreeSections();
};
