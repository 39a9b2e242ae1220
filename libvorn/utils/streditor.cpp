#include "libvorn/utils/streditor.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"

// A StringToFile writes its text out once it holds more than this many bytes.
static const int32_t kSpillThreshold = 1024;

StringEditor::StringEditor() : buffer(nullptr), capacity(0), length(0) {}

StringEditor::~StringEditor() { free(buffer); }

void StringEditor::Detach() {
  buffer = nullptr;
  capacity = 0;
  length = 0;
}

void StringEditor::Free() {
  free(buffer);
  Detach();
}

void StringEditor::Empty() { length = 0; }

int StringEditor::Reserve(int n) { return GrowTo(static_cast<int64_t>(length) + n); }

void StringEditor::LockBuffer() {}

void StringEditor::UnlockBuffer() {}

// Sizes are computed in 64 bits and bounded by the int32 capacity field, so a request can't wrap
// into a small allocation that later writes would overrun.
int StringEditor::GrowTo(int64_t needed) {
  if (needed <= capacity) return 1;
  char* grown = nullptr;
  if (needed <= INT32_MAX) grown = static_cast<char*>(realloc(buffer, static_cast<size_t>(needed)));
  if (!grown) {
    BugPrintf("Out of memory!\n");
    free(buffer);
    buffer = nullptr;
    capacity = 0;
    length = 0;
    return 0;
  }
  buffer = grown;
  capacity = static_cast<int32_t>(needed);
  return 1;
}

char* StringEditor::Terminate() {
  if (!Reserve(1)) return nullptr;
  buffer[length] = '\0';
  return buffer;
}

char* StringEditor::TakeBuffer() {
  char* text = Terminate();
  // Only the buffer changes hands: a StringToFile keeps its file and lock count.
  StringEditor::Detach();
  return text;
}

void StringEditor::Adopt(char* text) {
  Free();
  if (!text) return;
  size_t n = strlen(text);
  if (n >= INT32_MAX) {
    BugPrintf("Out of memory!\n");
    free(text);
    return;
  }
  buffer = text;
  length = static_cast<int32_t>(n);
  capacity = length + 1;
}

// A text taken from the editor's own storage would move (or be freed) with the growth, so such
// a text is copied first. Answers the text to use and sets *copy to what the caller must free.
static const char* Unalias(const StringEditor& ed, const char* text, size_t n, char** copy) {
  *copy = nullptr;
  if (!ed.buffer || text < ed.buffer || text >= ed.buffer + ed.capacity || n == 0) return text;
  *copy = static_cast<char*>(malloc(n));
  if (*copy) memcpy(*copy, text, n);
  return *copy;
}

char* StringEditor::Append(const char* text) {
  if (!text) return nullptr;
  size_t n = strlen(text);
  if (n > INT32_MAX) {
    GrowTo(INT64_MAX);   // more than an editor can ever hold: reported as a failed growth
    return nullptr;
  }
  char* copy;
  const char* from = Unalias(*this, text, n, &copy);
  if (!from) {
    GrowTo(INT64_MAX);
    return nullptr;
  }
  char* at = static_cast<char*>(AppendBytes(from, static_cast<int>(n)));
  free(copy);
  return at;
}

void* StringEditor::AppendBytes(const void* data, int n) {
  if (!data) return nullptr;
  if (n < 0) {
    BugPrintf("StringEditor::AppendBytes(%d)\n", n);
    return nullptr;
  }
  if (!Reserve(n)) return nullptr;
  char* at = buffer + length;
  if (n > 0) memcpy(at, data, static_cast<size_t>(n));
  length += n;
  return at;
}

void StringEditor::AppendOwnRange(int from, int to) {
  if (from < 0 || to < from || to > length) {
    BugPrintf("StringEditor::AppendOwnRange(%d, %d) outside the text (%d)\n", from, to,
              static_cast<int>(length));
    return;
  }
  int n = to - from;
  if (n == 0) return;
  // The lock keeps a StringToFile from writing the source range out during the growth.
  LockBuffer();
  int ok = Reserve(n);
  UnlockBuffer();
  if (!ok) return;
  memcpy(buffer + length, buffer + from, static_cast<size_t>(n));
  length += n;
}

void StringEditor::Insert(const char* text, int position) {
  if (!text || !*text) return;
  if (position < 0 || position > length) {
    BugPrintf("StringEditor::Insert at %d outside the text (%d)\n", position,
              static_cast<int>(length));
    return;
  }
  size_t n = strlen(text);
  char* copy = nullptr;
  const char* from = n > INT32_MAX ? nullptr : Unalias(*this, text, n, &copy);
  if (!from) {
    GrowTo(INT64_MAX);
    return;
  }
  // Held so that a StringToFile keeps the text the position refers to.
  LockBuffer();
  int ok = Reserve(static_cast<int>(n));
  UnlockBuffer();
  if (ok) {
    memmove(buffer + position + n, buffer + position, static_cast<size_t>(length - position));
    memcpy(buffer + position, from, n);
    length += static_cast<int32_t>(n);
  }
  free(copy);
}

void StringEditor::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

// Formats into the room behind the text. With no free byte at all the storage first grows by the
// format's length + 1; when the output does not fit it grows to exactly the text plus the output
// plus its NUL, and the arguments are formatted again from a fresh copy of the list.
// Like every other append it first gives a StringToFile the chance to write out what it holds
// (Reserve (0)); the formatting itself runs under the lock.
void StringEditor::FormatV(const char* format, va_list args) {
  if (!format) return;
  Reserve(0);
  LockBuffer();
  bool ready = capacity > length || GrowTo(static_cast<int64_t>(length) + strlen(format) + 1);
  for (int attempt = 0; ready && attempt < 2; ++attempt) {
    va_list copy;
    va_copy(copy, args);
    int room = capacity - length;
    int n = vsnprintf(buffer + length, static_cast<size_t>(room), format, copy);
    va_end(copy);
    if (n < 0) break;                       // a formatting error appends nothing
    if (n < room) {
      length += n;
      break;
    }
    ready = GrowTo(static_cast<int64_t>(length) + n + 1);
  }
  UnlockBuffer();
}

void StringEditor::Truncate(int n) {
  if (n < 0 || n > length) {
    BugPrintf("StringEditor::Truncate(%d) overflow\n", n);
    return;
  }
  length = n;
}

void StringEditor::TrimRight() {
  while (length > 0 && AsciiIsSpace(buffer[length - 1])) --length;
}

bool StringEditor::EndsWith(const char* text) const {
  if (!text || !*text) return true;
  size_t n = strlen(text);
  if (n > static_cast<size_t>(length)) return false;
  return memcmp(buffer + length - n, text, n) == 0;
}

bool StringEditor::EndsWithChar(char c) const {
  if (c == '\0') return true;
  return length > 0 && buffer[length - 1] == c;
}

// ---- StringToFile ----

StringToFile::StringToFile() : tempPath(nullptr), file(nullptr), lockCount(0) {}

StringToFile::~StringToFile() { Free(); }

void StringToFile::Detach() {
  StringEditor::Detach();
  file = nullptr;
  tempPath = nullptr;
  lockCount = 0;
}

// Write errors are ignored: the text is gone either way, and callers check the file they get.
void StringToFile::WritePending() {
  if (length > 0 && file) fwrite(buffer, 1, static_cast<size_t>(length), file);
  if (file) length = 0;
}

void StringToFile::Free() {
  WritePending();
  if (file) fclose(file);
  if (tempPath) {
    RemoveFile(tempPath);
    free(tempPath);
  }
  free(buffer);
  Detach();
}

void StringToFile::Empty() {
  length = 0;
  if (file) TruncateFile(file, 0);
}

int StringToFile::Reserve(int n) {
  if (length > kSpillThreshold && lockCount == 0 && file) {
    fwrite(buffer, 1, static_cast<size_t>(length), file);
    length = 0;
  }
  return GrowTo(static_cast<int64_t>(length) + n);
}

void StringToFile::LockBuffer() { ++lockCount; }

void StringToFile::UnlockBuffer() {
  if (lockCount <= 0) {
    BugPrintf("StringToFile::UnlockBuffer without a lock\n");
    return;
  }
  --lockCount;
}

void StringToFile::Attach(FILE* f) {
  Free();
  file = f;
}

// The file is unlinked as soon as it is open, so it vanishes with the process whatever happens;
// only when that fails is the name kept for Free to remove.
void StringToFile::OpenTemp() {
  const char* name = TempFileName();
  if (!name) return;
  char* path = StrDup(name);
  if (!path) {
    RemoveFile(name);
    return;
  }
  FILE* f = fopen(path, "w+b");
  if (!f) {
    RemoveFile(path);
    free(path);
    return;
  }
  // Not Attach: text gathered before the file existed is kept and goes into it.
  if (file) Free();
  file = f;
  if (RemoveFile(path))
    free(path);
  else
    tempPath = path;
}

FILE* StringToFile::Flush() {
  if (length == 0) return file;
  if (!file) return nullptr;
  WritePending();
  return file;
}

FILE* StringToFile::ReleaseFile() {
  WritePending();
  FILE* f = file;
  file = nullptr;
  free(tempPath);
  tempPath = nullptr;
  return f;
}
