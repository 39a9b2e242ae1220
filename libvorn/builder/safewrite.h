// Whole-file replacement for the files a build writes (the compiled world, the symbol file, the
// map): the text goes to a temporary file beside the target, every write is checked, and only a
// complete file, flushed to disk, is renamed over the target. A failed write removes the
// temporary file and leaves the old target as it was.
#pragma once

#include <cstdio>
#include <string>

class SafeFileWriter {
public:
  SafeFileWriter() = default;
  ~SafeFileWriter();  // Abort when neither Commit nor Abort ran
  SafeFileWriter(const SafeFileWriter&) = delete;
  SafeFileWriter& operator=(const SafeFileWriter&) = delete;

  // Creates the temporary file beside path and answers a stream on it opened with the stdio
  // mode ("wb", "wt", "w+b"); null when it cannot be made. With keepMode an existing target's
  // permission bits carry over; otherwise the file gets 0666 less the umask.
  FILE* Open(const char* path, const char* mode, bool keepMode = false);
  // Adds the owner's execute bit to the file when it is committed.
  void SetOwnerExecute() { ownerExecute_ = true; }
  // Flushes, syncs and closes the stream and renames the file over the target; false (the
  // temporary file removed, the target untouched) when any write or step failed.
  bool Commit();
  void Abort();

private:
  FILE* file_ = nullptr;
  std::string target_;
  std::string temp_;
  unsigned mode_ = 0;
  bool ownerExecute_ = false;
};
