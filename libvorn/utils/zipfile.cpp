#include "libvorn/utils/zipfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "libvorn/utils/cstr.h"
#include "libvorn/utils/lazylib.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>

const char* const kZipDefaultTextExtensions = ".txt|.html|.htm|.qz|.qze|.qzm|.qzp|.qzs";

// ---- minizip over an open FILE ----
//
// minizip opens archives by name only; these hooks let it work on a FILE the caller holds. All
// positions are relative to where the archive starts in the FILE (its position when it was
// handed over), and closing flushes without closing the FILE.

struct ZipFileIo {
  FILE* file;
  int64_t base;
  int lastOp;  // stdio needs a seek between a read and a write on one FILE
};

namespace {

// minizip is opened on the first archive opened (lazylib.h).
#define VORN_MINIZIP_CALLS(X) X(unzClose) X(unzCloseCurrentFile) X(unzGetCurrentFileInfo64) \
   X(unzGetGlobalInfo64) X(unzGoToFirstFile) X(unzGoToNextFile) X(unzOpen2_64) X(unzOpen64) \
   X(unzOpenCurrentFile) X(unzReadCurrentFile) X(zipClose) X(zipCloseFileInZip) \
   X(zipCloseFileInZipRaw64) X(zipOpen2_64) X(zipOpen64) X(zipOpenNewFileInZip) \
   X(zipOpenNewFileInZip2) X(zipWriteInFileInZip)
VORN_LAZY_CALLS(MinizipCalls, Minizip, VORN_MINIZIP_SONAME, VORN_MINIZIP_CALLS)

enum { kIoNone, kIoRead, kIoWrite };

void IoSwitch(ZipFileIo* io, int op) {
  if (io->lastOp != kIoNone && io->lastOp != op) fseeko(io->file, 0, SEEK_CUR);
  io->lastOp = op;
}

voidpf IoOpen(voidpf opaque, const void*, int) { return opaque; }

uLong IoRead(voidpf, voidpf stream, void* buf, uLong size) {
  ZipFileIo* io = (ZipFileIo*)stream;
  IoSwitch(io, kIoRead);
  return (uLong)fread(buf, 1, size, io->file);
}

uLong IoWrite(voidpf, voidpf stream, const void* buf, uLong size) {
  ZipFileIo* io = (ZipFileIo*)stream;
  IoSwitch(io, kIoWrite);
  return (uLong)fwrite(buf, 1, size, io->file);
}

ZPOS64_T IoTell(voidpf, voidpf stream) {
  ZipFileIo* io = (ZipFileIo*)stream;
  off_t at = ftello(io->file);
  if (at < 0 || (int64_t)at < io->base) return (ZPOS64_T)-1;
  return (ZPOS64_T)((int64_t)at - io->base);
}

long IoSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  ZipFileIo* io = (ZipFileIo*)stream;
  io->lastOp = kIoNone;
  int64_t to = (int64_t)offset;  // minizip passes backward moves as wrapped unsigned values
  int whence = SEEK_CUR;
  if (origin == ZLIB_FILEFUNC_SEEK_SET) {
    if (offset > (ZPOS64_T)(INT64_MAX - io->base)) return -1;
    to = io->base + (int64_t)offset;
    whence = SEEK_SET;
  } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
    whence = SEEK_END;
  } else if (origin != ZLIB_FILEFUNC_SEEK_CUR) {
    return -1;
  }
  return fseeko(io->file, (off_t)to, whence) == 0 ? 0 : -1;
}

int IoClose(voidpf, voidpf stream) { return fflush(((ZipFileIo*)stream)->file) == 0 ? 0 : -1; }

int IoError(voidpf, voidpf stream) { return ferror(((ZipFileIo*)stream)->file); }

void FillIo(zlib_filefunc64_def* def, ZipFileIo* io) {
  def->zopen64_file = IoOpen;
  def->zread_file = IoRead;
  def->zwrite_file = IoWrite;
  def->ztell64_file = IoTell;
  def->zseek64_file = IoSeek;
  def->zclose_file = IoClose;
  def->zerror_file = IoError;
  def->opaque = io;
}

// ---- Text helpers ----

bool StartsWithNoCase(const char* s, const char* prefix) {
  for (; *prefix; s++, prefix++)
    if (AsciiToLower((unsigned char)*s) != AsciiToLower((unsigned char)*prefix)) return false;
  return true;
}

// Whether name ends with one of the '|'-separated extensions, ignoring case; a null list: any.
bool EndsWithExtension(const char* name, const char* list) {
  if (!list) return true;
  if (!name) return false;
  size_t n = strlen(name);
  for (const char* p = list;;) {
    const char* bar = strchr(p, '|');
    size_t len = bar ? (size_t)(bar - p) : strlen(p);
    if (len && len <= n) {
      size_t i = 0;
      while (i < len && AsciiToLower((unsigned char)name[n - len + i]) ==
                            AsciiToLower((unsigned char)p[i]))
        i++;
      if (i == len) return true;
    }
    if (!bar) return false;
    p = bar + 1;
  }
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char* text = nullptr;
  int n = vasprintf(&text, format, ap);
  va_end(ap);
  std::string s = n >= 0 && text ? text : "";
  free(text);
  return s;
}

bool IsSymlink(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  struct stat st;
  return lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The current entry's info and its whole name (up to 64 KiB), never a part of it: a name cut
// short would put the data under another name.
bool ReadEntryInfo(unzFile h, unz_file_info64* info, std::string* name) {
  if (Minizip()->unzGetCurrentFileInfo64(h, info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
    return false;
  name->assign(info->size_filename + 1, '\0');
  if (Minizip()->unzGetCurrentFileInfo64(h, info, name->data(), (uLong)name->size(), nullptr, 0,
                                         nullptr, 0) != UNZ_OK)
    return false;
  name->resize(info->size_filename);
  return true;
}

// Whether an entry name has a component ".." (a name like "Wait...txt" has none).
bool ClimbsUp(const char* name) {
  for (const char* p = name;;) {
    const char* slash = strchr(p, '/');
    size_t n = slash ? (size_t)(slash - p) : strlen(p);
    if (n == 2 && p[0] == '.' && p[1] == '.') return true;
    if (!slash) return false;
    p = slash + 1;
  }
}

// Opens (making it when missing) the directory that receives an entry: the owner's base
// directory ("" for the current one, followed as given), then each directory of the entry's
// relative path below it, one at a time and never through a link, so that an entry cannot
// reach past a link or a file that already lies inside the target. -1 on failure.
int OpenEntryDirectory(const std::string& base, const char* relative) {
  int fd = open(base.empty() ? "." : base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const char* p = relative; fd >= 0;) {
    const char* slash = strchr(p, '/');
    if (!slash) break;
    std::string name(p, slash);
    p = slash + 1;
    if (name.empty()) continue;
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = openat(fd, name.c_str(), flags);
    if (next < 0 && errno == ENOENT && (mkdirat(fd, name.c_str(), 0755) == 0 || errno == EEXIST))
      next = openat(fd, name.c_str(), flags);
    close(fd);
    fd = next;
  }
  return fd;
}

// Creates a new temporary file in dir for an entry's data, its name in *name; the entry is
// renamed over its output file only once it is whole, so a failed entry leaves the file that
// was there (and no empty one).
FILE* OpenTemporaryFile(int dir, std::string* name) {
  static unsigned counter;
  for (int attempt = 0; attempt < 100; attempt++) {
    *name = Format(".unzip-%ld-%u.tmp", (long)getpid(), counter++);
    int fd = openat(dir, name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      FILE* f = fdopen(fd, "wb");
      if (f) return f;
      close(fd);
      unlinkat(dir, name->c_str(), 0);
      return nullptr;
    }
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

// Writes one piece of entry data, converting line ends when wanted and source differ.
bool WritePiece(FILE* out, const char* data, int n, int wanted, int source) {
  if (wanted == source || wanted == ZipFile::kLineEndsNone)
    return fwrite(data, 1, (size_t)n, out) == (size_t)n;
  char converted[2048];
  int m = 0;
  for (int i = 0; i < n; i++) {
    if (wanted == ZipFile::kLineEndsLF) {
      if (data[i] != '\r') converted[m++] = data[i];
    } else {
      if (data[i] == '\n') converted[m++] = '\r';
      converted[m++] = data[i];
    }
  }
  return fwrite(converted, 1, (size_t)m, out) == (size_t)m;
}

std::string sharedEntryName;  // CurrentEntryName's text

}  // namespace

// A frame of the extraction on the stack; the destructor of a ZipFile marks every live frame so
// that code returning from an owner's callback stops touching the deleted object.
struct ZipFile::Guard {
  explicit Guard(ZipFile* z) : zip(z), destroyed(false), outer(z->guards_) { z->guards_ = this; }
  ~Guard() {
    if (!destroyed) zip->guards_ = outer;
  }
  ZipFile* zip;
  bool destroyed;
  Guard* outer;
};

ZipFile::ZipFile()
    : unzipHandle(nullptr), zipHandle(nullptr), entryCount(0), nextEntry(0), state(kClosed),
      overwriteAnswer(kAskEachTime), targetDirectory(nullptr), outputPath(nullptr),
      entryName(nullptr), entryTime(-1), sourceLineEnds(0), wantedLineEnds(0), prefixLength(0),
      archivePath(nullptr), archiveFile(nullptr), textExtensions(kZipDefaultTextExtensions),
      ownsTextExtensions(false), io_(nullptr), guards_(nullptr), unzipRunning_(false),
      resumeRequested_(false), awaitingAnswer_(false), openFailed_(false) {}

ZipFile::~ZipFile() {
  for (Guard* g = guards_; g; g = g->outer) g->destroyed = true;
  guards_ = nullptr;
  Close();
  if (ownsTextExtensions) free((char*)textExtensions);
  delete io_;
}

int ZipFile::QueryExtract(const char*) { return 1; }
void ZipFile::AddedFileToZip(const char*, const char*) {}
void ZipFile::ExtractedFileFromZip(const char*, const char*) {}

// ---- Opening and closing ----

int ZipFile::CloseHandles() {
  int ok = 1;
  if (unzipHandle) Minizip()->unzClose((unzFile)unzipHandle);
  if (zipHandle && Minizip()->zipClose((zipFile)zipHandle, nullptr) != ZIP_OK) ok = 0;
  unzipHandle = nullptr;
  zipHandle = nullptr;
  if (io_) io_->lastOp = kIoNone;
  state = kReleased;
  awaitingAnswer_ = false;
  return ok;
}

int ZipFile::Close() {
  int ok = 1;
  if (state != kClosed) ok = CloseHandles();
  archiveFile = nullptr;
  free(archivePath);
  free(targetDirectory);
  free(outputPath);
  free(entryName);
  archivePath = targetDirectory = outputPath = entryName = nullptr;
  entryCount = nextEntry = prefixLength = 0;
  state = kClosed;
  openFailed_ = false;
  return ok;
}

namespace {

// Whether the data is an archive of no entries: its end record alone (22 bytes and a comment),
// as Python's zipfile writes one. minizip does not open it, since it takes an end record found
// at offset 0 for none found.
//
//   offset  size  field
//   0       4     signature 50 4B 05 06
//   4       2+2   this disk, disk of the central directory (0)
//   8       2+2   entries on this disk, entries in all (0)
//   12      4+4   central directory size and offset (0)
//   20      2     comment length; the comment ends the data
bool IsEmptyArchive(FILE* file, int64_t base) {
  unsigned char end[22];
  if (fseeko(file, (off_t)base, SEEK_SET) != 0 || fread(end, 1, sizeof end, file) != sizeof end)
    return false;
  static const unsigned char kHead[20] = {0x50, 0x4B, 0x05, 0x06};
  if (memcmp(end, kHead, sizeof kHead) != 0) return false;
  int64_t comment = end[20] | end[21] << 8;
  if (fseeko(file, 0, SEEK_END) != 0) return false;
  return (int64_t)ftello(file) - base == (int64_t)sizeof end + comment;
}

}  // namespace

int ZipFile::OpenUnzip() {
  openFailed_ = true;
  if (!Minizip()) return 0;
  unzFile h = nullptr;
  if (archiveFile) {
    zlib_filefunc64_def def;
    FillIo(&def, io_);
    if (fseeko(archiveFile, (off_t)io_->base, SEEK_SET) != 0) return 0;
    io_->lastOp = kIoNone;
    h = Minizip()->unzOpen2_64(io_, &def);
  } else if (archivePath) {
    h = Minizip()->unzOpen64(archivePath);
  }
  if (!h) {
    // An empty archive is open with nothing in it: no handle, and an extraction that ends at once.
    bool empty = false;
    if (archiveFile) {
      empty = IsEmptyArchive(archiveFile, io_->base);
      fseeko(archiveFile, (off_t)io_->base, SEEK_SET);
      io_->lastOp = kIoNone;
    } else if (FILE* f = fopen(archivePath, "rb")) {
      empty = IsEmptyArchive(f, 0);
      fclose(f);
    }
    if (!empty) return 0;
    entryCount = 0;
    state = kReleased;
    openFailed_ = false;
    return 1;
  }
  unz_global_info64 info;
  if (Minizip()->unzGetGlobalInfo64(h, &info) != UNZ_OK) {
    Minizip()->unzClose(h);
    return 0;
  }
  entryCount = info.number_entry > (ZPOS64_T)INT_MAX ? INT_MAX : (int)info.number_entry;
  unzipHandle = h;
  state = kReading;
  openFailed_ = false;
  return 1;
}

// Writing starts a new archive where there is none yet; otherwise new entries are added behind
// the existing ones (minizip rewrites the central directory), so reopening for writing after a
// listing or an extraction never drops what was added before. Data that is no archive is refused.
int ZipFile::OpenZip(bool appendToEntries) {
  if (!Minizip()) return 0;
  bool holdsData = false;
  if (archiveFile) {
    if (fseeko(archiveFile, 0, SEEK_END) != 0) return 0;
    holdsData = (int64_t)ftello(archiveFile) > io_->base;
    if (fseeko(archiveFile, (off_t)io_->base, SEEK_SET) != 0) return 0;
    io_->lastOp = kIoNone;
  } else {
    struct stat st;
    holdsData = stat(archivePath, &st) == 0 && st.st_size > 0;
  }
  int mode = appendToEntries && holdsData ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE;
  zipFile h = nullptr;
  if (archiveFile) {
    zlib_filefunc64_def def;
    FillIo(&def, io_);
    h = Minizip()->zipOpen2_64(io_, mode, nullptr, &def);
  } else {
    h = Minizip()->zipOpen64(archivePath, mode);
  }
  if (!h) return 0;
  zipHandle = h;
  state = kWriting;
  openFailed_ = false;
  return 1;
}

int ZipFile::OpenArchive(FILE* file) {
  Close();
  if (!file) return 0;
  off_t at = ftello(file);
  if (at < 0) return 0;
  if (!io_) io_ = new ZipFileIo;
  io_->file = file;
  io_->base = (int64_t)at;
  io_->lastOp = kIoNone;
  archiveFile = file;
  state = kReleased;
  return OpenUnzip();
}

int ZipFile::OpenArchiveFile(const char* path) {
  Close();
  const char* real = path ? RealPath(path) : nullptr;
  if (!real || !(archivePath = strdup(real))) return 0;
  state = kReleased;
  return OpenUnzip();
}

int ZipFile::OpenForReading() {
  if (state == kReading && unzipHandle) return 1;
  if (!archivePath && !archiveFile) return 0;
  CloseHandles();
  return OpenUnzip();
}

int ZipFile::OpenForWriting() {
  if (state == kWriting && zipHandle) return 1;
  if (!archivePath && !archiveFile) return 0;
  if (!CloseHandles()) return 0;
  return OpenZip(true);
}

int ZipFile::CreateArchive() {
  if (!archivePath && !archiveFile) return 0;
  CloseHandles();
  if (archiveFile) {
    // Bytes before the archive's start belong to the caller and stay.
    if (fflush(archiveFile) != 0 || ftruncate(fileno(archiveFile), (off_t)io_->base) != 0)
      return 0;
  } else {
    FILE* f = fopen(archivePath, "wb");
    if (!f) return 0;
    fclose(f);
  }
  return OpenZip(false);
}

// ---- Writing ----

uint32_t ZipFile::FileAttributes(const char* path) {
  struct stat st;
  if (!path || stat(path, &st) != 0) return 0;
  uint32_t attributes = (st.st_mode & S_IWUSR) ? 0 : 1;
  if (S_ISDIR(st.st_mode)) attributes |= 0x10;
  return attributes | (uint32_t)st.st_mode << 16;
}

int ZipFile::AddFile(const char* path, const char* name) {
  if (!path || !*path || !OpenForWriting()) return 0;
  std::string source = path;
  std::string inArchive = name && *name ? name : path;
  if (inArchive[0] == '/') inArchive.erase(0, 1);
  struct stat st;
  if (stat(path, &st) != 0 || (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))) return 0;
  if (S_ISDIR(st.st_mode) && source.back() != '/') {
    source += '/';
    if (!inArchive.empty() && inArchive.back() != '/') inArchive += '/';
  }
  return AddTree(source.c_str(), inArchive.c_str());
}

int ZipFile::AddTree(const char* path, const char* name) {
  zipFile h = (zipFile)zipHandle;
  int modTime;
  uint32_t size;
  if (!StatFile(path, &modTime, &size)) return 0;
  bool isDirectory = EndsWithSeparator(path);

  zip_fileinfo info;
  memset(&info, 0, sizeof info);
  time_t when = (time_t)modTime;
  struct tm local;
  if (localtime_r(&when, &local)) {
    info.tmz_date.tm_sec = (uInt)local.tm_sec;
    info.tmz_date.tm_min = (uInt)local.tm_min;
    info.tmz_date.tm_hour = (uInt)local.tm_hour;
    info.tmz_date.tm_mday = (uInt)local.tm_mday;
    info.tmz_date.tm_mon = (uInt)local.tm_mon;
    info.tmz_date.tm_year = (uInt)(local.tm_year + 1900);
  }
  info.internal_fa = !isDirectory && IsTextFile(name) ? 1 : 0;
  info.external_fa = FileAttributes(path);

  if (isDirectory) {
    if (Minizip()->zipOpenNewFileInZip(h, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION) != ZIP_OK)
      return 0;
    Minizip()->zipCloseFileInZip(h);
    char** children = nullptr;
    int count = ListDirectory(path, &children, 0);
    bool ok = true;
    for (int i = 0; i < count; i++) {
      std::string childPath = std::string(path) + children[i];
      std::string childName = std::string(name) + children[i];
      struct stat st;
      // Links to directories are not entered (a link loop would never end), and special files
      // (pipes, devices) would block or never end either.
      bool skip = EndsWithSeparator(children[i]) ? IsSymlink(childPath)
                                                 : stat(childPath.c_str(), &st) != 0 ||
                                                       !S_ISREG(st.st_mode);
      if (ok && !skip) ok = AddTree(childPath.c_str(), childName.c_str()) == 1;
      free(children[i]);
    }
    free(children);
    if (!ok) return 0;
    AddedFileToZip(path, name);
    return 1;
  }

  FILE* f = fopen(path, "rb");
  if (!f) return 0;
  // The data is deflated here and handed to minizip raw: minizip would otherwise mark every entry
  // whose data zlib finds text-like as text, and extraction would then drop the '\r' bytes of a
  // file that has no text extension (or of a binary file that starts like text).
  if (Minizip()->zipOpenNewFileInZip2(h, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                           Z_DEFAULT_COMPRESSION, 1) != ZIP_OK) {
    fclose(f);
    return 0;
  }
  z_stream z;
  memset(&z, 0, sizeof z);
  bool ok = deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                         Z_DEFAULT_STRATEGY) == Z_OK;
  uLong crc = crc32(0, Z_NULL, 0);
  uint64_t total = 0;
  int flush = Z_NO_FLUSH;
  while (ok && flush != Z_FINISH) {
    char piece[256];
    size_t got = fread(piece, 1, sizeof piece, f);
    if (got == 0) {
      if (ferror(f)) ok = false;
      flush = Z_FINISH;
    }
    crc = crc32(crc, (const Bytef*)piece, (uInt)got);
    total += got;
    z.next_in = (Bytef*)piece;
    z.avail_in = (uInt)got;
    do {
      unsigned char out[1024];
      z.next_out = out;
      z.avail_out = sizeof out;
      if (deflate(&z, flush) == Z_STREAM_ERROR) ok = false;
      unsigned n = (unsigned)(sizeof out - z.avail_out);
      if (ok && n && Minizip()->zipWriteInFileInZip(h, out, n) != ZIP_OK) ok = false;
    } while (ok && z.avail_out == 0);
  }
  deflateEnd(&z);
  fclose(f);
  if (Minizip()->zipCloseFileInZipRaw64(h, (ZPOS64_T)total, crc) != ZIP_OK) ok = false;
  if (!ok) return 0;
  AddedFileToZip(path, name);
  return 1;
}

// ---- Listing ----

int ZipFile::Rewind() {
  if (state == kReleased) return 1;
  if (!OpenForReading()) return 0;
  return Minizip()->unzGoToFirstFile((unzFile)unzipHandle) == UNZ_OK ? 1 : 0;
}

int ZipFile::NextEntry() {
  if (state == kReleased || !unzipHandle) return 0;
  return Minizip()->unzGoToNextFile((unzFile)unzipHandle) == UNZ_OK ? 1 : 0;
}

int ZipFile::CurrentEntryName(const char** name) {
  if (!unzipHandle) return 0;
  unz_file_info64 info;
  if (!ReadEntryInfo((unzFile)unzipHandle, &info, &sharedEntryName)) return 0;
  if (name) *name = sharedEntryName.c_str();
  return 1;
}

bool ZipFile::IsTextFile(const char* name) const {
  return name && EndsWithExtension(name, textExtensions ? textExtensions : "");
}

void ZipFile::SetTextExtensions(const char* list) {
  if (ownsTextExtensions) free((char*)textExtensions);
  char* copy = list ? strdup(list) : nullptr;
  textExtensions = copy ? copy : kZipDefaultTextExtensions;
  ownsTextExtensions = copy != nullptr;
}

char* ZipFile::FindShallowestEntry(const char* prefix, const char* extensions) {
  if (!OpenForReading()) return nullptr;
  unzFile h = (unzFile)unzipHandle;
  char* best = nullptr;
  int bestDepth = 0;
  bool bestMatches = false;
  for (int err = Minizip()->unzGoToFirstFile(h); err == UNZ_OK;
       err = Minizip()->unzGoToNextFile(h)) {
    unz_file_info64 info;
    std::string whole;
    if (!ReadEntryInfo(h, &info, &whole)) break;
    char* name = whole.data();
    NormalizePathSeparators(name);
    const char* file = PathFileName(name);
    if (!*file) continue;  // a directory
    if (prefix && !StartsWithNoCase(file, prefix)) continue;
    if (!EndsWithExtension(file, extensions)) continue;
    int depth = 0;
    for (const char* p = name; *p; p++) depth += *p == '/';
    bool matches = FileNameMatchesDirectory(name);
    if (best && (depth > bestDepth || (depth == bestDepth && (bestMatches || !matches))))
      continue;
    char* copy = strdup(name);
    if (!copy) continue;
    free(best);
    best = copy;
    bestDepth = depth;
    bestMatches = matches;
  }
  return best;
}

int ZipFile::StripPrefix(const char* prefix) {
  prefixLength = 0;
  if (!prefix || !OpenForReading()) return 0;
  std::string wanted = prefix;
  for (char& c : wanted)
    if (c == '\\') c = '/';
  unzFile h = (unzFile)unzipHandle;
  int err = Minizip()->unzGoToFirstFile(h);
  for (; err == UNZ_OK; err = Minizip()->unzGoToNextFile(h)) {
    unz_file_info64 info;
    std::string name;
    if (!ReadEntryInfo(h, &info, &name)) return 0;
    NormalizePathSeparators(name.data());
    if (!StartsWithNoCase(name.c_str(), wanted.c_str())) return 0;
  }
  if (err != UNZ_END_OF_LIST_OF_FILE && entryCount > 0) return 0;
  prefixLength = (int)wanted.size();
  return 1;
}

// ---- Extraction ----

void ZipFile::StartUnzip(const char* target) {
  // Released handles of an archive that opened end at once; data that would not open as an
  // archive is tried again below and fails.
  if (state == kReleased && !openFailed_) {
    Finish(1, nullptr);
    return;
  }
  if (state != kReading || !unzipHandle) {
    CloseHandles();
    if (!OpenUnzip()) {
      Finish(0, nullptr);
      return;
    }
  }
  free(targetDirectory);
  targetDirectory = strdup(target ? target : "");
  if (!targetDirectory) {
    Finish(0, nullptr);
    return;
  }
  state = kExtracting;
  nextEntry = 0;
  awaitingAnswer_ = false;
  Unzip();
}

void ZipFile::Finish(int ok, const char* message) {
  state = unzipHandle ? kReading : kReleased;
  awaitingAnswer_ = false;
  std::string text;
  if (!ok) {
    const char* m = message && *message ? message : "Error: unzip failed!\n";
    text = outputPath ? Format("Error at '%s': %s\n", outputPath, m) : m;
  }
  UnzipReturn(ok, ok ? nullptr : text.c_str());  // may delete this
}

// Works out where the current entry goes and how: -1 failure (message set), 0 skip, 1 extract,
// 2 ask the owner first.
int ZipFile::PrepareEntry(const char* name, unsigned long internalAttributes, int host,
                          std::string* message) {
  size_t length = strlen(name);
  const char* stripped = length >= (size_t)prefixLength ? name + prefixLength : "";
  if (!*stripped) return 0;  // the stripped folder itself
  if (!(entryName = strdup(stripped))) return -1;

  std::string out;
  const char* target = targetDirectory;
  if (!*target) {
    out = entryName;
  } else if (EndsWithSeparator(target)) {
    out = std::string(target) + entryName;
  } else {
    if (strchr(entryName, '/')) {
      *message = "target must be a directory name (ending in '/')";
      return -1;
    }
    out = target;
  }
  if (!(outputPath = strdup(out.c_str()))) return -1;
  // Names come from outside: none may climb out of the target or name a place of its own.
  if (ClimbsUp(entryName)) {
    *message = "illegal path in zip file (contains ..)";
    return -1;
  }
  if (entryName[0] == '/') {
    *message = "illegal path in zip file (absolute)";
    return -1;
  }

  sourceLineEnds = wantedLineEnds = kLineEndsNone;
  if (internalAttributes & 1) {
    wantedLineEnds = kLineEndsLF;
    if (host == 0)
      sourceLineEnds = kLineEndsCRLF;
    else if (host == 3)
      sourceLineEnds = kLineEndsLF;
    else
      wantedLineEnds = kLineEndsNone;
    if (IsTextFile(outputPath)) sourceLineEnds = kLineEndsNone;
  }

  if (!EndsWithSeparator(outputPath)) {
    struct stat st;
    if (lstat(outputPath, &st) == 0) {
      if (overwriteAnswer == kAskEachTime) return 2;
      if (overwriteAnswer == kKeepAll) return 0;
    }
  }
  return 1;
}

// Writes the current entry to the output path. ExtractedFileFromZip comes last, so that an
// owner deleting the ZipFile there is safe; false with the message on failure.
bool ZipFile::ExtractCurrent(std::string* message) {
  unzFile h = (unzFile)unzipHandle;
  unz_file_info64 info;
  if (Minizip()->unzGetCurrentFileInfo64(h, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    *message = Format("Failed to open '%s' in archive.", entryName);
    return false;
  }
  // Only stored and deflated data is read; minizip would hand out any other method's bytes
  // (bzip2, LZMA, Deflate64) or an encrypted entry's raw, as if they were the data.
  if (info.flag & 1) {
    *message = Format("'%s' in archive is encrypted.", entryName);
    return false;
  }
  if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) {
    *message = Format("'%s' in archive uses compression method %lu, which cannot be read.",
                      entryName, (unsigned long)info.compression_method);
    return false;
  }
  // The owner's target is made as named; only the part that comes from the entry is walked
  // without following links. A single-file target takes the entry's data under its own name.
  const char* target = targetDirectory ? targetDirectory : "";
  bool intoDirectory = !*target || EndsWithSeparator(target);
  std::string base = intoDirectory ? target : std::string(target, PathFileName(target));
  const char* relative = intoDirectory ? entryName : PathFileName(target);
  int dir = MakeDirs(target) ? OpenEntryDirectory(base, relative) : -1;
  if (dir < 0) {
    *message = "cannot create target path";
    return false;
  }
  const char* leaf = PathFileName(outputPath);
  if (!*leaf) {  // a directory entry
    close(dir);
    return true;
  }
  std::string temporary;
  FILE* out = OpenTemporaryFile(dir, &temporary);
  if (!out) {
    close(dir);
    *message = Format("Failed to open output file '%s'.", outputPath);
    return false;
  }
  bool ok = true;
  if (Minizip()->unzOpenCurrentFile(h) != UNZ_OK) {
    *message = Format("Failed to open '%s' in archive.", entryName);
    ok = false;
  } else {
    // The CRC and the length are compared here over the data as read, before line ends change.
    uLong crc = crc32(0, Z_NULL, 0);
    uint64_t total = 0;
    char piece[1024];
    for (;;) {
      int n = Minizip()->unzReadCurrentFile(h, piece, sizeof piece);
      if (n < 0) {
        *message = Format("Failed to read from '%s' in archive.", entryName);
        ok = false;
        break;
      }
      if (n == 0) break;
      crc = crc32(crc, (const Bytef*)piece, (uInt)n);
      total += (uint64_t)n;
      if (!WritePiece(out, piece, n, wantedLineEnds, sourceLineEnds)) {
        *message = Format("Failed to write to output file '%s'.", outputPath);
        ok = false;
        break;
      }
    }
    bool damaged = Minizip()->unzCloseCurrentFile(h) == UNZ_CRCERROR ||
                   crc != (uLong)info.crc || total != (uint64_t)info.uncompressed_size;
    if (damaged && ok) {
      *message = Format("Failed to read from '%s' in archive.", entryName);
      ok = false;
    }
  }
  if (fclose(out) != 0 && ok) {
    *message = Format("Failed to write to output file '%s'.", outputPath);
    ok = false;
  }
  if (ok && entryTime != -1) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;  // accessed now
    times[1].tv_sec = entryTime;
    times[1].tv_nsec = 0;
    utimensat(dir, temporary.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  // The rename replaces a link at the name, never what it points to.
  if (ok && renameat(dir, temporary.c_str(), dir, leaf) != 0) {
    *message = Format("Failed to write to output file '%s'.", outputPath);
    ok = false;
  }
  if (!ok) unlinkat(dir, temporary.c_str(), 0);
  close(dir);
  if (ok && state == kExtracting) ExtractedFileFromZip(outputPath, entryName);  // may delete this
  return ok;
}

void ZipFile::Unzip() {
  if (unzipRunning_) {  // an answer from inside QueryOverwrite: the loop below goes on
    resumeRequested_ = true;
    return;
  }
  Guard guard(this);
  unzipRunning_ = true;
  while (state == kExtracting && !awaitingAnswer_) {
    unzFile h = (unzFile)unzipHandle;
    free(outputPath);
    free(entryName);
    outputPath = entryName = nullptr;
    if (nextEntry >= entryCount) {
      unzipRunning_ = false;
      Finish(1, nullptr);
      return;
    }
    int err = nextEntry == 0 ? Minizip()->unzGoToFirstFile(h) : Minizip()->unzGoToNextFile(h);
    nextEntry++;
    unz_file_info64 info;
    std::string whole;
    if (err != UNZ_OK || !ReadEntryInfo(h, &info, &whole)) {
      unzipRunning_ = false;
      Finish(0, nullptr);
      return;
    }
    char* name = whole.data();
    NormalizePathSeparators(name);
    if (strlen(name) != whole.size()) {  // a NUL inside would cut the name short
      unzipRunning_ = false;
      Finish(0, "illegal path in zip file (contains a NUL byte)");
      return;
    }
    int taken = nextEntry;
    int wanted = QueryExtract(name);
    if (guard.destroyed) return;
    if (state != kExtracting) break;
    if (!wanted || nextEntry != taken) continue;  // skipped, or started over meanwhile

    entryTime = -1;
    if (info.dosDate != 0) {
      struct tm t;
      memset(&t, 0, sizeof t);
      t.tm_sec = (int)info.tmu_date.tm_sec;
      t.tm_min = (int)info.tmu_date.tm_min;
      t.tm_hour = (int)info.tmu_date.tm_hour;
      t.tm_mday = (int)info.tmu_date.tm_mday;
      t.tm_mon = (int)info.tmu_date.tm_mon;
      t.tm_year = (int)info.tmu_date.tm_year - 1900;
      t.tm_isdst = -1;
      entryTime = mktime(&t);
    }
    std::string message;
    int step = PrepareEntry(name, info.internal_fa, (int)(info.version >> 8) & 0xff, &message);
    if (step < 0) {
      unzipRunning_ = false;
      Finish(0, message.c_str());
      return;
    }
    if (step == 0) continue;
    if (step == 2) {
      awaitingAnswer_ = true;
      resumeRequested_ = false;
      QueryOverwrite(outputPath);
      if (guard.destroyed) return;
      if (!resumeRequested_) break;  // the answer comes later
      resumeRequested_ = false;
      continue;
    }
    bool ok = ExtractCurrent(&message);
    if (guard.destroyed) return;
    if (!ok) {
      unzipRunning_ = false;
      Finish(0, message.c_str());
      return;
    }
  }
  unzipRunning_ = false;
}

void ZipFile::AnswerOverwrite(bool overwrite, bool forAll) {
  if (state != kExtracting || !awaitingAnswer_) return;
  awaitingAnswer_ = false;
  if (forAll) overwriteAnswer = overwrite ? kOverwriteAll : kKeepAll;
  if (overwrite) {
    Guard guard(this);
    std::string message;
    bool ok = ExtractCurrent(&message);
    if (guard.destroyed) return;
    if (!ok) {
      unzipRunning_ = false;
      Finish(0, message.c_str());
      return;
    }
  }
  Unzip();
}

// ---- Directory walks ----

namespace {

void WalkDirectory(WalkFileTree* walker, const std::string& dir, const char* prefix,
                   const char* extensions) {
  char** entries = nullptr;
  int count = ListDirectory(dir.c_str(), &entries, 0);
  for (int i = 0; i < count; i++) {
    const char* name = entries[i];
    if (EndsWithSeparator(name)) continue;
    if (prefix && !StartsWithNoCase(name, prefix)) continue;
    if (!EndsWithExtension(name, extensions)) continue;
    walker->FoundFile((dir + name).c_str());
  }
  for (int i = 0; i < count; i++) {
    std::string sub = dir + entries[i];
    if (EndsWithSeparator(entries[i]) && !IsSymlink(sub))
      WalkDirectory(walker, sub, prefix, extensions);
  }
  for (int i = 0; i < count; i++) free(entries[i]);
  free(entries);
}

}  // namespace

void WalkFileTree::Walk(const char* rootDirectory, const char* prefix, const char* extensions) {
  if (!rootDirectory || !*rootDirectory) return;
  std::string dir = rootDirectory;
  if (dir.back() != '/') dir += '/';
  root = dir.c_str();
  WalkDirectory(this, dir, prefix, extensions);
  root = nullptr;
}
