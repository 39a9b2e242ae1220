#include "libvorn/utils/strtab.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "libvorn/utils/byteorder.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/streditor.h"

FILE* OpenPrivateUpdateFile(const char* path) {
  if (!path) {
    errno = EINVAL;
    return nullptr;
  }
  // O_CREAT without O_TRUNC: a file that appears between a failed open and the creation is
  // opened, never emptied.
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "r+b");
  if (!f) {
    int saved = errno;
    close(fd);
    errno = saved;
  }
  return f;
}

// ---- StringTableFile ----

StringTableFile::StringTableFile() : file(nullptr), path(nullptr) {}

StringTableFile::StringTableFile(const char* p) : file(nullptr), path(nullptr) {
  OpenStringTable(p);
}

StringTableFile::~StringTableFile() { Close(); }

bool StringTableFile::OpenStringTable(const char* p) {
  Close();
  FILE* f = OpenPrivateUpdateFile(p);
  if (!f) {
    BugPrintf("%s:%d failed to open %s\n", "utils/strtab", 278, p ? p : "(null)");
    return false;
  }
  char* copy = StrDup(p);
  if (!copy) {
    fclose(f);
    ReportOutOfMemory();
    return false;
  }
  file = f;
  path = copy;
  return true;
}

void StringTableFile::Close() {
  if (file) fclose(file);
  file = nullptr;
  free(path);
  path = nullptr;
}

// ---- Lookups ----

int FindString(StringTableFile* table, const char* text) {
  if (!text || !table || !table->file) return -1;
  FILE* f = table->file;
  rewind(f);
  const unsigned char* want = reinterpret_cast<const unsigned char*>(text);
  int64_t pos = 0;   // position of the next byte getc gives
  for (;;) {
    int64_t start = pos;
    size_t i = 0;
    int c;
    while ((c = getc(f)) != EOF) {
      pos++;
      if (c != want[i]) break;
      if (c == 0) return start <= INT32_MAX ? static_cast<int>(start) : -1;
      i++;
    }
    if (c == EOF) return -1;
    // The file's string differs here; a NUL already ended it, otherwise skip its rest.
    while (c != 0) {
      c = getc(f);
      if (c == EOF) return -1;
      pos++;
    }
  }
}

int FindOrAddString(StringTableFile* table, const char* text) {
  if (!text || !table || !table->file) return -1;
  int found = FindString(table, text);
  if (found >= 0) return found;
  FILE* f = table->file;
  if (fseeko(f, 0, SEEK_END) != 0) return -1;
  off_t start = ftello(f);
  size_t n = strlen(text) + 1;
  if (start < 0 || static_cast<uint64_t>(start) + n > static_cast<uint64_t>(INT32_MAX)) return -1;
  if (fwrite(text, 1, n, f) != n || fflush(f) != 0) {
    // Never leave a partial string behind: a later text would be appended after garbage that
    // has no NUL and would then read as one longer string.
    clearerr(f);
    fflush(f);
    if (ftruncate(fileno(f), start) != 0) clearerr(f);
    return -1;
  }
  return static_cast<int>(start);
}

bool LoadStringAt(StringTableFile* table, StringTableEntry& entry, int offset) {
  if (offset < 0 || !table || !table->file) return false;
  if (fseeko(table->file, offset, SEEK_SET) != 0) return false;
  entry.offset = offset;
  return entry.LoadRec(table->file);
}

// ---- StringTableEntry ----

StringTableEntry::StringTableEntry()
    : offset(-1), loaded(0), html(nullptr), text(inlineText), capacity(sizeof inlineText) {
  inlineText[0] = 0;
}

StringTableEntry::StringTableEntry(int at) : StringTableEntry() { offset = at; }

StringTableEntry::StringTableEntry(const StringTableEntry& other) : StringTableEntry() {
  Assign(other);
}

StringTableEntry::~StringTableEntry() {
  if (text != inlineText) free(text);
  free(html);
}

void StringTableEntry::Assign(const StringTableEntry& other) {
  if (&other == this) return;
  offset = other.offset;
  loaded = other.loaded;
  // A failed copy must not leave "loaded" over a buffer holding another text.
  if (other.loaded && other.text && !SetText(other.text)) loaded = 0;
}

bool StringTableEntry::Grow(int32_t size) {
  if (size <= capacity) return true;
  char* grown;
  if (text == inlineText) {
    grown = static_cast<char*>(malloc(static_cast<size_t>(size)));
    if (grown) memcpy(grown, inlineText, sizeof inlineText);
  } else {
    grown = static_cast<char*>(realloc(text, static_cast<size_t>(size)));
  }
  if (!grown) {
    ReportOutOfMemory();
    return false;
  }
  text = grown;
  capacity = size;
  return true;
}

bool StringTableEntry::SetText(const char* t) {
  if (!t) return false;
  size_t n = strlen(t) + 1;
  if (n > static_cast<size_t>(INT32_MAX)) return false;
  // A text that already fits may be the entry's own buffer (or a part of it): memmove.
  if (static_cast<int32_t>(n) > capacity && !Grow(static_cast<int32_t>(n))) return false;
  memmove(text, t, n);
  return true;
}

bool StringTableEntry::LoadRec(FILE* stream) {
  if (!stream) return false;
  int32_t used = 0;
  for (;;) {
    int c = getc(stream);
    if (c == EOF) {
      if (used > 0) BugPrintf("End of file reached in StringTableEntry::LoadRec()\n");
      text[0] = 0;
      loaded = 0;
      return false;
    }
    if (used == capacity) {
      // Doubling keeps a long text linear to read; the table bounds it at INT32_MAX bytes.
      int32_t next = capacity > INT32_MAX / 2 ? INT32_MAX : capacity * 2;
      if (used == INT32_MAX || !Grow(next)) {
        text[0] = 0;
        loaded = 0;
        return false;
      }
    }
    text[used++] = static_cast<char>(c);
    if (c == 0) break;
  }
  loaded = 1;
  return true;
}

const char* StringTableEntry::Text() {
  if (offset < 0) return nullptr;
  if (loaded) return text;
  StringTableFile* table = GetFile();
  if (!table || !table->file) return nullptr;
  if (fseeko(table->file, offset, SEEK_SET) != 0) return nullptr;
  return LoadRec(table->file) ? text : nullptr;
}

const char* StringTableEntry::TextOrEmpty() {
  const char* t = Text();
  return t ? t : "";
}

const char* StringTableEntry::HtmlTextLimited(int n) {
  StringEditor editor;
  editor.AppendHtmlEscaped(TextOrEmpty(), n);
  free(html);
  html = editor.TakeBuffer();
  return html ? html : "";
}

const char* StringTableEntry::HtmlTextOrSpace() {
  const char* escaped = HtmlText();
  return escaped[0] ? escaped : "&nbsp;";
}

void StringTableEntry::WriteOffset(FILE* stream) {
  WriteU32LE(static_cast<uint32_t>(offset), stream);
}

int StringTableEntry::ReadOffset(FILE* stream) {
  int32_t v = static_cast<int32_t>(ReadU32LE(stream));
  if (v != offset) {
    offset = v;
    loaded = 0;
  }
  return v;
}

bool StringTableEntry::WriteString(FILE* stream) {
  if (!stream) return false;
  size_t n = strlen(text) + 1;
  return fwrite(text, 1, n, stream) == n;
}

void StringTableEntry::DropEmpty() {
  if (loaded && offset >= 0 && text[0] == 0) {
    offset = -1;
    loaded = 0;
  }
}

int StringTableEntry::Relocate() {
  if (offset == -1) return -1;
  int32_t old = offset;
  StringTableFile* garbage = GetGarbageFile();
  StringTableFile* table = GetFile();
  // Nothing that was not read in full from the old table may reach the new one.
  if (old < 0 || !LoadStringAt(garbage, *this, old)) {
    offset = old;
    return -1;
  }
  int moved = FindOrAddString(table, text);
  if (moved < 0) {
    offset = old;
    loaded = 0;   // the text read belongs to the old table's offset, not to a new one
    return -1;
  }
  offset = moved;
  return moved;
}

int StringTableEntry::Set(const char* t) {
  offset = FindOrAddString(GetFile(), t);
  if (t && SetText(t)) loaded = 1;
  return offset;
}

bool StringTableEntry::Find(const char* t) {
  offset = FindString(GetFile(), t);
  bool found = offset != -1;
  if (found && t && SetText(t)) loaded = 1;
  return found;
}

// ---- Folded entries ----

namespace {

// Keeps letters, digits and the bytes of extra; lower-cases letters when asked. Returns the
// new length. Bytes 128-255 are neither letters nor digits.
int FoldInPlace(char* buffer, const char* extra, bool lower) {
  if (!buffer) return 0;
  int out = 0;
  for (int in = 0; buffer[in]; in++) {
    unsigned char c = static_cast<unsigned char>(buffer[in]);
    if (AsciiIsAlnum(c) || (c < 0x80 && strchr(extra, c))) {
      buffer[out++] = static_cast<char>(lower ? AsciiToLower(c) : c);
    }
  }
  buffer[out] = 0;
  return out;
}

}  // namespace

void StringTableEntryCanon::Canonicalize(char* buffer) { FoldInPlace(buffer, "", true); }

int StringTableEntryCanon::Sanitize(char* buffer) { return FoldInPlace(buffer, "_-", false); }

void DBCDotPathString::Canonicalize(char* buffer) { FoldInPlace(buffer, ".", true); }

int DBCDotPathString::Sanitize(char* buffer) { return FoldInPlace(buffer, "-._", false); }

int StringTableEntryCanon::Set(const char* t) {
  if (!t || !SetText(t)) {
    offset = -1;
    loaded = 0;
    return -1;
  }
  Canonicalize(text);
  offset = FindOrAddString(GetFile(), text);
  loaded = offset != -1;
  return offset;
}

bool StringTableEntryCanon::Find(const char* t) {
  if (!t || !SetText(t)) {
    offset = -1;
    loaded = 0;
    return false;
  }
  Canonicalize(text);
  offset = FindString(GetFile(), text);
  loaded = offset != -1;
  return loaded;
}

// ---- Shrinking ----

bool BeginShrinkStringTable(StringTableEntry& entry) {
  StringTableFile* table = entry.GetFile();
  StringTableFile* garbage = entry.GetGarbageFile();
  if (!table || !garbage || !table->file || !table->path) return false;
  StringEditor name;
  name.Append(table->path);
  name.Append(".old");
  char* oldName = name.TakeBuffer();
  char* current = StrDup(table->path);
  if (!oldName || !current) {
    free(oldName);
    free(current);
    ReportOutOfMemory();
    return false;
  }
  garbage->Close();
  table->Close();
  bool ok = false;
  if (!RenameFile(current, oldName)) {
    BugPrintf("Failed to move '%s' to '%s'\n", current, oldName);
  } else if (!table->OpenStringTable(current)) {
    RenameFile(oldName, current);
  } else if (!garbage->OpenStringTable(oldName)) {
    table->Close();
    RemoveFile(current);
    RenameFile(oldName, current);
  } else {
    ok = true;
  }
  // On every failure the table is back under its own name.
  if (!ok) table->OpenStringTable(current);
  free(oldName);
  free(current);
  return ok;
}

void ShrinkStringTable(StringTableEntry& entry) {
  StringTableFile* table = entry.GetFile();
  StringTableFile* garbage = entry.GetGarbageFile();
  if (!table || !garbage || !garbage->file) return;
  uint64_t a = FileSizeOf(garbage->file);
  uint64_t b = FileSizeOf(table->file);
  if (a != b && a != 0) {
    DebugPrintf("Shrunk '%s' by %d%%\n", table->path ? table->path : "",
                static_cast<int>(100 - static_cast<int64_t>(b * 100 / a)));
  }
  char* oldName = StrDup(garbage->path);
  garbage->Close();
  if (oldName) RemoveFile(oldName);
  free(oldName);
}
