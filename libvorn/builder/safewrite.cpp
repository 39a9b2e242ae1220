/*
 * Open makes a uniquely named temporary file beside the target and hands out its stream, Commit
 * turns it into the target by rename, and Abort, which also runs before each Open and on
 * destruction, discards it.
 */
#include "libvorn/builder/safewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

SafeFileWriter::~SafeFileWriter() { Abort(); }

FILE* SafeFileWriter::Open(const char* path, const char* mode, bool keepMode) {
  Abort();
  if (!path || !*path) return nullptr;
  target_ = path;
  // The umask can only be read by setting it, so it is set to 0 and put back at once; for that
  // moment it is 0 for the whole process.
  mode_t mask = umask(0);
  umask(mask);
  mode_ = 0666 & ~mask;
  struct stat st;
  if (keepMode && stat(path, &st) == 0) mode_ = st.st_mode & 07777;
  ownerExecute_ = false;
  // Staying in the target's directory keeps the later rename within one file system, which rename
  // requires.
  temp_ = target_ + ".XXXXXX";
  int fd = mkstemp(temp_.data());
  if (fd < 0) {
    temp_.clear();
    return nullptr;
  }
  file_ = fdopen(fd, mode);
  if (!file_) {
    close(fd);
    unlink(temp_.c_str());
    temp_.clear();
  }
  return file_;
}

bool SafeFileWriter::Commit() {
  if (!file_) return false;
  bool ok = !ferror(file_) && fflush(file_) == 0;
  unsigned bits = mode_ | (ownerExecute_ ? S_IXUSR : 0);
  // mkstemp creates the file with mode 0600, so the wanted bits have to be set explicitly.
  if (ok) ok = fchmod(fileno(file_), bits) == 0;
  if (ok) ok = fsync(fileno(file_)) == 0;
  // The stream is closed even after an earlier failure, and an error that shows up only on closing
  // still prevents the rename.
  if (fclose(file_) != 0) ok = false;
  file_ = nullptr;
  if (ok) ok = rename(temp_.c_str(), target_.c_str()) == 0;
  if (!ok) unlink(temp_.c_str());
  temp_.clear();
  return ok;
}

void SafeFileWriter::Abort() {
  if (file_) {
    fclose(file_);
    file_ = nullptr;
  }
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    temp_.clear();
  }
}
