// Whole-file replacement, the one way the library replaces a file that matters (a compiled world
// and its symbol file and map, a converted world, a rebuilt savefile, configuration and key
// files): the new text goes to a temporary file beside the target, every write is checked, the
// file is flushed to disk and only then renamed over the target, and the directory is synced so
// that the rename itself survives a crash. A reader or a crash meets the old file or the new one,
// never a part; a failure removes the temporary file and leaves the old target as it was.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

class SafeFileWriter {
public:
  SafeFileWriter() = default;
  ~SafeFileWriter();  // Abort when neither Commit nor Abort ran
  SafeFileWriter(const SafeFileWriter&) = delete;
  SafeFileWriter& operator=(const SafeFileWriter&) = delete;

  // Creates the temporary file beside the file path leads to (a link is followed and keeps
  // pointing at it) and answers a stream on it opened with the stdio mode ("wb", "wt", "w+b");
  // null when it cannot be made. With keepMode an existing target's owner, group and permission
  // bits carry over (another owner's only when running as root; a file that cannot keep them is
  // not made); otherwise the file gets 0666 less the umask.
  FILE* Open(const char* path, const char* mode, bool keepMode = false);
  // Adds the owner's execute bit to the file when it is committed.
  void SetOwnerExecute() { ownerExecute_ = true; }
  // Flushes, syncs and closes the stream and renames the file over the target; false (the
  // temporary file removed, the target untouched) when any write or step failed.
  bool Commit();
  // Commit in two halves, for a caller with a step of its own between them: Finish flushes the
  // stream and syncs it to disk (the stream stays open); RenameOver renames the file over the
  // target and syncs the directory, and with keepOpen hands the still open stream to the caller
  // (who closes it) instead of closing it. Each false leaves the target untouched and the
  // temporary file removed.
  bool Finish();
  bool RenameOver(FILE** keepOpen = nullptr);
  void Abort();

  // The file the target path leads to, once Open has succeeded.
  const std::string& Target() const { return target_; }

private:
  FILE* file_ = nullptr;
  std::string target_;
  std::string temp_;
  unsigned mode_ = 0;
  bool ownerExecute_ = false, finished_ = false;
};

// Replaces the file the path leads to with length bytes, as SafeFileWriter does, keeping the old
// file's owner and group and its permission bits but for those not in mode (a private file passes
// 0600, one that keeps its bits 07777); without an old file it gets the bits mode. A file the
// caller could not open for writing, or one that is not a regular file, is refused.
// Where no new file can be made beside it that way (a directory the caller may not add to, a file
// of another owner), the old file is written over in place instead, and a failure midway leaves
// it damaged.
// A hard link to the old file: after a rename only the name written leads to the new text, the
// file's other names keep the old one.
// False leaves the file as it was (but after a failed write in place).
bool ReplaceFileContents(const char* path, const void* data, size_t length, int mode);

// Syncs the directory that holds path, so that a rename or a new name in it is on disk.
bool SyncDirectoryOf(const std::string& path);

// For tests: from the nth step of that kind from now (1 = the next), times steps fail as the
// system call would, in every replacement above; nth 0 clears it. Writes are the flush of a
// stream and each write of ReplaceFileContents; syncs the fsync of the file; renames the rename
// over the target.
enum class ReplaceStep { kWrite, kSync, kRename };
void FailReplaceStep(ReplaceStep step, int nth, int times = 1);
