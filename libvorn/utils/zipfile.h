// Zip archives through minizip: listing, step-wise extraction into a directory that stops at
// each overwrite question until the owner answers (so an event loop can ask a user), line-end
// conversion of text entries, and writing single files or directory trees. The hub's world
// installer, the client's zipped downloads and the language's zip object derive from ZipFile;
// the resource cache imports directories with WalkFileTree.
//
// An archive is named by a path or lives in an open FILE that stays the caller's (it is never
// closed here). Failures answer 0; nothing is thrown.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

struct ZipFileIo;

// Extensions whose entries are extracted as text (LF line ends), unless the owner sets others.
extern const char* const kZipDefaultTextExtensions;

class ZipFile {
public:
  enum State {
    kClosed = 0,
    kReading = 1,     // an unzip handle is open
    kExtracting = 2,  // StartUnzip runs (perhaps waiting for AnswerOverwrite)
    kWriting = 3,     // a zip handle is open
    kReleased = 4,    // an archive is named but no handle is open (also: a new, empty archive)
  };
  enum OverwriteAnswer { kAskEachTime = 0, kOverwriteAll = 1, kKeepAll = 2 };
  enum LineEnds { kLineEndsNone = 0, kLineEndsCRLF = 1, kLineEndsLF = 2 };

  ZipFile();
  // Close, then frees the texts and an owned extension list. Safe inside the owner's callbacks:
  // a running extraction notices and stops touching the object.
  virtual ~ZipFile();
  ZipFile(const ZipFile&) = delete;
  ZipFile& operator=(const ZipFile&) = delete;

  // Called once when an extraction ends: ok 1 with a null message, or ok 0 with the message
  // ("Error at '%s': %s\n" once an output path is known). The owner may delete the ZipFile here.
  virtual void UnzipReturn(int ok, const char* message) = 0;
  // An existing file would be overwritten: the extraction waits until AnswerOverwrite (which may
  // also be called from inside this call).
  virtual void QueryOverwrite(const char* path) = 0;
  // Whether to extract the entry (its name with '/' separators, before prefix stripping).
  virtual int QueryExtract(const char* entryName);
  // After a file or directory was added to the archive.
  virtual void AddedFileToZip(const char* path, const char* nameInArchive);
  // After an entry was written to path.
  virtual void ExtractedFileFromZip(const char* path, const char* entryName);

  // Closes the handles (writing the central directory of an archive being written), forgets the
  // archive and the target; state 0. 0 when finishing a written archive failed.
  int Close();
  // Opens the archive that starts at the FILE's position (the FILE stays the caller's). 1 when
  // open with its entry count read (state 1), or for an archive of no entries (state 4: an
  // extraction succeeds at once); 0 otherwise, leaving the FILE named as a new archive (state 4)
  // that CreateArchive/AddFile can write.
  int OpenArchive(FILE* file);
  // As OpenArchive on a path, kept in its absolute form; a path that is no archive (or does not
  // exist yet) is likewise kept as a new archive (state 4).
  int OpenArchiveFile(const char* path);
  inline int OpenPath(const char* path) { return OpenArchiveFile(path); }
  // Closes whichever handle is open, leaving the FILE open; state 4. 0 when finishing a written
  // archive failed.
  int CloseHandles();
  // Unless already in that state: release the handles and reopen the archive for reading or
  // writing. Writing adds to an archive that already holds entries (CreateArchive starts over).
  int OpenForReading();
  int OpenForWriting();
  // Empties the archive (truncates the FILE, or re-creates the path) and opens it for writing.
  int CreateArchive();
  inline int Restart() { return CreateArchive(); }
  // Adds a file, or a directory (path ending in '/', or naming one) with everything below it,
  // under name (null or "": the path without one leading '/'). Links to directories are not
  // entered. 1 on success; a failure may leave the entries added before it.
  int AddFile(const char* path, const char* name);
  inline int AddFiles(const char* path, const char* name) { return AddFile(path, name); }

  // Begins extracting into target: "" (or null) the current directory, "dir/" a directory, any
  // other text a single output file. Entries whose names are absolute or contain ".." fail the
  // extraction before anything of them is written; below the target an entry's path passes no
  // link and no file ("cannot create target path"), and output files are written without
  // following a link at their name. Ends with exactly one UnzipReturn, perhaps after
  // QueryOverwrite pauses: at once with success when the handles were released, with failure
  // when the data does not open as an archive.
  void StartUnzip(const char* target);
  // The owner's answer to QueryOverwrite; continues the extraction. Ignored when none waits.
  void AnswerOverwrite(bool overwrite, bool forAll);
  // When every entry name begins with prefix (ignoring case, '\\' taken as '/'), extraction drops
  // that many characters from each name; 1. Otherwise nothing is stripped; 0.
  int StripPrefix(const char* prefix);

  // Goes to the first entry; 1 at once for a new archive (state 4).
  int Rewind();
  inline int FirstEntry() { return Rewind(); }
  // Goes to the next entry; 0 at the end or for a new archive.
  int NextEntry();
  // The current entry's name (at most 255 characters; '\\' not changed) in a buffer shared by all
  // ZipFiles, valid until the next call. 1 on success.
  int CurrentEntryName(const char** name);
  inline int EntryName(const char** name) { return CurrentEntryName(name); }
  // Malloc'ed name (caller frees) of the entry whose file name begins with prefix (ignoring case;
  // null: any) and ends with an extension of the list (null: any), preferring the fewest '/' and,
  // at equal depth, a file named like its folder; null when none. Moves the entry position.
  char* FindShallowestEntry(const char* prefix, const char* extensions);
  // Whether name ends with one of the text extensions (ignoring case).
  bool IsTextFile(const char* name) const;
  // Replaces the text extension list with a copy of list (null: the default list); an owned list
  // set before is freed.
  void SetTextExtensions(const char* list);
  // External attribute word for an entry: bit 0 read-only for the owner, bit 4 directory, the file
  // mode in the upper 16 bits; 0 when the file cannot be examined.
  static uint32_t FileAttributes(const char* path);

  void* unzipHandle;        // minizip unzFile, or null
  void* zipHandle;          // minizip zipFile, or null (at most one of the two is open)
  int entryCount;
  int nextEntry;            // extraction: number of the next entry to take
  int state;                // State
  int overwriteAnswer;      // OverwriteAnswer for all entries
  char* targetDirectory;    // malloc'ed; "" for the current directory
  char* outputPath;         // malloc'ed; of the current entry
  char* entryName;          // malloc'ed; of the current entry, after prefix stripping
  time_t entryTime;         // of the current entry; -1 when it has none
  int sourceLineEnds;       // LineEnds of the current entry's data
  int wantedLineEnds;       // LineEnds to write
  int prefixLength;         // characters dropped from every entry name
  char* archivePath;        // malloc'ed absolute path; null when the archive is a FILE
  FILE* archiveFile;        // borrowed; may be null
  const char* textExtensions;
  bool ownsTextExtensions;

private:
  struct Guard;
  void Unzip();
  void Finish(int ok, const char* message);
  int PrepareEntry(const char* name, unsigned long internalAttributes, int host,
                   std::string* message);
  bool ExtractCurrent(std::string* message);
  int OpenUnzip();
  int OpenZip(bool appendToEntries);
  int AddTree(const char* path, const char* name);

  ZipFileIo* io_;           // minizip's I/O hooks over archiveFile (its start offset)
  Guard* guards_;           // extraction frames that must learn of a deletion
  bool unzipRunning_;       // the extraction loop is on the stack
  bool resumeRequested_;    // AnswerOverwrite came while the loop was on the stack
  bool awaitingAnswer_;     // QueryOverwrite was asked and not answered yet
  bool openFailed_;         // the last attempt to open the archive failed (no archive yet)
};

// Walks a directory tree, reporting each file; the resource cache imports directories with it.
class WalkFileTree {
public:
  WalkFileTree() : root(nullptr) {}
  // Called for each matching file with root + its name below the root.
  virtual void FoundFile(const char* path) = 0;
  virtual ~WalkFileTree() {}

  // Reports the files of root (ending in '/') whose names begin with prefix (ignoring case; null:
  // any) and end with an extension of the list (null: any), in listing order, then walks each
  // sub-directory the same way. Links to directories are not entered.
  void Walk(const char* rootDirectory, const char* prefix, const char* extensions);

  const char* root;  // the directory being walked; null outside a walk
};
