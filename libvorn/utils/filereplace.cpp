#include "libvorn/utils/filereplace.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// The test hook, for each step kind: the steps to pass before the failures, and how many fail.
struct FailPlan {
  int skip = 0, times = 0;
};
FailPlan g_fail[3];

// True when the step of that kind is one a test asked to fail (errno is set as for a full disk,
// or a rename that cannot be done).
bool Failing(ReplaceStep step) {
  FailPlan& plan = g_fail[static_cast<int>(step)];
  if (plan.times <= 0) return false;
  if (plan.skip > 0) {
    --plan.skip;
    return false;
  }
  --plan.times;
  errno = step == ReplaceStep::kRename ? EXDEV : step == ReplaceStep::kSync ? EIO : ENOSPC;
  return true;
}

int FlushStream(FILE* f) { return Failing(ReplaceStep::kWrite) ? EOF : fflush(f); }
int SyncFd(int fd) { return Failing(ReplaceStep::kSync) ? -1 : fsync(fd); }
int RenameFile(const char* from, const char* to) { return Failing(ReplaceStep::kRename) ? -1 : rename(from, to); }

// The file a path leads to: links followed, so that a replaced link keeps pointing at it.
std::string Resolved(const char* path) {
  char* resolved = realpath(path, nullptr);
  std::string target = resolved ? resolved : path;
  free(resolved);
  return target;
}

// Writes length bytes at offset 0 of fd, then cuts the file there and flushes it to disk.
bool WriteWholeFile(int fd, const char* bytes, size_t length) {
  for (size_t done = 0; done < length;) {
    ssize_t n = Failing(ReplaceStep::kWrite) ? -1 : pwrite(fd, bytes + done, length - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return ftruncate(fd, static_cast<off_t>(length)) == 0 && SyncFd(fd) == 0;
}

// Gives a new file the owner and group of the file it is to replace, and the permission bits
// mode. Root sets any owner; anyone else can only keep their own files and choose among their
// own groups.
bool TakeOwnerAndMode(int fd, const struct stat& old, mode_t mode) {
  struct stat now;
  if (fstat(fd, &now) != 0) return false;
  if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
    if (geteuid() != 0 && now.st_uid != old.st_uid) return false;
    uid_t owner = geteuid() == 0 ? old.st_uid : static_cast<uid_t>(-1);
    if (fchown(fd, owner, old.st_gid) != 0) return false;
  }
  // After fchown, which clears the set-id bits.
  return fchmod(fd, mode) == 0;
}

// A new file "<target>.XXXXXX" beside the target, or -1.
int CreateBeside(const std::string& target, std::string* temp) {
  *temp = target + ".XXXXXX";
  int fd = mkstemp(temp->data());
  if (fd < 0) temp->clear();
  return fd;
}

}  // namespace

void FailReplaceStep(ReplaceStep step, int nth, int times) {
  g_fail[static_cast<int>(step)] = nth > 0 ? FailPlan{nth - 1, times} : FailPlan{};
}

bool SyncDirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

SafeFileWriter::~SafeFileWriter() { Abort(); }

FILE* SafeFileWriter::Open(const char* path, const char* mode, bool keepMode) {
  Abort();
  if (!path || !*path) return nullptr;
  target_ = Resolved(path);
  mode_t mask = umask(0);
  umask(mask);
  mode_ = 0666 & ~mask;
  ownerExecute_ = finished_ = false;
  int fd = CreateBeside(target_, &temp_);
  if (fd < 0) return nullptr;
  struct stat st;
  if (keepMode && stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    mode_ = st.st_mode & 07777;
    // The owner and group carry over where this process may give them; the bits always do.
    (void)TakeOwnerAndMode(fd, st, mode_);
  }
  file_ = fdopen(fd, mode);
  if (!file_) {
    close(fd);
    unlink(temp_.c_str());
    temp_.clear();
  }
  return file_;
}

bool SafeFileWriter::Finish() {
  if (!file_) return false;
  bool ok = !ferror(file_) && FlushStream(file_) == 0;
  unsigned bits = mode_ | (ownerExecute_ ? S_IXUSR : 0);
  if (ok) ok = fchmod(fileno(file_), bits) == 0;
  if (ok) ok = SyncFd(fileno(file_)) == 0;
  if (!ok) Abort();
  finished_ = ok;
  return ok;
}

bool SafeFileWriter::RenameOver(FILE** keepOpen) {
  if (!file_ || !finished_) {
    Abort();
    return false;
  }
  if (RenameFile(temp_.c_str(), target_.c_str()) != 0) {
    Abort();
    return false;
  }
  temp_.clear();
  SyncDirectoryOf(target_);
  bool ok = true;
  if (keepOpen) *keepOpen = file_;
  else ok = fclose(file_) == 0;  // the data is on disk already: a late close error is only told
  file_ = nullptr;
  return ok;
}

bool SafeFileWriter::Commit() { return Finish() && RenameOver(); }

void SafeFileWriter::Abort() {
  if (file_) {
    fclose(file_);
    file_ = nullptr;
  }
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    temp_.clear();
  }
  finished_ = false;
}

bool ReplaceFileContents(const char* path, const void* data, size_t length, int mode) {
  if (!path || (!data && length > 0)) return false;
  std::string target = Resolved(path);
  const char* bytes = static_cast<const char*>(data);

  // Only a file the caller may open for writing is rewritten, as by an in-place write; the open
  // file is also where that write goes when no new file can be made beside it.
  int old = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (old < 0 && errno != ENOENT) return false;
  struct stat oldStat;
  if (old >= 0 && (fstat(old, &oldStat) != 0 || !S_ISREG(oldStat.st_mode))) {
    close(old);
    return false;
  }

  mode_t bits = static_cast<mode_t>(mode) & 07777;
  if (old >= 0) bits &= oldStat.st_mode;
  std::string temp;
  int fd = CreateBeside(target, &temp);
  if (fd >= 0 && !(old >= 0 ? TakeOwnerAndMode(fd, oldStat, bits) : fchmod(fd, bits) == 0)) {
    close(fd);
    unlink(temp.c_str());
    fd = -1;
  }
  if (fd < 0) {
    // The directory takes no new file here (or not one that keeps the owner): the old file is
    // rewritten where it is, and a failure midway leaves it damaged.
    if (old < 0) return false;
    bool written = WriteWholeFile(old, bytes, length);
    // Dropping bits needs the owner; for anyone else the file keeps them.
    if (written && (oldStat.st_mode & 07777) != bits) (void)fchmod(old, bits);
    if (close(old) != 0) written = false;
    return written;
  }
  if (old >= 0) close(old);

  bool ok = WriteWholeFile(fd, bytes, length);
  if (close(fd) != 0) ok = false;
  if (ok) ok = RenameFile(temp.c_str(), target.c_str()) == 0;
  if (ok) SyncDirectoryOf(target);
  else unlink(temp.c_str());
  return ok;
}
