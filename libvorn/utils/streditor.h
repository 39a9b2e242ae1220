// The library's growable text buffer. Every message, path, query, escaped string and formatted
// line is assembled in a StringEditor; StringToFile sends what is appended to a file instead of
// keeping it all in memory. The encoders (escaping, URL/form/base64, roman numerals, time
// stamps, key-name forms) are declared here and live in strencode.cpp.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <utility>

// A growable byte buffer. The text is NUL-terminated only after Terminate; it may hold NUL bytes
// (AppendBytes). Growth is exact (length + n). A failed growth reports "Out of memory!\n"
// through BugPrintf and leaves the editor empty with no storage: the text built so far is lost
// and the operation that asked for room appends nothing.
class StringEditor {
public:
  StringEditor();
  virtual ~StringEditor();                       // frees the buffer
  StringEditor(const StringEditor&) = delete;
  StringEditor& operator=(const StringEditor&) = delete;

  // Forgets the storage without freeing it (buffer null, capacity 0, length 0): the caller has
  // taken the buffer or chooses to drop it.
  virtual void Detach();
  // Frees the buffer, then Detach.
  virtual void Free();
  // Length 0; the storage is kept for reuse.
  virtual void Empty();
  // Makes room for n more bytes. 1 on success; 0 on failure, which leaves the editor empty with
  // no storage after reporting "Out of memory!\n".
  virtual int Reserve(int n);
  // While held, a StringToFile keeps its text in memory (in-place rewrites rely on this).
  virtual void LockBuffer();
  virtual void UnlockBuffer();

  // Writes a NUL after the text (length unchanged) and answers the buffer; null when no room
  // could be had (the editor is then empty).
  char* Terminate();
  // Terminates and hands the malloc'ed buffer to the caller, who frees it with free; the editor
  // is empty afterwards (a StringToFile keeps its file). Null only when growth failed.
  char* TakeBuffer();
  // Frees the current text and takes ownership of a malloc'ed string (null leaves it empty).
  void Adopt(char* text);
  // Exchanges the storage (buffer, capacity, length) with another plain editor.
  void Swap(StringEditor& other) {
    std::swap(buffer, other.buffer);
    std::swap(capacity, other.capacity);
    std::swap(length, other.length);
  }

  // Appends the string without its NUL and answers where it was copied; null (nothing appended)
  // for a null text or a failed growth. The address is valid until the next growth.
  char* Append(const char* text);
  StringEditor& Add(const char* text) { Append(text); return *this; }
  // Appends n bytes; null data (or a failed growth) appends nothing and answers null.
  void* AppendBytes(const void* data, int n);
  // Appends a copy of the editor's own bytes [from, to); the range must lie within the text.
  void AppendOwnRange(int from, int to);
  // Inserts the string at a byte position 0..length, moving the rest up; null or "" does nothing.
  void Insert(const char* text, int position);
  // printf-style appends. Output that is empty or fails to format leaves the length as it was.
  // A StringToFile may first write out what it holds, as for any other append.
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void FormatV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
  // Shortens the text to n bytes; n above the length is reported as a BUG and changes nothing.
  void Truncate(int n);
  // Removes trailing space, tab, newline, vertical tab, form feed and carriage return.
  void TrimRight();
  // True when the text ends with the string (always for null or "").
  bool EndsWith(const char* text) const;
  // True when the last byte is c; true for c == 0; false on an empty text otherwise.
  bool EndsWithChar(char c) const;

  // The one-byte fast path: no virtual call while there is room; the byte is skipped when
  // growth fails.
  void PutByte(char c) {
    if (length < capacity || Reserve(1)) buffer[length++] = c;
  }

  // ---- Encoders (strencode.cpp). Each appends at the end and treats a null text as empty. ----

  // Room for the whole text is reserved first; nothing is appended when that fails.
  void AppendLower(const char* text);
  void AppendUpper(const char* text);
  StringEditor& AppendLong(int32_t n);           // "%ld"
  StringEditor& AppendULong(uint32_t n);         // "%lu"
  StringEditor& AppendFloat(double x);           // "%g"
  void AppendTabs(int n);                        // nothing for n <= 0
  // The absolute form of the path as MakeFullPath gives it; nothing when it gives none.
  void AppendFullPath(const char* path);
  // The text with every backslash written as '/'.
  void AppendForwardSlashes(const char* text);
  void AppendSlashed(const char* text) { AppendForwardSlashes(text); }
  void AppendChar(char c);                       // a NUL byte is not appended
  void AppendHexDigit(uint8_t v);                // 0-9, a-f
  void AppendHexByte(uint8_t b);                 // two lower-case digits, high nibble first
  // The text with prefix written before every byte found in set (no prefix when it is null).
  void AppendPrefixed(const char* text, const char* set, const char* prefix);

  // Backslash quoting: letters, digits, '_', '.', '/' stay; LF becomes "\n"; every other byte
  // gets a backslash in front. EscapeRange rewrites the bytes [from, to) of the text in place.
  void AppendEscaped(const char* text);
  void EscapeRange(int from, int to);
  // QZ string escaping: '"', '\\', '[' and ']' get a backslash; LF becomes "\n" unless kept;
  // CR is dropped when asked. EscapeQZRange rewrites [start, end) in place.
  void AppendQZEscaped(const char* text, bool keepNewlines = false, bool stripCR = false);
  void EscapeQZRange(int start, int end, bool keepNewlines, bool stripCR);
  // Script-string escaping; with htmlQuotes the double quote becomes "&quot;".
  void AppendJsEscaped(const char* text, bool htmlQuotes);
  // HTML escaping of at most limit input bytes (negative: no limit). Web addresses after a
  // letter or digit ("://") are copied unescaped.
  void AppendHtmlEscaped(const char* text, int limit = -1);
  // XML escaping of element text and attribute values: '&', '<', '>', '"' and '\'' always
  // become "&amp;", "&lt;", "&gt;", "&#34;" and "&#39;", web addresses included.
  void AppendXmlEscaped(const char* text);
  void AppendUrlEncoded(const char* text);       // whole URLs: '%' is not escaped
  void AppendFormEncoded(const char* text);      // ' ' -> '+', LF -> "%0d%0a"
  void AppendUrlDecoded(const char* text);       // '+' -> ' ', "%xx" -> byte, "%0d%0a" -> LF
  // For a text opening with '"' or '\'', appends what stands up to the matching quote (a
  // backslash makes the next byte literal) and answers the address of that quote, or of the
  // terminating NUL when none follows. A text without a leading quote appends nothing and is
  // answered itself; null answers null.
  const char* AppendUnquoted(const char* text);
  void AppendBase64(const uint8_t* data, int n); // standard alphabet, '=' padding, no breaks
  void AppendRoman(int n);                       // '-' for negatives, nothing for 0
  void AppendRomanLower(int n);
  // The time by a pattern of Day Month DDD MMM DD MM YYYY YY hh mm ss tokens; "GMT" anywhere
  // selects UTC. A null or empty pattern gives the ctime text without its newline.
  void FormatTimeText(time_t t, const char* pattern);
  // Identifier forms: the text filtered to a character set (see strencode.cpp).
  void AppendCanonicalKey(const char* text);     // letters, digits, '@'; lower-cased
  void AppendKeyChars(const char* text);         // letters, digits, '-', '_', '@'
  void AppendCanonicalDotted(const char* text);  // letters, digits, '.'; lower-cased
  void AppendFileNameChars(const char* text);    // letters, digits, '-', '.', '_'
  // Key text codec (bodies in libvorn/net/keytext.cpp): the n bytes packed into 6-bit lines.
  void AppendKeyPacked(const uint8_t* data, int n);
  // Unpacks the editor's text (up to its NUL) into out; *n receives the bytes stored. False when
  // bytes did not fit in capacity (they are dropped) or the text is not well packed.
  bool UnpackKeyText(uint8_t* out, int capacity, int* n);

  char* buffer;      // malloc'ed, owned; null while empty and never grown
  int32_t capacity;  // bytes of storage
  int32_t length;    // bytes of text, 0 <= length <= capacity

protected:
  // Grows the storage to exactly `needed` bytes (no-op when it already has them); the shared
  // tail of Reserve in both classes.
  int GrowTo(int64_t needed);
};

inline void FormatTimeText(StringEditor& out, time_t t, const char* pattern) {
  out.FormatTimeText(t, pattern);
}

// Decodes base64 text into out (capacity bytes); *n receives the bytes written, also on failure.
// Each group of four needs room for three bytes. A padded group ends the decoding successfully;
// white space is skipped only between groups. Null text answers false.
bool Base64Decode(const char* text, uint8_t* out, int capacity, int* n);
inline bool Base64Decode(StringEditor& /*scratch*/, const char* text, uint8_t* out, int capacity,
                         int* n) {
  return Base64Decode(text, out, capacity, n);
}

// A StringEditor that spills its text to an attached file: at the first growth after the text
// passed 1024 bytes, while no lock is held, the whole text is written out and the buffer reused.
// Memory stays near 1024 bytes plus the largest single append.
class StringToFile : public StringEditor {
public:
  StringToFile();
  ~StringToFile() override;                      // Free, then the base destructor

  // Also forgets the file and the temporary path (neither closed nor freed); lock count 0.
  void Detach() override;
  // Writes pending text to the file, closes it, removes a still-named temporary file, frees the
  // buffer, then Detach.
  void Free() override;
  // Discards the buffered text and everything already written to the file.
  void Empty() override;
  int Reserve(int n) override;
  void LockBuffer() override;
  void UnlockBuffer() override;

  // Free (which flushes and closes an earlier file), then takes ownership of the file.
  void Attach(FILE* f);
  // Attaches a new temporary file that vanishes when closed; text already held goes into it.
  // When none can be created the editor keeps everything in memory.
  void OpenTemp();
  // Writes the pending text to the file and empties the buffer; answers the file. With pending
  // text but no file it answers null and keeps the text.
  FILE* Flush();
  // Writes the pending text, then hands the file to the caller (not closed, not rewound) and
  // forgets it; a remembered temporary path is forgotten without removing the file.
  FILE* ReleaseFile();

  char* tempPath;    // owned; set only when unlinking the temporary file at once failed
  FILE* file;        // owned unless given back by ReleaseFile
  int32_t lockCount;

private:
  void WritePending();
};
