// The user's key file, "key.txt" in the user directory: named blocks, each holding one printable
// key text (keytext.h), and the key-name forms with which the whole system compares user names.
// The client's key store, the pager and the compiler open the file here, call one block
// operation on the open stream and close it themselves.
//
// File form (lines end in LF; lines outside blocks pass through every change untouched):
//   BEGIN KEY <name as the user wrote it>
//   <key text lines>            zero or more
//   END KEY
// Lines are read 254 bytes at a time (a longer line comes as several pieces, each taken as a
// line); a CR LF that ends a piece reads as LF. Names match by their canonical forms: the asked
// name is cut to 30 characters first, the stored name is taken whole.
#pragma once

#include <cstdint>
#include <cstdio>

// The key-name forms: each keeps, in place and in order, only the ASCII characters of its set.
void CanonicalKeyName(char* text);     // digits, '@', letters, lower-cased
void KeepKeyNameChars(char* text);     // '-', digits, '@', letters, '_'
void CanonicalDottedName(char* text);  // '.', digits, letters, lower-cased
void KeepFileNameChars(char* text);    // '-', '.', digits, letters, '_'

class KeyFile {
public:
  // Normalises the line ends once per process, then opens key.txt in the user directory with the
  // stdio mode ("rt" to read, "r+t" to change, "w+t" to create when "r+t" failed). A file created
  // or truncated here gets mode 0600. Null when the normalisation failed (as it does, the first
  // time, for a missing file), the user directory is unknown or the open fails.
  static FILE* Open(const char* mode);
  // Opens oldkey.txt in the user directory; nothing else here reads or writes it.
  static FILE* OpenOld(const char* mode);
  // The modification time of key.txt in seconds; 0 when it is missing.
  static uint32_t ModificationTime();

  // The operations below take a stream of key.txt and never close it; with no stream they do
  // nothing and fail.

  // Appends to *names (a malloc'ed array the caller owns and frees with its texts; null when
  // empty) a malloc'ed copy of the name of every block from the current position on, trimmed and
  // as written. The count, or 0 when memory ran out (the array and names are then freed, *names
  // null).
  static uint16_t ListNames(FILE* file, char*** names);
  // Appends the body lines of the first block of the name to *text (malloc'ed, grown; null
  // allowed), up to "END KEY" or the end. False when there is no such block or memory ran out
  // (*text is then freed and null).
  static bool ReadKey(FILE* file, const char* name, char** text);
  // Replaces the body of every block of the name, or appends a new block under the name as given.
  // A body that does not end in LF gets one. The new file goes to a temporary file beside
  // key.txt (mode 0600), which is renamed over it; the stream then reads the new file from its
  // start. False, with key.txt and the stream as they were, when the name holds CR or LF, the
  // stream is not on key.txt or anything cannot be written.
  static bool StoreBlock(FILE* file, const char* name, const char* body);
  // Stores a whole block given as text ("BEGIN KEY <name>" LF, body, "END KEY" LF). The name
  // (malloc'ed, the caller frees it), or null after reporting "Invalid key:\n%s\n" (no name line,
  // or a name over 30 characters), "Invalid key:%s\n" (no closing line) or
  // "Failed to write to key.txt\n". The reports show the text's first line only.
  static char* AddKeyText(FILE* file, const char* text);
  // Removes the first block of the name with both marker lines. True also when there is none
  // (nothing changes). A failure leaves key.txt as it was.
  static bool Remove(FILE* file, const char* name);
  // Removes the body lines of the first block of the name, keeping its marker lines (a block
  // without "END KEY" ends after its first line). As Remove otherwise.
  static bool EmptyBlock(FILE* file, const char* name);
  // Rewrites key.txt with LF line ends when it holds a CR; only the first call of a process
  // looks. False when the file cannot be opened for update or rewritten.
  static bool NormaliseLineEnds();

  // Tests only: the next Open normalises again.
  static void ResetNormalised();
};
