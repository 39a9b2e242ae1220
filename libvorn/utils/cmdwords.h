// The one grammar of typed command texts: where a token ends (quoted strings nest, backslashes
// escape), how a word is written so that it reads back as one token, and how typed text is matched
// against the names of verbs, objects and macros. The server's verb arguments and telnet answers
// and the client's command line, completion and macros all go through here.
#pragma once

#include <cstdint>

// ---- Tokens ------------------------------------------------------------------------------------
// A quoted token starts with '"' or '\''; the same quote mark followed by white space or the end
// closes one level, followed by anything else opens one more. An unquoted token runs to the first
// space, tab, line feed or carriage return. A backslash takes the next byte into the token; one
// that is the last byte of the text ends the token there (with the text). Results point into the
// given text; null gives null.

// The end of the first token: its ending white space, the byte after its closing quote, or the NUL.
const char* TokenEnd(const char* text);
// As TokenEnd; *complete (when given) receives whether the token is finished: ended by white space,
// or its last quote level closed. An unquoted token that runs to the end is not (more may follow).
const char* ScanToken(const char* text, bool* complete);
bool IsWordComplete(const char* text);       // false for null
// malloc'ed copy of the first token as written (quotes and backslashes kept); null for null text
// or short memory.
char* CopyFirstWord(const char* text);
// The start of the second token (past the first and the white space after it), or the end.
const char* NextWord(const char* text);
// malloc'ed: a quoted first token without its quotes and backslash escapes (text after the closing
// quote dropped); any other text copied unchanged. Null for null text or short memory.
char* UnquoteWord(const char* text);
// The ordinal N of a first word written name.N (N a C integer literal followed by a space or the
// end; escaped dots are skipped); 0 when there is none or the text starts with a quote. Values
// beyond the int range saturate.
int ParseDotIndex(const char* text);

// ---- Growable 16-bit buffers -------------------------------------------------------------------
// The caller keeps (buffer, capacity, length): a malloc'ed NUL-terminated text, its allocated size
// and its length, both 16-bit. A text whose length would pass 65534 bytes, or memory running
// short, reports "Out of memory!" as a BUG line and appends nothing: the buffer keeps its old text.

void GrowBufAppend(char** buffer, uint16_t* capacity, uint16_t* length, const char* text);
void GrowBufAppendBytes(char** buffer, uint16_t* capacity, uint16_t* length, const char* data,
                        uint16_t n);
// Inserts text at *position of the buffer's NUL-terminated text (its length is taken with strlen;
// the caller's length is not changed) and advances *position past it. Returns the inserted length,
// 0 when nothing was inserted (also for a position past the end).
uint16_t GrowBufInsert(char** buffer, uint16_t* capacity, uint16_t* position, const char* text);

// Appends word escaped so that it reads back as one unquoted token: a space becomes '-', tab,
// line feed and carriage return become \t \n \r, quote marks and backslashes get a backslash, and
// a '.' that would read as an ordinal is escaped. When the escaped word does not fit nothing of it
// is appended. A null word appends nothing.
void AppendCommandWord(char** buffer, uint16_t* capacity, uint16_t* length, const char* word);
// As AppendCommandWord, but a word that starts with a quote mark is appended unchanged, and
// backslash sequences already in the word are kept as they are.
void AppendCommandWordRaw(char** buffer, uint16_t* capacity, uint16_t* length, const char* word);
// AppendCommandWord into one process-wide buffer, restarted on every call; the result is valid
// until the next call ("" when it could not be built).
const char* EscapeCommandWord(const char* word);
// Frees the buffer of EscapeCommandWord (tests and leak checks).
void ResetEscapeCommandWordBuffer();

// ---- Matching typed text against names ---------------------------------------------------------
// Case-insensitive, word by word: '-' in the typed text stands for a space, a trailing ".N" picks
// the N-th match and is not matched itself, a backslash names the next byte exactly (\n \r \t for
// line feed, carriage return, tab), extra typed words after a name's end are ignored, and the
// text-macro codes (0xFF and a code byte) inside names are skipped. A typed segment longer than
// 65535 bytes never matches.

// The position in name where the match ended, null when it fails or either is null.
const char* MatchCommandPattern(const char* typed, const char* name);
// The match consumes all of name. An empty typed text matches only an empty name.
bool MatchWholeCommandPattern(const char* typed, const char* name);
// The searches below try each word start of name (the first byte, then every NextWord). A null or
// empty name finds nothing.
// The first word start where the match succeeds, else null; *matchEnd (when given) receives the
// match's end, or null.
const char* FindCommandPatternStart(const char* typed, const char* name, const char** matchEnd);
// The end of the match at the first word start where it succeeds, else null.
const char* FindCommandPatternEnd(const char* typed, const char* name);
// Whether the match succeeds at some word start (an empty typed text matches at the first word).
bool FindCommandPattern(const char* typed, const char* name);
// As FindCommandPattern, except that an empty typed text matches only an empty name.
bool MatchCommandPatternAtWord(const char* typed, const char* name);
// Whether from some word start the match runs to the end of name; false for a null or empty typed.
bool MatchCommandPatternTail(const char* typed, const char* name);
// Which name the typed text fits better: -1 for a, 1 for b, 0 for neither. A name that matches
// beats one that does not, a match to the end of the name beats a partial one, and a match at the
// first word beats one at a later word.
int CompareCommandPatterns(const char* typed, const char* a, const char* b);

// ---- Small text functions ----------------------------------------------------------------------
// Cuts the last n bytes when the text has at least n; returns the (new) length. Null gives 0.
int ChopEnd(char* text, uint16_t n);
// Ends the text at its first space; returns where the space was, null when there is none.
char* CutAtSpace(char* text);
bool StringsEqual(const char* a, const char* b);   // byte-wise; null equals only null
// Frees the *count strings (last first) and the array; leaves *array null and *count 0.
void FreeStringArray(char*** array, int16_t* count);

// Names under which the client's code calls the operations above.
inline const char* TokenEndClosed(const char* text, bool* closed) { return ScanToken(text, closed); }
inline char* UnescapeCommandWord(const char* text) { return UnquoteWord(text); }
inline bool MatchesWholeName(const char* typed, const char* name) {
  return MatchWholeCommandPattern(typed, name);
}
inline const char* MatchStartIn(const char* typed, const char* name, const char** matchEnd) {
  return FindCommandPatternStart(typed, name, matchEnd);
}
inline const char* RestAfterMatch(const char* typed, const char* name) {
  return FindCommandPatternEnd(typed, name);
}
inline void FreeTextList(char*** list, int16_t* count) { FreeStringArray(list, count); }
