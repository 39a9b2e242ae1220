// The lexer object: life cycle, the input stack, character reading, the file table, positions,
// text marks, error reports and the token helpers.
#include "libvorn/builder/qzlexer.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "libvorn/builder/qzlexer_internal.h"
#include "libvorn/builder/qzpp.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/memahead.h"
#include "libvorn/utils/paths.h"

// Process-wide, shared by every lexer (each is single-threaded).
uint32_t gQZLastReportedLines = 0;  // total line count last passed to LineCountDB

namespace {
char* gTokStrBuffer = nullptr;     // GetTokStr's quoted and printed forms
char* gProjectDirectory = nullptr; // RelativePath's copy of the current directory
}  // namespace

void ResetLexerProcessState() {
  gQZLastReportedLines = 0;
  free(gTokStrBuffer);
  gTokStrBuffer = nullptr;
  free(gProjectDirectory);
  gProjectDirectory = nullptr;
}

// ---- Tokens ----

void QZToken::Assign(QZToken* dst, const QZToken* src) {
  if (dst == src) return;
  char* copy = src->text ? strdup(src->text) : nullptr;
  if (src->text && !copy) ReportOutOfMemory();
  dst->Free();
  dst->kind = src->kind;
  dst->value = src->value;
  dst->text = copy;
  dst->owned = copy != nullptr;
}

void QZLexer::CopyToken(QZToken* dst, const QZToken* src) {
  if (dst == src) return;
  // The source may point into the token text itself, or into a text dst owns; copy it out
  // before either is rewritten. A text elsewhere is read in place.
  const uintptr_t at = reinterpret_cast<uintptr_t>(src->text);
  const uintptr_t buffer = reinterpret_cast<uintptr_t>(tokenText.buffer);
  const bool inside = tokenText.buffer && at >= buffer &&
                      at < buffer + static_cast<uintptr_t>(tokenText.capacity);
  if (src->text && !inside && !dst->owned) {
    const char* text = src->text;
    const int kind = src->kind;
    const int32_t value = src->value;
    dst->Free();
    dst->kind = kind;
    dst->value = value;
    tokenText.Empty();
    tokenText.Append(text);
    dst->text = tokenText.Terminate();
    return;
  }
  char* copy = src->text ? strdup(src->text) : nullptr;
  int kind = src->kind;
  int32_t value = src->value;
  bool hadText = src->text != nullptr;
  dst->Free();
  dst->kind = kind;
  dst->value = value;
  tokenText.Empty();
  if (hadText && copy) {
    tokenText.Append(copy);
    dst->text = tokenText.Terminate();
  } else if (hadText) {
    ReportOutOfMemory();
    dst->text = tokenText.Terminate();
  }
  free(copy);
}

static const char* SetTokStr(const char* open, const char* text, const char* close) {
  char* s = nullptr;
  if (asprintf(&s, "%s%s%s", open, text, close) < 0) s = nullptr;
  free(gTokStrBuffer);
  gTokStrBuffer = s;
  return s ? s : "";
}

const char* QZLexer::GetTokStr(const QZToken& t) const {
  if (t.kind >= 0 && t.kind <= kHash) return kQZTokenKindNames[t.kind];
  if (t.kind > wrdsy || t.kind < 0) return "end of file";
  switch (t.kind) {
    case chrsy:
    case strsy:
      if (!t.text) {
        BugPrintf("null buffer in GetTokStr(%s).\n", t.kind == chrsy ? "chrsy" : "strsy");
        return "";
      }
      return t.kind == chrsy ? SetTokStr("'", t.text, "'") : SetTokStr("\"", t.text, "\"");
    case wrdsy: {
      // A markup block carries no word id; its own text stands for it.
      const char* w = GetWord(static_cast<uint16_t>(t.value));
      if (t.value > 0 && t.value <= 0xFFFF && w) return w;
      return t.text ? t.text : "";
    }
    default: {  // floatsy, intsy
      if (t.text) return t.text;
      char num[32];
      snprintf(num, sizeof num, "%ld", static_cast<long>(t.value));
      return SetTokStr("", num, "");
    }
  }
}

// ---- Inputs ----

namespace {
// A file is read in chunks of this size into its input's buffer.
constexpr size_t kReadBufferSize = 64 * 1024;
// Zero bytes kept after the bytes read: a NUL ends every run, and word units may be read past it.
constexpr size_t kReadSlack = 16;
}  // namespace

LexFile::LexFile(QZLexer* o, FILE* f, const char* name)
    : owner(o), file(f), absoluteName(nullptr), callerName(name), fileId(0xFFFF),
      savedDirectory(nullptr), line(1), savedChar(-1), next(nullptr), autoPop(false),
      ownsFile(false), pendingNewline(false), nameIsNew(false), mark(0) {}

LexFile::~LexFile() {
  // A memory input has none of these: its pop calls no free.
  if (absoluteName) free(absoluteName);
  if (savedDirectory) free(savedDirectory);
  if (buffer) free(buffer - 1);
  if (ownsFile && file) fclose(file);
}

int LexFile::Underflow() {
  if (!file) {  // a memory text (or nothing): its end
    ended = true;
    return -1;
  }
  if (ended) return -1;  // a file's end stays the end, as a stream's end-of-file mark does
  if (!buffer) {
    // One byte before the window stays readable, so that the byte before the read position
    // can be looked at without a test; it is never read as input.
    unsigned char* room = static_cast<unsigned char*>(malloc(1 + kReadBufferSize + kReadSlack));
    buffer = room ? room + 1 : nullptr;
    if (!buffer) {
      ReportOutOfMemory();
      ended = true;
      return -1;
    }
    bufferOffset = ftell(file);
    if (bufferOffset < 0) bufferOffset = 0;
  } else {
    bufferOffset += readEnd - buffer;
  }
  buffer[-1] = 0;
  size_t n = fread(buffer, 1, kReadBufferSize, file);
  memset(buffer + n, 0, kReadSlack);  // the NUL after the window, and its slack
  readStart = readNext = buffer;
  readEnd = buffer + n;
  windowSlack = true;
  if (n == 0) {
    ended = true;
    return -1;
  }
  return *readNext++;
}

long LexFile::GetPosition() {
  if (!file) return 0;
  if (!buffer) return ftell(file);
  return bufferOffset + static_cast<long>(readNext - buffer);
}

// Builds prefix + n bytes; the bytes are filled by the caller.
static char* NewTextArray(const char* prefix, long n, char** body) {
  size_t plen = prefix ? strlen(prefix) : 0;
  char* out = new (std::nothrow) char[plen + static_cast<size_t>(n) + 1];
  if (!out) {
    ReportOutOfMemory();
    return nullptr;
  }
  if (plen) memcpy(out, prefix, plen);
  out[plen + n] = 0;
  *body = out + plen;
  return out;
}

char* LexFile::GetText(long leaveOut, const char* prefix) {
  if (!mark || !file) return nullptr;
  long pos = GetPosition();
  long start = mark - 1;
  long n = pos - leaveOut - start;
  if (pos < 0 || n <= 0) return nullptr;
  const long bufferLength = buffer ? static_cast<long>(readEnd - buffer) : 0;
  if (buffer && start >= bufferOffset && start + n <= bufferOffset + bufferLength) {
    char* body = nullptr;
    char* out = NewTextArray(prefix, n, &body);
    if (out) memcpy(body, buffer + (start - bufferOffset), static_cast<size_t>(n));
    return out;
  }
  // The stream stands after the buffered bytes (or where reading has to begin).
  const long streamPosition = buffer ? bufferOffset + bufferLength : pos;
  if (fseek(file, start, SEEK_SET) != 0) return nullptr;
  char* body = nullptr;
  char* out = NewTextArray(prefix, n, &body);
  bool ok = out && fread(body, 1, static_cast<size_t>(n), file) == static_cast<size_t>(n);
  fseek(file, streamPosition, SEEK_SET);
  if (!ok) {
    delete[] out;
    return nullptr;
  }
  return out;
}

LexBuf::LexBuf(QZLexer* o, const char* t, bool owns, uint32_t ln, uint16_t id)
    : LexFile(o, nullptr, nullptr), text(t), ownsText(owns && t) {
  line = ln;
  fileId = id;
  isText = true;
  ownsFile = true;
  nameIsNew = true;
  if (t) {
    readStart = readNext = reinterpret_cast<const unsigned char*>(t);
    readEnd = readNext + strlen(t);
  }
}

LexBuf::~LexBuf() {
  if (ownsText) free(const_cast<char*>(text));
}

long LexBuf::GetPosition() {
  // Before the first read and after the end: the bytes read; else the offset of the last one.
  const long consumed = Consumed();
  if (ended || consumed == 0) return consumed;
  return consumed - 1;
}

char* LexBuf::GetText(long leaveOut, const char* prefix) {
  if (!mark) return nullptr;
  long stop = GetPosition() - leaveOut;
  long start = mark - 1;
  if (stop < start) return nullptr;
  const long consumed = Consumed();
  if (stop > consumed) stop = consumed;  // never past what was read
  char* body = nullptr;
  char* out = NewTextArray(prefix, stop - start, &body);
  if (out && stop > start) memcpy(body, text + start, static_cast<size_t>(stop - start));
  return out;
}

QZLexer::QZLexer()
    : preprocessor(nullptr), inputs(nullptr), blocks(nullptr), fileNames(nullptr),
      fileKeys(nullptr), fileCount(0), wordSlots(nullptr), wordSlotCount(0), wordEntries(nullptr), wordCount(0),
      wordCapacity(0), includesAllowed(true), expansionLimit(0), expansionByteLimit(0),
      inSkipCode(false),
      nestingDepth(0) {
  InitWords();
}

QZLexer::~QZLexer() { ClearInputs(); }

void QZLexer::PutsTextDB(const char* text) { DebugPrintf("%s", text); }
void QZLexer::PutsErrDB(const char* text) { BugPrintf("%s", text); }
void QZLexer::SetErrDB(uint8_t) {}
void QZLexer::LineCountDB(uint32_t) {}
void QZLexer::IncludeSpecialFile(const char* path) {
  BugPrintf("Invalid include file: '%s'\n", path ? path : "");
}

void QZLexer::InitWords() {
  if (inputs || preprocessor || wordCount || fileCount) ClearInputs();
  errorCount = warningCount = 0;
  buildErrors = 0;
  mapMode = floatNumbers = textsDeferred = false;
  totalLines = 0;
  directiveLineMode = 0;
  textDocDepth = 0;
  skipping = false;
  curChar = -1;
  inputs = nullptr;
  TrackTopInput();
  inputDepth = 0;
  blockLength = 0;
  pendingClosings = 0;
  free(blocks);
  blocks = nullptr;
  blockCapacity = 0;
  parenDepth = 0;
  indentUnit = 0;
  lastIndent = 0;
  rememberedLine = 0;
  rememberedFileId = 0;
  fileNames = fileKeys = nullptr;
  fileCount = 0;
  wordSlots = nullptr;
  wordSlotCount = 0;
  wordEntries = nullptr;
  wordCount = wordCapacity = 0;
  expansionCount = 0;
  expansionBytes = 0;
  expansionLimitReported = false;
  inSkipCode = false;
  nestingDepth = 0;
  LoadBuiltinWords();
  preprocessor = new QZPreprocessor(this);
  ChangeDirectory(nullptr);
}

void QZLexer::Reset() {
  tokenText.Empty();
  ClearInputs();
  InitWords();
}

void QZLexer::ClearInputs() {
  for (LexFile* in = inputs; in; in = in->next)
    if (in->file) in->ownsFile = true;
  while (inputs) PopInput();
  FreeWords();
  for (uint16_t i = 0; i < fileCount; i++) {
    free(fileNames[i]);
    free(fileKeys[i]);
  }
  free(fileNames);
  free(fileKeys);
  fileNames = fileKeys = nullptr;
  fileCount = 0;
  free(blocks);
  blocks = nullptr;
  blockCapacity = 0;
  blockLength = 0;
  delete preprocessor;
  preprocessor = nullptr;
  ::operator delete(spareText);
  spareText = nullptr;
}

bool QZLexer::OpenFile(const char* path) {
  if (!path || !*path) return false;
  FILE* f = fopen(path, "rt");
  if (!f) return false;
  return PushFile(f, path, true, true);
}

bool QZLexer::OpenFileHeld(const char* path) {
  if (!path || !*path) return false;
  FILE* f = fopen(path, "rt");
  if (!f) return false;
  return PushFile(f, path, false, true);
}

// Editors may begin a UTF-8 file with a byte-order mark; it is no part of the source. Only a
// file read from its start is looked at.
static void SkipByteOrderMark(FILE* file) {
  if (ftell(file) != 0) return;
  unsigned char head[3];
  size_t n = fread(head, 1, sizeof head, file);
  if (n == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) return;
  if (fseek(file, 0, SEEK_SET) != 0) clearerr(file);
}

bool QZLexer::PushFile(FILE* file, const char* name, bool autoPop, bool ownsFile) {
  LexFile* in = new LexFile(this, file, name);
  in->autoPop = autoPop;
  in->ownsFile = ownsFile;
  in->absoluteName = AbsolutePath(name);
  if (!in->absoluteName) in->absoluteName = StrDup(name ? name : "");
  bool isNew = false;
  in->fileId = AddFileName(in->absoluteName, &isNew);
  in->nameIsNew = isNew;
  if (in->fileId == 0xFFFF) {
    delete in;
    return false;
  }
  if (autoPop && !isNew) {  // a source file is read at most once between two InitWords
    delete in;
    return true;
  }
  // A compile holds about 16 bytes for each byte of its sources: the tree of every line, the
  // compiled procs and the tables.
  ExpectMemoryForFile(fileno(file), 16);
  SkipByteOrderMark(file);
  inputDepth++;
  if (inputs) inputs->savedChar = curChar;
  in->next = inputs;
  inputs = in;
  TrackTopInput();
  char* dir = PathDirName(name);
  if (dir) {
    char* saved = CurrentDirectory();
    if (saved && ChangeDirectory(*dir ? dir : "/"))
      in->savedDirectory = saved;
    else
      free(saved);
    free(dir);
  }
  NextChar();
  return true;
}

bool QZLexer::PushBuffer(const char* text, bool autoPop, bool ownsText, uint32_t line,
                         uint16_t fileId) {
  // A popped memory input's storage is kept for the next one: texts are pushed and popped
  // for every embedded expression and block closing.
  void* room = spareText;
  spareText = nullptr;
  LexBuf* in = room ? new (room) LexBuf(this, text, ownsText, line, fileId)
                    : new LexBuf(this, text, ownsText, line, fileId);
  in->autoPop = autoPop;
  inputDepth++;
  if (inputs) inputs->savedChar = curChar;
  in->next = inputs;
  inputs = in;
  TrackTopInput();
  NextChar();
  return true;
}

bool QZLexer::PushText(const char* text) {
  return PushBuffer(text, true, false, GetLine(), GetFileId());
}
bool QZLexer::PushOwnedText(char* text) {
  return PushBuffer(text, true, true, GetLine(), GetFileId());
}
bool QZLexer::PushTextPlain(const char* text) {
  return PushBuffer(text, false, false, GetLine(), GetFileId());
}
bool QZLexer::PushPaddedText(const char* text) {
  if (!PushTextPlain(text)) return false;
  inputs->windowSlack = true;
  return true;
}
bool QZLexer::PushTextAt(const char* text, uint32_t line, uint16_t fileId) {
  return PushBuffer(text, false, false, line, fileId);
}

void QZLexer::TakeControlChar(int c) {
  LexFile* in = inputs;
  if (c == '\r') {
    NextCharSlow();
    return;
  }
  if (c == '\n') in->pendingNewline = true;
  if (c < 0) {
    if (in->autoPop && !in->mark) {
      PopInput();
      return;
    }
    c = -1;
  }
  curChar = c;
}

void QZLexer::NextCharSlow() {
  for (;;) {
    LexFile* in = inputs;
    if (!in) return;
    if (in->pendingNewline) {
      in->line++;
      totalLines++;
      in->pendingNewline = false;
      if (totalLines >= gQZLastReportedLines + 100) {
        gQZLastReportedLines = totalLines;
        LineCountDB(totalLines);
      } else if (totalLines < gQZLastReportedLines) {
        gQZLastReportedLines = 0;
      }
    }
    int c = in->Getc();
    if (c == '\r') continue;
    TakeControlChar(c);
    return;
  }
}

void QZLexer::PopInput() {
  LexFile* in = inputs;
  if (!in) return;
  if (in->savedDirectory) ChangeDirectory(in->savedDirectory);
  rememberedFileId = in->fileId;
  rememberedLine = in->line;
  inputs = in->next;
  TrackTopInput();
  if (in->isText && !spareText) {
    static_cast<LexBuf*>(in)->LexBuf::~LexBuf();  // a text input is a LexBuf: no virtual call
    spareText = in;
  } else {
    delete in;
  }
  curChar = inputs ? inputs->savedChar : -1;
  inputDepth--;
}

void QZLexer::PopInputsTo(const char* text) {
  while (inputs) {
    bool last = inputs->isText && static_cast<LexBuf*>(inputs)->text == text;
    PopInput();
    if (last) return;
  }
}

void QZLexer::PopInputsToFile(const char* name) {
  while (inputs) {
    bool last = inputs->file && inputs->callerName == name;
    PopInput();
    if (last) return;
  }
}

LexFile* QZLexer::TopMarked() const {
  for (LexFile* in = inputs; in; in = in->next)
    if (in->mark) return in;
  return nullptr;
}

void QZLexer::PopFinishedInput() {
  LexFile* in = TopMarked();
  if (!in) return;
  in->mark = 0;
  if (curChar == -1 && in->ownsFile) PopInput();
}

bool QZLexer::InMainFile() const {
  int files = 0;
  for (LexFile* in = inputs; in; in = in->next)
    if (in->file) files++;
  return files == 1;
}

// ---- Positions and file names ----


void QZLexer::SetLine(uint32_t line) {
  if (inputs)
    inputs->line = line;
  else
    rememberedLine = line;
}

long QZLexer::GetPosition() const { return inputs ? inputs->GetPosition() : 0; }

long QZLexer::GetPositionIn(const char* text) const {
  for (LexFile* in = inputs; in; in = in->next) {
    if (!in->isText) continue;
    LexBuf* buf = static_cast<LexBuf*>(in);
    if (buf->text == text) return buf->GetPosition();
  }
  return -1;
}

uint16_t QZLexer::AddFileName(const char* absoluteName, bool* isNew) {
  *isNew = false;
  if (!absoluteName) absoluteName = "";
  // A name RealPath cannot resolve (too long, no current directory) is its own key.
  const char* real = RealPath(absoluteName);
  char* key = StrDup(real ? real : absoluteName);
  if (!key) {
    ReportOutOfMemory();
    return 0xFFFF;
  }
  for (uint16_t i = 0; i < fileCount; i++) {
    if (strcmp(fileKeys[i], key) == 0) {
      free(key);
      return i;
    }
  }
  // 0xFFFF marks built-in definitions elsewhere, so the last usable id is 0xFFFE.
  if (fileCount >= 0xFFFF) {
    free(key);
    Error("too many source files (at most %u)", 0xFFFFu);
    return 0xFFFF;
  }
  char* name = StrDup(absoluteName);
  void* n = realloc(fileNames, (fileCount + 1u) * sizeof(char*));
  if (n) fileNames = static_cast<char**>(n);
  void* k = n ? realloc(fileKeys, (fileCount + 1u) * sizeof(char*)) : nullptr;
  if (k) fileKeys = static_cast<char**>(k);
  if (!name || !n || !k) {
    free(name);
    free(key);
    ReportOutOfMemory();
    return 0xFFFF;
  }
  fileNames[fileCount] = name;
  fileKeys[fileCount] = key;
  *isNew = true;
  return fileCount++;
}

uint16_t QZLexer::FindFileId(const char* key) const {
  for (uint16_t i = 0; i < fileCount; i++)
    if (StrCmpNull(fileKeys[i], key) == 0) return i;
  return 0xFFFF;
}

const char* QZLexer::GetFileName() const {
  uint16_t id = GetFileId();
  return id < fileCount ? fileNames[id] : "";
}

const char* QZLexer::GetFileNameById(uint16_t id) const {
  return id < fileCount ? RelativePath(fileNames[id]) : "";
}

const char* QZLexer::GetSourceName() const { return GetFileNameById(GetFileId()); }

const char* QZLexer::GetFileBaseName(uint16_t id) const {
  return id < fileCount ? PathFileName(fileNames[id]) : "";
}

const char* QZLexer::RelativePath(const char* path) const {
  if (!path) return "";
  const char* project = nullptr;
  for (LexFile* in = inputs; in; in = in->next)
    if (in->savedDirectory) project = in->savedDirectory;  // the lowest one wins
  if (!project) {
    free(gProjectDirectory);
    gProjectDirectory = CurrentDirectory();
    project = gProjectDirectory;
  }
  if (!project || !*project) return path;
  size_t n = strlen(project);
  if (strncmp(path, project, n) != 0) return path;
  // Only a whole directory matches: "/a/b" is not the project directory of "/a/bc/x".
  const char* rest = path + n;
  if (*rest == '/')
    return rest + 1;
  if (*rest == 0 || project[n - 1] == '/') return rest;
  return path;
}

// ---- Text marks ----

void QZLexer::MarkText() {
  if (inputs) inputs->mark = inputs->GetPosition() + 1;
}

long QZLexer::GetMarkPosition() const {
  LexFile* in = TopMarked();
  return in ? in->GetPosition() + 1 : 0;
}

char* QZLexer::GetTextSinceMark(long end, const char* prefix) {
  LexFile* in = TopMarked();
  if (!in) return nullptr;
  long leaveOut = 0;
  if (end) {
    leaveOut = in->GetPosition() + 1 - end;
    if (leaveOut < 0) leaveOut = 0;  // an end past the current position captures up to it
  }
  return in->GetText(leaveOut, prefix);
}

// ---- Modes ----

bool QZLexer::SetMapMode(bool on) {
  bool old = mapMode;
  mapMode = on;
  return old;
}

bool QZLexer::SetTextReading(bool read) {
  bool old = !textsDeferred;
  textsDeferred = !read;
  return old;
}

bool QZLexer::SetIncludesAllowed(bool allowed) {
  bool old = includesAllowed;
  includesAllowed = allowed;
  return old;
}

void QZLexer::SetExpansionLimit(uint32_t count, uint64_t bytes) {
  expansionLimit = count;
  expansionByteLimit = bytes;
}

// ---- Errors and preprocessor queries ----

void QZLexer::Error(const char* format, ...) {
  StringEditor e;
  e.Format("%s:%lu:error: ", GetSourceName(), static_cast<unsigned long>(GetLine()));
  va_list ap;
  va_start(ap, format);
  e.FormatV(format, ap);
  va_end(ap);
  e.PutByte('\n');
  const char* text = e.Terminate();
  PutsErrDB(text ? text : "");
  SetErrDB(1);
  errorCount++;
  CountBuildError();
}

void QZLexer::CountBuildError() {
  if (errorLimit <= 0 || ++buildErrors < errorLimit) return;
  if (buildErrors == errorLimit) {
    StringEditor e;
    e.Format("%s:%lu: too many errors (%d), the build stops here.\n", GetSourceName(),
             static_cast<unsigned long>(GetLine()), static_cast<int>(errorLimit));
    const char* text = e.Terminate();
    PutsErrDB(text ? text : "");
  }
  // Every input reads as ended from here on (again after each later error, in case a scanner
  // put back a window it held).
  for (LexFile* in = inputs; in; in = in->next) {
    in->readNext = in->readEnd;
    in->ended = true;
    in->savedChar = -1;
  }
  curChar = -1;
}

const char* QZLexer::GetDefineValue(uint16_t id, int n) {
  return preprocessor ? preprocessor->FindMacroText(id, n) : nullptr;
}

bool QZLexer::IsDefined(uint16_t id) { return preprocessor && preprocessor->IsDefined(id); }

// ---- Block stack ----

void QZLexer::PushBlockSlow(char kind) {
  if (blockLength < 0) {  // pushes after an unmatched '}' only climb back towards 0
    blockLength++;
    return;
  }
  if (blockLength >= 0x7FFF) {
    Error("too many nested blocks (at most %d)", 0x7FFF);
    return;
  }
  if (blockLength >= blockCapacity) {
    void* p = realloc(blocks, static_cast<size_t>(blockLength) + 1);
    if (!p) {
      ReportOutOfMemory();
      return;
    }
    blocks = static_cast<char*>(p);
    blockCapacity = static_cast<uint16_t>(blockLength + 1);
  }
  blocks[blockLength++] = kind;
}


// ---- Saved block structure ----

QZLexerBlockState::~QZLexerBlockState() { FreeBlocks(); }

void QZLexerBlockState::FreeBlocks() {
  if (blocks != inlineBlocks) free(blocks);
  blocks = nullptr;
}

void QZLexerBlockState::Save(QZLexer* lx, bool plainEnd) {
  Restore();
  lexer = lx;
  blockLength = lx->blockLength;
  pendingClosings = lx->pendingClosings;
  parenDepth = lx->parenDepth;
  indentUnit = lx->indentUnit;
  lastIndent = lx->lastIndent;
  textDocDepth = lx->textDocDepth;
  directiveLineMode = lx->directiveLineMode;
  FreeBlocks();
  if (blockLength > 0 && lx->blocks) {
    blocks = blockLength <= kInlineBlocks
                 ? inlineBlocks
                 : static_cast<char*>(malloc(static_cast<size_t>(blockLength)));
    if (blocks)
      memcpy(blocks, lx->blocks, static_cast<size_t>(blockLength));
    else
      ReportOutOfMemory();
  }
  if (plainEnd && lx->directiveLineMode < 0xFF) lx->directiveLineMode++;
}

void QZLexerBlockState::Restore() {
  QZLexer* lx = lexer;
  if (!lx) return;
  lexer = nullptr;
  lx->pendingClosings = pendingClosings;
  lx->parenDepth = parenDepth;
  lx->indentUnit = indentUnit;
  lx->lastIndent = lastIndent;
  lx->textDocDepth = textDocDepth;
  lx->directiveLineMode = directiveLineMode;
  lx->blockLength = blockLength;
  if (blocks) {
    // The table may have been freed or replaced meanwhile (a reset); it gets room again.
    if (lx->blockCapacity < blockLength || !lx->blocks) {
      void* p = realloc(lx->blocks, static_cast<size_t>(blockLength));
      if (p) {
        lx->blocks = static_cast<char*>(p);
        lx->blockCapacity = static_cast<uint16_t>(blockLength);
      } else {
        ReportOutOfMemory();
        lx->blockLength = 0;
      }
    }
    if (lx->blockLength > 0) memcpy(lx->blocks, blocks, static_cast<size_t>(blockLength));
    FreeBlocks();
  } else if (blockLength > 0 && !lx->blocks) {
    lx->blockLength = 0;
  }
}
