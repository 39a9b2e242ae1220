// String tables: the variable-length texts of fixed-size records live in a separate file, each
// distinct text stored once, and a record keeps only the text's offset there. The CGI login
// certificates keep their key data this way; record classes derive their own entry kinds.
#pragma once

#include <cstdint>
#include <cstdio>

// A string table file, from offset 0 to its end, with no header, count, index or padding:
//
//   offset  size     field
//   0       n0 + 1   text 0, then one NUL
//   n0 + 1  n1 + 1   text 1, then one NUL
//   ...
//
// A text is named by the offset of its first byte; the empty text is a lone NUL. Texts are only
// appended, and a text already present is never added again. Texts that no record names any
// longer stay as garbage until the table is shrunk. Offsets are 32-bit signed in records, so the
// table never grows past INT32_MAX bytes.

// Opens path for binary update, creating it (mode 0600: tables and record files hold secrets
// such as certificate ids) when it does not exist. An existing file is never truncated.
// Null with errno set on failure.
FILE* OpenPrivateUpdateFile(const char* path);

class StringTableEntry;

class StringTableFile {
public:
  StringTableFile();
  explicit StringTableFile(const char* path);   // calls OpenStringTable
  ~StringTableFile();                           // as Close
  StringTableFile(const StringTableFile&) = delete;
  StringTableFile& operator=(const StringTableFile&) = delete;

  // Closes what is open, then opens or creates path. On failure reports
  // "utils/strtab:278 failed to open <path>" and keeps no path.
  bool OpenStringTable(const char* path);
  void Close();

  FILE* file;   // binary update stream; null when closed
  char* path;   // malloc'ed, owned; null when closed
};

inline bool OpenStringTable(StringTableFile* table, const char* path) {
  return table && table->OpenStringTable(path);
}

// Offset of the string equal to text (bytes compared unsigned, NUL included: never a part of a
// longer or a shorter string); -1 when absent, for a null text or a closed table.
int FindString(StringTableFile* table, const char* text);
// As FindString, else appends text and its NUL and flushes. -1 for a null text or when the text
// cannot be added (a failed write is cut off again, so the table keeps no partial string).
int FindOrAddString(StringTableFile* table, const char* text);
// The entry's offset becomes offset and its text is read from there (StringTableEntry::LoadRec).
// False for a negative offset, a closed table or a failed seek.
bool LoadStringAt(StringTableFile* table, StringTableEntry& entry, int offset);

// The in-memory handle of one text of a table: its offset, a lazily loaded copy of the text and
// the last HTML-escaped form. Subclasses name the table (GetFile) and the second table used
// while shrinking (GetGarbageFile; null where the kind is never shrunk).
class StringTableEntry {
public:
  StringTableEntry();
  explicit StringTableEntry(int offset);            // not loaded
  // Copies offset, loaded and a loaded text; the HTML form is not copied.
  StringTableEntry(const StringTableEntry& other);
  StringTableEntry& operator=(const StringTableEntry& other) {
    Assign(other);
    return *this;
  }
  virtual ~StringTableEntry();

  // The entry becomes text, added to the table when absent; returns the offset (-1 for null).
  virtual int Set(const char* text);
  // The entry becomes text only when the table already holds it.
  virtual bool Find(const char* text);
  virtual StringTableFile* GetFile() = 0;
  virtual StringTableFile* GetGarbageFile() = 0;

  // Copies offset, loaded and (when loaded) the text of other; the HTML form is left alone.
  void Assign(const StringTableEntry& other);
  void SetOffset(int value) {
    offset = value;
    loaded = 0;
  }
  bool SameAs(const StringTableEntry& other) const { return offset == other.offset; }
  bool Differs(const StringTableEntry& other) const { return offset != other.offset; }
  bool IsNone() const { return offset == -1; }

  // Copies text into the buffer, growing it to exactly the text's size when it is too small;
  // offset and loaded are not touched. False for null or when memory runs out (buffer unchanged).
  bool SetText(const char* text);
  // Reads the text at the stream's position up to its NUL. A string cut off by the end of the
  // file reports "End of file reached in StringTableEntry::LoadRec()" and gives false; a failed
  // read leaves the entry not loaded with an empty buffer.
  bool LoadRec(FILE* stream);
  bool Load(int at) { return LoadStringAt(GetFile(), *this, at); }
  // The text, loading it on first use; null for no offset or when it cannot be read. Valid until
  // the entry changes.
  const char* Text();
  const char* TextOrEmpty();
  // The text HTML-escaped (at most n input bytes for the limited form). The result is owned by
  // the entry and valid until the next HTML conversion or the entry's end.
  const char* HtmlText() { return HtmlTextLimited(-1); }
  const char* HtmlTextLimited(int n);
  // As HtmlText, "&nbsp;" for an empty text.
  const char* HtmlTextOrSpace();

  // The offset inside a record: 32-bit little-endian, -1 as FF FF FF FF.
  void WriteOffset(FILE* stream);
  // Reads an offset; a different one than held makes the text unloaded. The caller checks the
  // stream for end of file.
  int ReadOffset(FILE* stream);
  // Writes the buffer's text and its NUL at the stream's position; false when the write fails.
  bool WriteString(FILE* stream);
  // A loaded empty text becomes no text at all.
  void DropEmpty();

  // Shrinking (between BeginShrinkStringTable and ShrinkStringTable): reads the entry's text
  // from the garbage table and adds it to the new one, returning the new offset. An entry
  // without text gives -1 and stays none. When the text cannot be read, or cannot be added, -1
  // comes back and the entry keeps its old offset: the caller must then stop without calling
  // ShrinkStringTable, so that the old table survives as "<path>.old".
  int Relocate();

  int32_t offset;          // -1: none
  uint8_t loaded;          // text holds the text found at offset
  char* html;              // malloc'ed last HTML conversion, owned
  char inlineText[256];    // the first buffer; texts up to 255 bytes load without allocating
  char* text;              // inlineText or an owned heap buffer
  int32_t capacity;        // size of text's buffer

private:
  bool Grow(int32_t size);
};

// An entry that stores a folded form, so that texts differing only in case, blanks or
// punctuation share one string: letters and digits, lower case.
class StringTableEntryCanon : public StringTableEntry {
public:
  using StringTableEntry::StringTableEntry;
  // Both fold a copy of text first; the table and the buffer hold the folded form. A null text
  // makes the entry none.
  int Set(const char* text) override;
  bool Find(const char* text) override;
  // Fold in place, compacting the kept bytes to the front. Bytes 128-255 are always dropped.
  virtual void Canonicalize(char* buffer);   // letters and digits, lower-cased
  virtual int Sanitize(char* buffer);        // letters, digits, '_' and '-', case kept; new length
};

// A folded entry for dotted paths: dots are kept as well.
class DBCDotPathString : public StringTableEntryCanon {
public:
  using StringTableEntryCanon::StringTableEntryCanon;
  void Canonicalize(char* buffer) override;  // letters, digits and '.', lower-cased
  int Sanitize(char* buffer) override;       // letters, digits, '-', '.' and '_', case kept
};

// Shrinking a table (entry names the table kind): Begin moves the table to "<path>.old", which
// becomes the garbage table, and starts a new, empty one under the old name. The owner of the
// records then Relocates every entry still in use and saves its record, and Shrink reports the
// gain ("Shrunk '%s' by %d%%") and removes the old file. A failed Begin reports and leaves the
// table open under its own name, unchanged; false.
bool BeginShrinkStringTable(StringTableEntry& entry);
void ShrinkStringTable(StringTableEntry& entry);
