// The QZ lexer: the character and token source of everything that reads QZ-like text. The
// compiler, the script-file parser, QZS and the savefile text reader each derive their own
// QZLexer and route its output through the virtual hooks. All reading goes through one stack of
// inputs (files and memory texts); includes, macro replacements, re-read embedded expressions and
// spliced text are all pushes onto it. A lexer holds no global compiler state, so several can live
// at once and one can be reused with Reset. The tokeniser is in qztokens.cpp, texts and raw
// readers in qzstrings.cpp, the word table in words.cpp, the preprocessor in qzpp.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libvorn/builder/words.h"
#include "libvorn/utils/streditor.h"

class QZLexer;
class QZPreprocessor;
struct QZWordEntry;

// Errors after which a world build stops reading its sources (the builder's error limit).
constexpr int32_t kQZErrorLimit = 100;

// One token, passed by value. `text` usually points into the lexer's token text and is valid only
// until the next token is scanned; when `owned` is set it was malloc'ed for this token and whoever
// holds the token frees it (Free). Never copy an owned token bitwise and free both copies.
struct QZToken {
  int32_t kind;    // QZTokenKind
  int32_t value;   // word id for wrdsy, text length for texts and numbers, 10 / 59 for kEnd
  bool owned;
  char* text;

  // Copies kind and value; a text is duplicated (strdup) and dst owns the copy. A text dst owned
  // before is freed first.
  static void Assign(QZToken* dst, const QZToken* src);
  // Frees an owned text and leaves the token with no text.
  void Free() {
    if (owned) free(text);
    owned = false;
    text = nullptr;
  }
};

inline QZToken MakeQZToken(int kind, int32_t value = 0, char* text = nullptr) {
  return QZToken{kind, value, false, text};
}

// A token as the scanner gives it (never owned), small enough to come back in two registers:
// the kind in the low half of the first, the value in the high half.
struct QZTokenParts {
  uint64_t kindAndValue;
  char* text;
  static QZTokenParts Of(int kind, int32_t value, char* text) {
    return QZTokenParts{static_cast<uint32_t>(kind) | static_cast<uint64_t>(static_cast<uint32_t>(value)) << 32, text};
  }
  int32_t Kind() const { return static_cast<int32_t>(static_cast<uint32_t>(kindAndValue)); }
  int32_t Value() const { return static_cast<int32_t>(static_cast<uint32_t>(kindAndValue >> 32)); }
};

// An input read from a C FILE; the base of every input. Fields in the order readers rely on.
// Bytes come from a window [readNext, readEnd) that can be read directly: a file's read buffer or a
// memory text. A byte after the window's end is always readable and is no word character (the
// text's NUL, or a NUL kept after the buffer), so a run scanner may stop on it.
class LexFile {
public:
  LexFile(QZLexer* owner, FILE* file, const char* callerName);
  // Frees the names, the read buffer and the saved directory; closes the file when it is owned.
  virtual ~LexFile();
  LexFile(const LexFile&) = delete;
  LexFile& operator=(const LexFile&) = delete;

  // The next byte 0-255, or -1 at the end (a file's next byte, or a memory text's).
  [[gnu::always_inline]] int Getc() {
    if (readNext < readEnd) return *readNext++;
    return Underflow();
  }
  // Offset just after the current character (as ftell would tell); for a memory text, the
  // offset of it.
  virtual long GetPosition();
  // The text from the mark up to the position minus leaveOut, after prefix (null: none), as a
  // new[]'d array the caller delete[]s; null without a mark, for a reversed range or when the
  // file cannot be re-read.
  virtual char* GetText(long leaveOut, const char* prefix);

  QZLexer* owner;
  FILE* file;              // null for a memory input
  char* absoluteName;      // owned; AbsolutePath of the caller's name; null for memory inputs
  const char* callerName;  // not owned and never read after the push: identity for PopInputsToFile
  uint16_t fileId;
  char* savedDirectory;    // owned; the directory before this file's was entered, or null
  uint32_t line;
  int savedChar;           // the lexer's current character when an input was pushed above this one
  LexFile* next;           // the input below
  bool autoPop;
  bool ownsFile;
  bool pendingNewline;     // the last byte read was '\n'; the line advances at the next read
  bool nameIsNew;
  long mark;               // 0, or GetPosition() + 1 at MarkText
  bool isText = false;     // a LexBuf
  bool ended = false;      // a read found the end (a memory text's NUL, a file's end or error)
  bool windowSlack = false;  // 8 bytes past every byte of the window and the one before it are
                             // readable (a file's buffer)
  const unsigned char* readStart = nullptr;  // where the window began
  const unsigned char* readNext = nullptr;  // the window of bytes still to read
  const unsigned char* readEnd = nullptr;

protected:
  // Getc past the window: refills a file's buffer; -1 at the end.
  int Underflow();

private:
  unsigned char* buffer = nullptr;  // a file's read buffer (kReadBufferSize bytes and a NUL), one
                                    // byte into its allocation
  long bufferOffset = 0;            // the file offset of buffer[0]
};

// An input read in place from a NUL-terminated memory text (never copied).
class LexBuf : public LexFile {
public:
  LexBuf(QZLexer* owner, const char* text, bool ownsText, uint32_t line, uint16_t fileId);
  ~LexBuf() override;  // frees the text when owned
  long GetPosition() override;
  char* GetText(long leaveOut, const char* prefix) override;
  // Bytes read so far.
  long Consumed() const { return text ? static_cast<long>(readNext - reinterpret_cast<const unsigned char*>(text)) : 0; }

  const char* text;
  bool ownsText;
};

class QZLexer {
public:
  QZLexer();
  // Pops (and closes) every input, restoring the directory that was current before the first
  // file was opened, and frees every table.
  virtual ~QZLexer();
  QZLexer(const QZLexer&) = delete;
  QZLexer& operator=(const QZLexer&) = delete;

  // ---- Host hooks: subclasses route these to their owner ----
  virtual void PutsTextDB(const char* text);        // default: DebugPrintf("%s")
  virtual void PutsErrDB(const char* text);         // default: BugPrintf("%s")
  virtual void SetErrDB(uint8_t flag);              // default: nothing
  virtual void LineCountDB(uint32_t lines);         // default: nothing; called every 100 lines
  virtual void IncludeSpecialFile(const char* path);  // default: "Invalid include file" report

  // ---- Life cycle ----
  // Clears every count and mode, loads the built-in words, builds a new preprocessor.
  void InitWords();
  // ClearInputs, then InitWords: every word, file id, macro and open conditional is forgotten.
  void Reset();
  // Pops and closes every input; frees the word, file and block tables and the preprocessor.
  void ClearInputs();

  // ---- Inputs ----
  // Opens and pushes a source file (auto-pop). False for a null/empty path or when it cannot be
  // opened (the lexer is unchanged; the caller reports), and when the file table is full. True
  // also when the file was already read since InitWords: then nothing is pushed.
  bool OpenFile(const char* path);
  // Opens and pushes a file that is read again every time and not popped at its end; the caller
  // pops it with PopInputsToFile.
  bool OpenFileHeld(const char* path);
  // Pushes an open FILE. name is kept only as an identity for PopInputsToFile. False (the FILE
  // closed when owned) only when the file table is full.
  bool PushFile(FILE* file, const char* name, bool autoPop, bool ownsFile);
  // Pushes a memory text read in place; it must stay unchanged while it is read. With ownsText it
  // is freed when popped. Always true.
  bool PushBuffer(const char* text, bool autoPop, bool ownsText, uint32_t line, uint16_t fileId);
  bool PushText(const char* text);           // auto-pop, not owned, line/file of the current input
  bool PushOwnedText(char* text);            // auto-pop, owned (malloc'ed), line/file as above
  bool PushTextPlain(const char* text);      // not auto-pop, not owned
  // As PushTextPlain for a text that is read as a file's buffer is, by the window scanners: it
  // has one readable byte before it and 16 zero bytes from its NUL on.
  bool PushPaddedText(const char* text);
  bool PushTextAt(const char* text, uint32_t line, uint16_t fileId);  // not auto-pop, not owned
  // Advances the current character; '\r' is never delivered. Inline for the plain byte in the
  // middle of a line; line ends, '\r', the end of an input and control bytes take NextCharSlow.
  inline void NextChar();
  // Pops inputs until the memory input reading exactly this text pointer was popped (or none left).
  void PopInputsTo(const char* text);
  // Pops inputs until the file input pushed with exactly this name pointer was popped.
  void PopInputsToFile(const char* name);
  // Clears the topmost mark; when the current character is -1, also pops the top input.
  void PopFinishedInput();
  // Exactly one file input is open (memory inputs do not count).
  bool InMainFile() const;

  // ---- Positions and file names ----
  uint16_t GetFileId() const { return *fileIdSource; }
  uint32_t GetLine() const { return *lineSource; }
  void SetLine(uint32_t line);
  long GetPosition() const;
  // The position (as GetPosition) of the memory input that reads exactly this text pointer, or -1
  // when no such input is on the stack. Tells where the re-read of a pushed text stopped, also
  // while a macro replacement is pushed above it.
  long GetPositionIn(const char* text) const;
  // The file id of an absolute name, added when new (*isNew). 0xFFFF when the table is full.
  uint16_t AddFileName(const char* absoluteName, bool* isNew);
  // The first id whose key (RealPath of the name) equals key, else 0xFFFF.
  uint16_t FindFileId(const char* key) const;
  const char* GetFileName() const;                // absolute name of the current file, or ""
  const char* GetFileNameById(uint16_t id) const; // relative to the project directory, or ""
  const char* GetSourceName() const;              // GetFileNameById of the current file
  const char* GetFileBaseName(uint16_t id) const; // the name after the last '/', or ""
  // The path with the project directory and one '/' stripped, else the path itself. The project
  // directory text is process-wide and valid until the next call.
  const char* RelativePath(const char* path) const;

  // ---- Text marks ----
  void MarkText();
  long GetMarkPosition() const;
  // The marked text up to the current position or up to end (nonzero), after prefix; a new[]'d
  // array the caller delete[]s. Null without a mark, for a reversed range or a failed re-read.
  char* GetTextSinceMark(long end, const char* prefix);

  // ---- Modes and settings ----
  bool SetMapMode(bool on);               // answers the previous setting
  bool AllowFloats(bool on = true) {      // answers the previous setting
    bool old = floatNumbers;
    floatNumbers = on;
    return old;
  }
  bool SetTextReading(bool read);         // false defers text bodies; answers the previous setting
  // Whether #include may open files (on by default). Text that comes from players at run time
  // turns it off; an include then reports "unable to open" and reads nothing.
  bool SetIncludesAllowed(bool allowed);
  // Macro replacements allowed since InitWords: their number and their total text length (0: no
  // limit). Past either, words stay words and one error is reported. Off by default; readers of
  // text from outside set them.
  void SetExpansionLimit(uint32_t count, uint64_t bytes = 0);

  // ---- Errors ----
  // "%s:%lu:error: " with the source name and line, the message and "\n" to PutsErrDB; then
  // SetErrDB(1) and one more error. Source text goes in as a "%s" argument, never as the format.
  void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Counts one error (the lexer's, the preprocessor's or the parser's). With an error limit set,
  // the error that reaches it says once that the build stops and ends every input, so that the
  // parse finishes with what it has read instead of reporting a damaged source byte by byte.
  void CountBuildError();

  // ---- Preprocessor queries ----
  const char* GetDefineValue(uint16_t id, int n);  // body of the n-th newest definition, or null
  bool IsDefined(uint16_t id);

  // ---- Words (words.cpp) ----
  // The id of the word, added when new. 0 (with an error) when the table is full or the word is
  // longer than 65535 characters.
  uint16_t AddWord(const char* text);
  // The same for the len bytes at text (no NUL among them). The 8 bytes at every multiple of 8
  // below len must be readable: the scanner passes words in its input window or token text.
  uint16_t AddWordBytes(const char* text, uint32_t len);
  // The word's text, or null for 0 or an id past the table.
  const char* GetWord(uint16_t id) const;
  static int MatchingBracket(int kind);

  // ---- Tokens ----
  // Frees dst's owned text, copies kind and value and points dst at a copy of src's text in the
  // token text (not owned).
  void CopyToken(QZToken* dst, const QZToken* src);
  // A readable form of the token for messages; never null. Valid until the next call from any
  // lexer (one process-wide buffer).
  const char* GetTokStr(const QZToken& token) const;

  // ---- Tokeniser (qztokens.cpp) ----
  QZToken GetToken();
  QZToken GetTokenWithBlanks();
  QZToken ScanToken();
  // The same tokens as parts, for a caller that keeps its token in place.
  QZTokenParts GetTokenParts();
  QZTokenParts GetTokenWithBlanksParts();
  QZTokenParts ScanTokenParts();
  // GetToken, GetTokenWithBlanks and ScanToken written over *dst; an owned text dst held is
  // freed after the token was read.
  void GetTokenInto(QZToken* dst) { PutToken(dst, GetTokenParts()); }
  void GetTokenWithBlanksInto(QZToken* dst) { PutToken(dst, GetTokenWithBlanksParts()); }
  void ScanTokenInto(QZToken* dst) { PutToken(dst, ScanTokenParts()); }
  static void PutToken(QZToken* dst, QZTokenParts parts) {
    if (dst->owned) {
      free(dst->text);
      dst->owned = false;
    }
    // kind and value at once: they lie as in kindAndValue.
    static_assert(offsetof(QZToken, kind) == 0 && offsetof(QZToken, value) == 4);
    memcpy(dst, &parts.kindAndValue, sizeof parts.kindAndValue);
    dst->text = parts.text;
  }
  QZToken ScanNewline();
  void SkipComment();
  // After a '/' (the current byte): false when it opens a comment, which is skipped; else true
  // with the division operator in *token.
  bool ScanSlash(QZToken* token);
  QZToken ScanWord(bool escaped);
  // The word token of a scanned word whose text is in the token text, or kMacroPushed when a
  // macro replaced it.
  QZToken FinishWord(uint16_t id, char* text);
  QZToken ScanInteger(int sign);
  QZToken ScanNumber(int sign);
  // Set *error to 1 on a bad number (left alone otherwise; null: not written).
  static double ParseNumber(const char* text, int* error = nullptr);
  static double ParseInteger(const char* text, int* error = nullptr) {
    // A short plain decimal number ("0", or up to 9 digits without a leading 0) inline; the
    // same value ParseIntegerText gives.
    if (text) {
      const char* p = text + (text[0] == '-');
      if (*p >= '0' && *p <= '9') {
        if (*p == '0') {
          if (!p[1]) return 0;
        } else {
          int32_t v = 0;
          int digits = 0;
          while (*p >= '0' && *p <= '9' && digits < 9) {
            v = v * 10 + (*p++ - '0');
            digits++;
          }
          if (!*p) return static_cast<double>(text[0] == '-' ? -v : v);
        }
      }
    }
    return ParseIntegerText(text, error);
  }
  static double ParseIntegerText(const char* text, int* error);

  // ---- Texts and raw readers (qzstrings.cpp) ----
  QZToken ReadText(StringEditor* buffer);
  QZToken ReadFileName(StringEditor* buffer);
  int ReadTextChar();
  QZToken ReadTagBlock();
  void ReadDirective(StringEditor* buffer);
  void SkipCode();
  void StopSkipping();
  // Fills args with malloc'ed texts the caller frees; *count is -1 when no '(' follows.
  void ScanMacroArguments(char** args, int16_t* count, uint16_t maximum);

  // ---- State (fields in the order of the lexer's data model) ----
  uint8_t directiveLineMode;
  QZPreprocessor* preprocessor;
  bool mapMode;
  bool floatNumbers;
  bool textsDeferred;
  uint32_t totalLines;
  bool skipping;
  int curChar;              // 0-255, or -1 at the end of all input
  int32_t errorCount;
  int32_t warningCount;
  LexFile* inputs;          // the top input, null when none
  int32_t inputDepth;
  int16_t blockLength;      // may go negative after a '}' with nothing open
  uint16_t pendingClosings;
  char* blocks;             // '{' for a brace block, ' ' for an indentation block
  uint16_t blockCapacity;
  int16_t parenDepth;
  uint16_t indentUnit;
  uint32_t rememberedLine;
  uint16_t rememberedFileId;
  // Where GetLine and GetFileId read: the top input's line and file id, or the remembered ones
  // without input. Set wherever `inputs` changes (TrackTopInput).
  const uint32_t* lineSource = &rememberedLine;
  const uint16_t* fileIdSource = &rememberedFileId;
  StringEditor tokenText;
  char** fileNames;
  char** fileKeys;
  uint16_t fileCount;
  uint32_t* wordSlots;       // open-addressed index of the words by text: word id, 0 when free
  uint32_t wordSlotCount;    // a power of two (at most half the slots used), or 0
  QZWordEntry** wordEntries;
  uint16_t wordCount;
  uint16_t wordCapacity;
  // The entries live in chunks freed with the table: the newest chunk (its first 8 bytes link
  // the one before) and the bytes left at its end.
  char* wordChunk = nullptr;
  uint32_t wordChunkLeft = 0;
  uint8_t textDocDepth;
  uint16_t lastIndent;
  // Added settings and guards.
  bool includesAllowed;
  uint32_t expansionLimit;
  uint64_t expansionByteLimit;
  uint32_t expansionCount;
  uint64_t expansionBytes;
  bool expansionLimitReported;
  bool inSkipCode;          // SkipCode is running: starting to skip only sets the flag
  uint16_t nestingDepth;    // nested directive and repeat-count scans (bounded)
  void* spareText = nullptr;  // the storage of the last popped memory input, for the next push
  int32_t errorLimit = 0;      // errors after which every input ends; 0 for none
  int32_t buildErrors = 0;     // errors counted towards it since InitWords

  // Pushes one block entry ('{' or ' '); refused with an error at 32767 open blocks.
  void PushBlock(char kind) {
    if (blockLength >= 0 && blockLength < blockCapacity)
      blocks[blockLength++] = kind;
    else
      PushBlockSlow(kind);
  }
  void PushBlockSlow(char kind);
  // Pops one block entry: the entry, or 0 when nothing was open (the length then goes negative).
  char PopBlock() {
    if (blockLength > 0) return blocks[--blockLength];
    if (blockLength > -0x7FFF) blockLength--;
    return 0;
  }

private:
  QZToken ScanTokenHere();
  QZToken GetTokenFull();
  QZTokenParts GetTokenSlow();
  QZTokenParts ScanTokenSlow();
  // The usual tokens taken straight from a file's read window (qztokens.cpp), from the byte q
  // of the current character on; anything else goes on to the full scanner from the character
  // reached. kMode 0 reads as GetToken, 1 as ScanToken. Every way out is a return or a tail
  // call, so that the usual token costs no stack frame.
  template <int kMode>
  QZTokenParts WindowToken(const unsigned char* q);
  template <int kMode>
  QZTokenParts WindowWord(const unsigned char* q);
  template <int kMode>
  QZTokenParts WindowWordEdge(const unsigned char* q);
  template <int kMode>
  QZTokenParts WindowNewline(const unsigned char* q);
  template <int kMode>
  QZTokenParts WindowText(const unsigned char* q);
  template <int kMode>
  QZTokenParts WindowNumber(const unsigned char* q);
  // The rest of a window line end that closes more than one block: the lexer moved to the byte
  // r, a '}' pushed for each of the more further blocks, the first closing given.
  QZTokenParts WindowCloseMore(const unsigned char* r, int more);
  QZTokenParts ScanWindowFrom(const unsigned char* q);
  uint32_t FindShortWord(uint32_t n, uint64_t u0, uint64_t u1) const;
  // The byte at p of the top input's window becomes the current character, as NextChar would
  // have read it; p may be the window's end.
  void ResumeAt(LexFile* in, const unsigned char* p);
  // ResumeAt(inputs, p), then the token given.
  QZTokenParts TokenAfterResume(int kind, int32_t value, char* text, const unsigned char* p);
  // The full scanner from the byte q of the top input's window (ResumeAt first when the lexer
  // is not there yet): GetToken's (mode 0) or ScanToken's (mode 1).
  QZTokenParts SlowTokenAt(int mode, const unsigned char* q);
  void NextCharSlow();
  // The rest of NextChar for a byte c below 14 (or -1) just read from the top input.
  void TakeControlChar(int c);
  void ReportExpansionLimit();
  void PopInput();
  void TrackTopInput() {
    lineSource = inputs ? &inputs->line : &rememberedLine;
    fileIdSource = inputs ? &inputs->fileId : &rememberedFileId;
  }
  void LoadBuiltinWords();
  // Room for a word entry of size bytes (a multiple of 8) from the chunks; null without memory.
  QZWordEntry* NewWordEntry(size_t size);
  void FreeWords();
  LexFile* TopMarked() const;
};

[[gnu::always_inline]] inline void QZLexer::NextChar() {
  LexFile* in = inputs;
  if (in && !in->pendingNewline) {
    int c = in->Getc();
    if (c > '\r') {
      curChar = c;
      return;
    }
    if (c == '\n') {  // the line advances at the next read
      in->pendingNewline = true;
      curChar = c;
      return;
    }
    TakeControlChar(c);
    return;
  }
  NextCharSlow();
}

// The lexer's block and bracket structure (open blocks, pending closings, parenthesis depth,
// indentation unit and last indentation, text-document depth), saved around the re-read of a text
// pushed into the middle of a source: an embedded expression, a path text, a symbol file, an alias
// template. Brackets, indentation or an early end in the pushed text then never open or close the
// blocks of the source around it. With plainEnd, the end of the pushed input also reads as a plain
// end of input (directive-line mode) until Restore. Restore puts everything back once; a state
// that was never saved restores nothing.
class QZLexerBlockState {
public:
  QZLexerBlockState() = default;
  ~QZLexerBlockState();   // frees the saved copy; restores nothing
  QZLexerBlockState(const QZLexerBlockState&) = delete;
  QZLexerBlockState& operator=(const QZLexerBlockState&) = delete;

  void Save(QZLexer* lexer, bool plainEnd = false);
  void Restore();
  bool Active() const { return lexer != nullptr; }

private:
  QZLexer* lexer = nullptr;
  int16_t blockLength = 0;
  uint16_t pendingClosings = 0;
  int16_t parenDepth = 0;
  uint16_t indentUnit = 0;
  uint16_t lastIndent = 0;
  uint8_t textDocDepth = 0;
  uint8_t directiveLineMode = 0;
  char* blocks = nullptr;   // copy of the open block entries (inlineBlocks or malloc'ed), or none
  static constexpr int kInlineBlocks = 32;
  char inlineBlocks[kInlineBlocks];   // room for a shallow structure: no allocation
  void FreeBlocks();
};

// The low 16 bits of a number read with ParseInteger or ParseNumber, as the readers of ids and
// coordinates keep it: the value saturated to 64 bits first, so that no input is undefined
// behaviour (NaN gives 0). The same result as a plain cast for every value in range.
uint16_t Low16Bits(double value);

// Tests only: forgets the process-wide line-count report mark, GetTokStr buffer and project
// directory text.
void ResetLexerProcessState();
