// Compiled icon streams: recognising them, writing and reading their list, and the reader that
// fetches the resources a stream names before evaluating it.
#include "libvorn/icons/iconstream.h"

#include <cstring>
#include <new>
#include <vector>

#include "libvorn/icons/icon.h"
#include "libvorn/icons/iconoplist.h"
#include "libvorn/icons/imagelimits.h"
#include "libvorn/icons/imageload.h"
#include "libvorn/utils/byteorder.h"

bool IsIconStreamFile(FILE* file) {
  long at = ftell(file);
  char magic[4];
  bool ok = fread(magic, 1, 4, file) == 4 && memcmp(magic, "DQZI", 4) == 0;
  if (at >= 0) fseek(file, at, SEEK_SET);
  return ok;
}

bool IconStreamDirs(FILE* file, int* dirs) {
  if (!IsIconStreamFile(file)) return false;
  if (dirs) *dirs = 8;
  return true;
}

// -- the stored list --

bool IconCacheEntry::Write(const IconOpList& list, FILE* file) {
  char header[8];
  memcpy(header, "DQZI", 4);
  int at = 4;
  // The length goes in after the four magic bytes, so a list of 5 bytes makes a 13-byte stream and
  // an empty one just these 8 bytes.
  PackU32LE(static_cast<uint32_t>(list.length), header, &at);
  if (fwrite(header, 1, 8, file) != 8) return false;
  if (list.length > 0 && fwrite(list.bytes, 1, list.length, file) != static_cast<size_t>(list.length)) return false;
  // Buffered data may fail to reach the disk only now, so the flush result is part of the answer.
  return fflush(file) == 0 && !ferror(file);
}

bool IconCacheEntry::Read(IconOpList* list, FILE* file) {
  unsigned char raw[4];
  if (fread(raw, 1, 4, file) != 4) return false;
  int at = 0;
  uint32_t n = UnpackU32LE(reinterpret_cast<const char*>(raw), &at);
  // The list can be no longer than what is left of the file, nor than the stream limit.
  long here = ftell(file);
  if (here < 0 || fseek(file, 0, SEEK_END) != 0) return false;
  long end = ftell(file);
  if (end < here || fseek(file, here, SEEK_SET) != 0) return false;
  if (n > kMaxIconStreamList || n > static_cast<uint64_t>(end - here)) return false;
  // The caller's list is cleared only once the length has been accepted; a refused length leaves
  // it as it was.
  list->Clear();
  if (!list->Reserve(static_cast<int>(n))) return false;
  if (n > 0 && fread(list->bytes, 1, n, file) != n) return false;
  list->length = static_cast<int>(n);
  list->bytes[n] = 0;
  return true;
}

// -- reading streams --

namespace {

// Shared by the fetches of one stream. The remaining count says how many of them have yet to
// finish, and ReleaseJob evaluates and deletes the job when it reaches zero.
struct IconStreamJob {
  int remaining = 0;
  Icon* target = nullptr;
  IconOpList list;
  ClassyCallback* loader = nullptr;
  IconResourceHooks hooks;
};

// One index named by the list. It holds the icon that a nested stream is evaluated into, and is
// deleted before its share of the job is released.
struct IconStreamFetch {
  uint32_t index = 0;
  Icon icon;
  IconStreamJob* job = nullptr;
};

void ReleaseJob(IconStreamJob* job) {
  if (--job->remaining > 0) return;
  job->list.Evaluate(0, job->target, &job->hooks, false, false);
  // Taken out first because the job is deleted before the loader runs.
  ClassyCallback* loader = job->loader;
  delete job;
  if (loader && loader->function) loader->Fire();
  else delete loader;
}

void NestedReady(ClassyCallback* cb) {
  IconStreamFetch* s = static_cast<IconStreamFetch*>(cb->userData);
  IconStreamJob* job = s->job;
  // The hook must finish with the icon during this call, since the fetch that holds it is deleted
  // next.
  if (job->hooks.iconReady) job->hooks.iconReady(s->index, &s->icon);
  delete s;
  ReleaseJob(job);
}

void ResourceArrived(ClassyCallback* cb) {
  IconStreamFetch* s = static_cast<IconStreamFetch*>(cb->userData);
  IconStreamJob* job = s->job;
  const IconResourceHooks& h = job->hooks;
  // A nested stream is read ahead only for a loader that keeps what it reads; otherwise the
  // evaluation reads the resource itself when an operation needs it.
  if (!(h.iconById && h.iconById(s->index)) && h.iconReady && h.open && BeginIconRead(s->index)) {
    FILE* f = h.open(s->index);
    uint32_t type = kImageEmpty;
    if (f && DetectImageType(f, &type) && type == kImageIconStream) {
      LoadRequest request;
      request.file = f;
      request.target = &s->icon;
      request.worldVersion = h.worldVersion;
      request.delayPercent = h.delayPercent;
      request.callback = new IconContextCallback(NestedReady, nullptr, s, &h);
      bool ok = Icon::LoadFromFile(request);
      EndIconRead();
      if (h.close) h.close(f);
      if (ok) {
        delete request.callback;  // none: the stream reader took it
        return;
      }
      delete request.callback;
    } else {
      EndIconRead();
      if (f && h.close) h.close(f);
    }
  }
  delete s;
  ReleaseJob(job);
}

}  // namespace

bool ReadIconStream(FILE* file, Icon* target, ClassyCallback* loader) {
  if (!file || !target) return false;
  char magic[4];
  if (fread(magic, 1, 4, file) != 4 || memcmp(magic, "DQZI", 4) != 0) return false;
  IconStreamJob* job = new (std::nothrow) IconStreamJob;
  if (!job || !IconCacheEntry::Read(&job->list, file)) {
    delete job;
    return false;
  }
  job->target = target;
  job->loader = loader;
  // A plain callback leaves the hooks at their defaults.
  if (IconContextCallback* context = dynamic_cast<IconContextCallback*>(loader)) job->hooks = context->hooks;
  std::vector<uint32_t> indices;
  int cursor = 0;
  // The id is held in 64 bits so that a negative end marker stays distinct from every 32-bit
  // index.
  for (int64_t id; (id = job->list.NextIconId(&cursor)) >= 0;) indices.push_back(static_cast<uint32_t>(id));
  if (indices.empty()) {
    // With nothing to fetch, a count of one lets ReleaseJob evaluate the list and fire the loader
    // right here.
    job->remaining = 1;
    ReleaseJob(job);
    return true;
  }
  // The full count is set before the first fetch, because a fetch may arrive at once. Counting up
  // inside the loop would let the first arrival reach zero and delete the job while others still
  // need it.
  job->remaining = static_cast<int>(indices.size());
  // Copied out of the job, which the last arrival can delete while the hook is still running.
  IconResourceHooks::FetchHook fetch = job->hooks.fetch;
  for (uint32_t index : indices) {
    IconStreamFetch* s = new IconStreamFetch;
    s->index = index;
    s->job = job;
    ClassyCallback* arrived = new ClassyCallback(ResourceArrived, nullptr, s);
    if (fetch) fetch(index, arrived);
    else arrived->Fire();
  }
  return true;
}
