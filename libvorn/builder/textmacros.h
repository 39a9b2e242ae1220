// Stored text: the compiler, the server's string table, the interface script language and the
// client turn the backslash macros of a text (articles, pronouns, styles, colours, links, fonts,
// escapes) and its "[]" embeds into FmtCodes, the byte 0xFF and a code byte (utils/fmtcodes.def), and
// turn stored text back into macro form for display and editing.
#pragma once

#include <cstdint>

#include "libvorn/builder/records.h"
#include "libvorn/utils/fmtcodes.h"

// Compiles the NUL-terminated text. *result is the text itself when it holds no backslash (and,
// with embeds allowed, no '['); else the compiled text, written over text when it is not longer
// and *copy is false, or a new malloc'ed text, which clears *copy. With embeds not allowed '[' is
// an ordinary character. *error is none or a malloc'ed message, the last of the errors met (the
// caller frees it); the compiled text is produced all the same, up to where an unmatched '['
// stopped it. The work buffer is process-wide, so this is not reentrant.
void CompileTextMacros(char* text, char** result, char** error, bool embedsAllowed, bool* copy);
// Compiles a string record's text in its place, embeds allowed. *copy says whether the record
// merely borrows its text (true) or owns it (false). An owned text is written over or replaced by
// a new one the record owns, the old one freed. A borrowed text is left alone, and the record then
// borrows the compiled text from the work buffer (*copy stays true), good until the next compile:
// the caller copies it to keep it. Answers the error, as above.
char* CompileStringMacros(StringRecord* record, bool* copy);
// The same for a bare text pointer, for the server's string table.
char* CompileTextMacrosOwned(char** text, bool* copy);
// Always leaves text alone: *result is text itself, or a new malloc'ed text (then *copy is false;
// else true).
void CompileTextMacrosCopy(const char* text, char** result, char** error, bool embedsAllowed, bool* copy);

// True when the text at *cursor starts with word and the word ends there (at the end of the text,
// before white space or punctuation, or because the word itself ends in a blank); *cursor then
// moves past the word. On false *cursor stays.
bool MatchMacroWord(const char** cursor, const char* word);

// The macro form of a stored text; quote is the quote character of the text's context, or 0 for
// both kinds. The answer lies in a process-wide buffer that the next call reuses; none for no text.
// Unknown codes are reported as "BUG: Unexpected FMT code %hu\n" and dropped.
const char* DecompileTextMacros(const char* text, char quote);
inline const char* TextMacrosToSource(const char* text, char quote) { return DecompileTextMacros(text, quote); }
