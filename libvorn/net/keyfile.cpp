#include "libvorn/net/keyfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/dirs.h"
#include "libvorn/utils/filereplace.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"

// ---- Key-name forms ----

static void FilterName(char* text, const char* extra, bool lower) {
  if (!text) return;
  char* out = text;
  for (const char* p = text; *p; ++p) {
    char c = *p;
    if (AsciiIsAlnum(c) || strchr(extra, c)) *out++ = lower ? static_cast<char>(AsciiToLower(c)) : c;
  }
  *out = 0;
}

void CanonicalKeyName(char* text) { FilterName(text, "@", true); }
void KeepKeyNameChars(char* text) { FilterName(text, "-@_", false); }
void CanonicalDottedName(char* text) { FilterName(text, ".", true); }
void KeepFileNameChars(char* text) { FilterName(text, "-._", false); }

// ---- Lines and names ----

namespace {

const char kBegin[] = "BEGIN KEY ";
const size_t kBeginLength = sizeof kBegin - 1;
const size_t kLinePiece = 254;       // bytes a line buffer of 255 takes at a time
const size_t kAskedNameMax = 30;     // characters of an asked name that count

bool normalised = false;

// One line as the key file's readers take it: up to and including LF, at most kLinePiece bytes
// (the rest of a longer line is the next piece). False at the end of the file.
bool ReadPiece(FILE* file, std::string* line) {
  line->clear();
  int c;
  while (line->size() < kLinePiece && (c = getc(file)) != EOF) {
    line->push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !line->empty();
}

// A CR that is the line's first and stands right before its closing LF is dropped.
void NormaliseLine(std::string* line) {
  size_t cr = line->find('\r');
  if (cr != std::string::npos && cr + 2 == line->size() && (*line)[cr + 1] == '\n')
    line->erase(cr, 1);
}

bool IsBeginLine(const std::string& line) { return line.compare(0, kBeginLength, kBegin) == 0; }

bool IsEndLine(const std::string& line) { return line == "END KEY\n" || line == "END KEY"; }

std::string Canonical(std::string name) {
  CanonicalKeyName(name.data());
  name.resize(strlen(name.c_str()));
  return name;
}

// The canonical name of a "BEGIN KEY " line, taken whole.
std::string StoredName(const std::string& line) { return Canonical(line.substr(kBeginLength)); }

std::string AskedName(const char* name) {
  return Canonical(std::string(name, strnlen(name, kAskedNameMax)));
}

bool Matches(const std::string& line, const std::string& asked) {
  return IsBeginLine(line) && StoredName(line) == asked;
}

std::string KeyFilePath() {
  const char* path = UserDirPath("key.txt");
  return path ? path : "";
}

// Replaces key.txt, which the stream must be open on, by content (ReplaceFileContents: held to
// mode 0600, written to a new file renamed over it, or in place where no file can be made beside
// it), then opens the stream's descriptor on key.txt again (same FILE, position 0). False leaves
// the stream as it was.
bool RewriteKeyFile(FILE* file, const std::string& content) {
  std::string path = KeyFilePath();
  struct stat opened, named;
  if (path.empty() || fflush(file) != 0 || fstat(fileno(file), &opened) != 0 ||
      stat(path.c_str(), &named) != 0 || opened.st_dev != named.st_dev ||
      opened.st_ino != named.st_ino)
    return false;   // not the key file, or it was replaced since the stream was opened
  if (!ReplaceFileContents(path.c_str(), content.data(), content.size(), 0600)) return false;
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 || dup2(fd, fileno(file)) < 0)
    BugPrintf("key.txt was rewritten but its open stream still reads the old file\n");
  if (fd >= 0) close(fd);
  fseek(file, 0, SEEK_SET);
  return true;
}

// Removes the first block of the name; with keepMarkers only its body. Lines before the block stay
// as they are, lines after it are normalised.
bool CutBlock(FILE* file, const char* name, bool keepMarkers) {
  if (!file || !name) return false;
  std::string asked = AskedName(name);
  rewind(file);
  std::string out, line;
  bool found = false;
  while (ReadPiece(file, &line)) {
    if (found) {
      NormaliseLine(&line);
      out += line;
    } else if (Matches(line, asked)) {
      found = true;
      if (keepMarkers) out += line;
      while (ReadPiece(file, &line)) {
        NormaliseLine(&line);
        if (IsEndLine(line)) {
          if (keepMarkers) out += line;
          break;
        }
      }
    } else {
      out += line;
    }
  }
  if (ferror(file)) return false;
  if (!found) return true;
  return RewriteKeyFile(file, out);
}

}  // namespace

// ---- Opening ----

void KeyFile::ResetNormalised() { normalised = false; }

bool KeyFile::NormaliseLineEnds() {
  if (normalised) return true;
  normalised = true;
  std::string path = KeyFilePath();
  if (path.empty()) return false;
  FILE* f = fopen(path.c_str(), "r+b");
  if (!f) return false;
  int c;
  while ((c = getc(f)) != EOF && c != '\r') {
  }
  fclose(f);
  if (c != '\r') return true;
  if (!NormalizeLineEndings(path.c_str())) return false;
  chmod(path.c_str(), 0600);
  return true;
}

FILE* KeyFile::Open(const char* mode) {
  if (!mode || !NormaliseLineEnds()) return nullptr;
  std::string path = KeyFilePath();
  if (path.empty()) return nullptr;
  FILE* f = fopen(path.c_str(), mode);
  if (f && (mode[0] == 'w' || mode[0] == 'a')) fchmod(fileno(f), 0600);
  return f;
}

FILE* KeyFile::OpenOld(const char* mode) {
  const char* path = UserDirPath("oldkey.txt");
  return path && mode ? fopen(path, mode) : nullptr;
}

uint32_t KeyFile::ModificationTime() {
  int modTime = 0;
  std::string path = KeyFilePath();
  if (path.empty() || !StatFile(path.c_str(), &modTime, nullptr) || modTime < 0) return 0;
  return static_cast<uint32_t>(modTime);
}

// ---- Block operations ----

uint16_t KeyFile::ListNames(FILE* file, char*** names) {
  if (!file || !names) return 0;
  int count = 0;
  std::string line;
  while (count < 0xffff && ReadPiece(file, &line)) {
    if (!IsBeginLine(line)) continue;
    char* name = TrimCopy(line.c_str() + kBeginLength);
    if (!name || !AppendToStringArray(names, &count, name)) {
      free(name);
      for (int i = 0; i < count; ++i) free((*names)[i]);
      free(*names);
      *names = nullptr;
      return 0;
    }
  }
  return static_cast<uint16_t>(count);
}

bool KeyFile::ReadKey(FILE* file, const char* name, char** text) {
  if (!file || !name || !text) return false;
  std::string asked = AskedName(name);
  rewind(file);
  std::string line;
  bool found = false;
  while (ReadPiece(file, &line)) {
    if (!found) {
      found = Matches(line, asked);
      continue;
    }
    NormaliseLine(&line);
    if (IsEndLine(line)) break;
    *text = StrAppendRealloc(*text, line.c_str());
    if (!*text) return false;
  }
  return found;
}

bool KeyFile::StoreBlock(FILE* file, const char* name, const char* body) {
  // A line break in the name would write lines of its own, such as a forged "END KEY".
  if (!file || !name || strpbrk(name, "\r\n")) return false;
  std::string block = body ? body : "";
  if (!block.empty() && block.back() != '\n') block += '\n';
  block += "END KEY\n";

  std::string asked = AskedName(name);
  rewind(file);
  std::string out, line;
  bool found = false;
  while (ReadPiece(file, &line)) {
    NormaliseLine(&line);
    out += line;
    if (!Matches(line, asked)) continue;
    if (out.back() != '\n') out += '\n';
    out += block;
    found = true;
    while (ReadPiece(file, &line)) {
      NormaliseLine(&line);
      if (IsEndLine(line)) break;
    }
  }
  if (ferror(file)) return false;
  if (!found) {
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += kBegin;
    out += name;
    out += '\n';
    out += block;
  }
  return RewriteKeyFile(file, out);
}

namespace {

// What a refusal report shows of a key text: its first line (the name line), never the key's body,
// which holds the user's secret.
std::string KeyTextForReport(const char* text) {
  size_t n = strcspn(text, "\n");
  return std::string(text, n < 64 ? n : 64);
}

}  // namespace

char* KeyFile::AddKeyText(FILE* file, const char* text) {
  if (!file || !text) return nullptr;
  const char* lf = strchr(text, '\n');
  if (strncmp(text, kBegin, kBeginLength) != 0 || !lf ||
      static_cast<size_t>(lf - text) - kBeginLength > kAskedNameMax) {
    DebugPrintf("Invalid key:\n%s\n", KeyTextForReport(text).c_str());
    return nullptr;
  }
  const char* rest = lf + 1;
  size_t restLength = strlen(rest);
  static const char kEnd[] = "END KEY\n";
  const size_t kEndLength = sizeof kEnd - 1;
  bool closed = restLength >= kEndLength && strcmp(rest + restLength - kEndLength, kEnd) == 0 &&
                (restLength == kEndLength || rest[restLength - kEndLength - 1] == '\n');
  if (!closed) {
    DebugPrintf("Invalid key:%s\n", KeyTextForReport(text).c_str());
    return nullptr;
  }
  char* name = StrNDup(text + kBeginLength, static_cast<int>(lf - text - kBeginLength));
  char* body = StrNDup(rest, static_cast<int>(restLength - kEndLength));
  if (!name || !body) {
    BugPrintf("Out of memory!\n");
    free(name);
    free(body);
    return nullptr;
  }
  bool stored = StoreBlock(file, name, body);
  free(body);
  if (!stored) {
    DebugPrintf("Failed to write to key.txt\n");
    free(name);
    return nullptr;
  }
  return name;
}

bool KeyFile::Remove(FILE* file, const char* name) { return CutBlock(file, name, false); }

bool KeyFile::EmptyBlock(FILE* file, const char* name) { return CutBlock(file, name, true); }
