// ClientSocket's file transfers: uploads read from a FILE or a cache entry and go out as packets
// between the link's other messages; downloads are written into a FILE or a new cache entry,
// inflating a gzip transport on the way when asked. FileSender is the record of either.
//
// Everything a peer sends is checked before it is used: a header's sizes and packet total must
// agree and stay within kMaxTransferLength, and a data packet must carry exactly the bytes that
// belong at its place in the announced file. A packet that does not fit ends the download (status
// 2 to the sender) with nothing of it written.
#include "libvorn/net/filexfer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/types.h>

#include "libvorn/net/clisock.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/net/protocol.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/rscid.h"

uint32_t FilePacketTotal(uint32_t transportLength) {
  return 1 + transportLength / kFilePacketData + (transportLength % kFilePacketData ? 1 : 0);
}

// ---- FileSender ----

FileSender::FileSender()
    : file(nullptr), path(nullptr), text(nullptr), ownsFile(0), scrambler(nullptr), next(nullptr),
      refCount(0) {
  Reset();
}

FileSender::~FileSender() {
  // The chain is walked, not recursed, so a long list cannot exhaust the stack.
  FileSender* rest = next;
  next = nullptr;
  while (rest) {
    FileSender* after = rest->next;
    rest->next = nullptr;
    delete rest;
    rest = after;
  }
  free(path);
  free(text);
  if (ownsFile && file) fclose(file);
  delete scrambler;
}

void FileSender::Reset() {
  free(path);
  path = nullptr;
  name = nullptr;
  free(text);
  text = nullptr;
  if (ownsFile && file) fclose(file);
  file = nullptr;
  ownsFile = 0;
  delete scrambler;
  scrambler = nullptr;
  type = 0;
  id = kNoFileId;
  part = kNoFilePart;
  offset = 0;
  length = 0;
  transportLength = 0;
  cache = nullptr;
  entry = nullptr;
  typeByte = 0;
  scrambledPackets = 0;
  packetKey = 0;
  done = 0;
  transportCompression = 0;
  storageCompression = 0;
  userData = nullptr;
  packetsDone = 0;
  packetTotal = 0;
  requested = 0;
  zstream.Init();
}

bool FileSender::SetName(const char* newPath) {
  char* copy = newPath ? StrDup(newPath) : nullptr;
  free(path);
  path = copy;
  name = copy ? PathFileName(static_cast<const char*>(copy)) : nullptr;
  return copy || !newPath;
}

void FileSender::Release() {
  if (--refCount <= 0) delete this;
}

// ---- Lists ----

namespace {

// Appends s to the list, which takes a reference.
void Append(FileSender** list, FileSender* s) {
  s->next = nullptr;
  while (*list) list = &(*list)->next;
  *list = s;
  s->Retain();
}

// Takes s off the list, keeping the list's reference for the caller to drop; false when s is not
// on it.
bool Unlink(FileSender** list, FileSender* s) {
  for (; *list; list = &(*list)->next) {
    if (*list == s) {
      *list = s->next;
      s->next = nullptr;
      return true;
    }
  }
  return false;
}

bool Listed(const FileSender* list, const FileSender* s) {
  for (; list; list = list->next)
    if (list == s) return true;
  return false;
}

FileSender* Find(FileSender* list, uint16_t type, uint32_t id, uint32_t part) {
  for (; list; list = list->next)
    if (list->type == type && list->id == id && list->part == part) return list;
  return nullptr;
}

// A finished entry of the cache that holds the record's resource now, or null. Cache checks may
// remove the entry a record pointed at (and any other with its id), so the record looks again.
CacheEntry* RefindEntry(FileSender* d) {
  return d->cache ? d->cache->FindEntry(d->id) : nullptr;
}

}  // namespace

// ---- Uploads ----

void ClientSocket::StartUpload(FileSender* sender) {
  if (!sender || Listed(activeUploads, sender) || Listed(queuedUploads, sender)) return;
  SocketPin pin(this);
  sender->packetsDone = 0;
  sender->requested = 0;
  Append(&activeUploads, sender);
  if (activeUploads == sender) SendNextPacket(sender);
}

void ClientSocket::QueueUpload(FileSender* sender) {
  if (!sender || Listed(activeUploads, sender) || Listed(queuedUploads, sender)) return;
  SocketPin pin(this);
  sender->packetsDone = 0;
  sender->requested = 0;
  Append(&queuedUploads, sender);
  if (!activeUploads && queuedUploads == sender) SendNextPacket(sender);
}

void ClientSocket::SendNextPacket(FileSender* s) {
  if (!s) return;
  // A link that is down sends nothing: the record keeps its place for the next connection.
  if (state != kSockOpen || descriptor == -1) return;
  SocketPin pin(this);
  FileSenderPin senderPin(s);
  uint32_t n = s->packetsDone;
  if (n > 0 && n >= s->packetTotal) return;   // everything went out already

  NetMsg msg(s->type);
  msg.Reserve(kFilePacketRoom);
  bool failed = false;
  if (n == 0) {
    // A cache upload reads straight from the cache's file.
    if (s->cache && s->entry && s->cache->file) {
      s->file = s->cache->file;
      s->offset = s->entry->dataOffset;
      s->length = s->entry->length;
    }
    bool hasData = s->file != nullptr;
    if (hasData && !s->transportCompression) {
      s->transportLength = s->length;
    } else if (hasData && s->transportLength == 0 && s->length > 0) {
      BugPrintf("Failed to set transport length on compressed data\n");
      failed = true;
    }
    // A header without data is all there is of such a transfer.
    s->packetTotal = hasData ? FilePacketTotal(s->transportLength) : 1;
    msg.PutLong(s->id);
    msg.PutLong(s->part);
    msg.PutLong(0);
    msg.PutLong(s->packetTotal);
    msg.PutByte(hasData ? 1 : 0);
    msg.PutLong(s->length);
    msg.PutByte(s->typeByte);
    msg.PutString(s->path);
    msg.PutString(s->text);
    msg.PutByte(s->transportCompression);
    if (s->transportCompression) msg.PutLong(s->transportLength);
    if (s->scrambler) s->scrambler->Reset();
  } else {
    uint64_t dataOffset = uint64_t{n - 1} * kFilePacketData;
    uint64_t at = static_cast<uint64_t>(s->offset) + dataOffset;
    if (s->transportCompression != s->storageCompression) {
      BugPrintf("Unexpected compression mixture\n");
      failed = true;
    } else if (dataOffset >= s->transportLength) {
      failed = true;   // the record was changed under its transfer
    } else if (!s->file || s->offset < 0 ||
               fseeko(s->file, static_cast<off_t>(at), SEEK_SET) != 0) {
      BugPrintf("Failed to fseek() in ClientSocket::SendNextPacket(%hd,%ld,%ld,%ld,%ld): %s\n",
                static_cast<short>(s->type), static_cast<long>(s->offset),
                static_cast<long>(dataOffset), static_cast<long>(s->packetsDone),
                static_cast<long>(s->packetTotal), s->file ? strerror(errno) : "no file");
      failed = true;
    } else {
      uint64_t left = s->transportLength - dataOffset;
      uint32_t count = static_cast<uint32_t>(left < kFilePacketData ? left : kFilePacketData);
      msg.PutLong(s->id);
      msg.PutLong(s->part);
      msg.PutLong(n);
      msg.PutLong(s->packetTotal);
      msg.PutLong(static_cast<uint32_t>(dataOffset));
      // A file that shrank since the header would send a short packet the receiver refuses.
      if (!msg.PutFileBytes(s->file, count, s->scrambler)) {
        failed = true;
      } else {
        Event_UploadProgress(s->name, s->transportLength,
                             static_cast<uint32_t>(dataOffset + count));
      }
    }
  }
  if (!failed && s->scrambledPackets && !msg.Scramble(s->packetKey)) failed = true;
  if (failed || msg.error) {
    if (s->name) BugPrintf("Failed to send '%s'\n", s->name);
    s->done = 0;
    RemoveUpload(s);
    return;
  }
  if (++s->packetsDone >= s->packetTotal) {
    if (s->file) s->done = 1;
    RemoveUpload(s);
  }
  Event_TransferIdle();
  WriteMsg(&msg);
}

FileSender* ClientSocket::MakeCacheUpload(ResourceCache* cache, uint16_t type, uint32_t id,
                                          uint32_t part, bool scramble, void* userData) {
  auto* s = new (std::nothrow) FileSender;
  if (!s) {
    ReportOutOfMemory();
    return nullptr;
  }
  s->type = type;
  s->id = id;
  s->part = part;
  s->userData = userData;
  CacheEntry* e = cache ? cache->FindEntry(id) : nullptr;
  if (!e || !cache->file) {
    BugPrintf("Failed to find cache entry %lu in %s\n", static_cast<unsigned long>(id),
              cache ? PathFileName(cache->ReportPath()) : "no cache");
    return s;   // its header will say that there is no data
  }
  s->cache = cache;
  s->entry = e;
  s->file = cache->file;
  s->offset = e->dataOffset;
  s->length = e->length;
  s->typeByte = e->type;
  s->SetName(e->name);
  // Only plain entries are scrambled here; an entry stored scrambled (bit 7) goes as it is.
  if (scramble && e->type == (e->type & kResourceKindMask) && IsScrambledKind(e->type)) {
    s->scrambler = new (std::nothrow) StreamScrambler;
    if (s->scrambler) {
      s->scrambler->Seed(id);
      s->typeByte |= kResourceScrambled;
    } else {
      ReportOutOfMemory();
    }
  }
  return s;
}

void ClientSocket::HandleFileAck(NetMsg* msg, uint8_t flag) {
  if (!msg) return;
  SocketPin pin(this);
  uint32_t cur = 0, id = 0, part = 0;
  uint8_t status = 0;
  if (!msg->GetLong(id, cur) || !msg->GetLong(part, cur) || !msg->GetByte(status, cur)) return;
  if (status == kFileAckSend) {
    uint32_t wanted = 0;
    if (!msg->GetLong(wanted, cur)) return;
    FileSender* up = FindUpload(msg->type, id, part);
    if (!up) {
      if (wanted == 0) Event_RequestForFile(msg->type, id, static_cast<int32_t>(part), flag);
      return;
    }
    up->requested = wanted;
    if (wanted < up->packetsDone) return;   // sent already; the stream goes on
    SendNextPacket(up);
  } else if (status == kFileAckDone || status == kFileAckAbandoned) {
    FileSender* up = FindUpload(msg->type, id, part);
    if (!up) return;
    if (status == kFileAckDone) up->done = 1;
    RemoveUpload(up);
    UpdateWatch();
  }
}

void ClientSocket::DropFirstUpload() {
  if (activeUploads) RemoveUpload(activeUploads);
}

void ClientSocket::RemoveUpload(FileSender* sender) {
  if (!sender) return;
  SocketPin pin(this);
  FileSenderPin senderPin(sender);
  if (!Unlink(&activeUploads, sender) && !Unlink(&queuedUploads, sender)) return;
  sender->Release();   // the list's reference; the pin keeps it through the event
  Event_FileSent(sender);
}

FileSender* ClientSocket::FindUpload(uint16_t type, uint32_t id, uint32_t part) {
  if (FileSender* up = Find(activeUploads, type, id, part)) return up;
  FileSender* queued = Find(queuedUploads, type, id, part);
  if (!queued) return nullptr;
  // The list's reference moves along with the record.
  Unlink(&queuedUploads, queued);
  queued->next = activeUploads;
  activeUploads = queued;
  return queued;
}

FileSender* ClientSocket::FindActiveUpload(uint16_t type, uint32_t id, uint32_t part) {
  return Find(activeUploads, type, id, part);
}

// ---- Downloads ----

FileSender* ClientSocket::RequestDownload(ResourceCache* cache, uint16_t type, uint32_t id,
                                          uint32_t part, void* userData) {
  auto* d = new (std::nothrow) FileSender;
  if (!d) {
    ReportOutOfMemory();
    return nullptr;
  }
  SocketPin pin(this);
  d->cache = cache;
  d->type = type;
  d->id = id;
  d->part = part;
  d->userData = userData;
  FileSenderPin recordPin(d);
  Append(&downloads, d);
  if (downloads == d && d->requested == 0) SendFileAck(d, kFileAckSend);
  // A write that failed closed the link, and that ended the download again.
  return Listed(downloads, d) ? d : nullptr;
}

void ClientSocket::QueueDownload(FileSender* download, bool askNow) {
  if (!download || Listed(downloads, download)) return;
  SocketPin pin(this);
  Append(&downloads, download);
  if (downloads == download && askNow) SendFileAck(download, kFileAckSend);
}

void ClientSocket::AddDownload(FileSender* d, int mode) {
  if (!d) return;
  SocketPin pin(this);
  FileSenderPin recordPin(d);
  if (!Listed(downloads, d)) {
    if (Find(downloads, d->type, d->id, d->part)) {
      // Another record already receives this transfer; this one gets nothing.
      BugPrintf("Download %lu,%ld is already under way\n", static_cast<unsigned long>(d->id),
                static_cast<long>(static_cast<int32_t>(d->part)));
      Event_FileReceived(d);
      return;
    }
    Append(&downloads, d);
  }
  if (mode == 2) {
    d->done = 1;
    d->requested = 0;
    FinishDownload(d);
    return;
  }
  if (mode != 1) {
    FinishDownload(d);
    return;
  }
  if (d->packetsDone == 0) {
    // Nothing announced yet: storage is prepared when the header has come.
    if (downloads == d && d->requested == 0) SendFileAck(d, kFileAckSend);
    return;
  }
  if (d->cache) {
    if (d->cache->FindEntry(d->id) && d->cache->VerifyEntry(d->id, false)) {
      d->entry = RefindEntry(d);
      d->done = 1;   // held already: nothing travels
      FinishDownload(d);
      return;
    }
    uint32_t stored = d->storageCompression ? d->transportLength : d->length;
    CacheEntry* e = nullptr;
    if (!d->cache->CreateEntry(d->name, d->typeByte, stored, d->id, &e) || !e) {
      BugPrintf("Failed to add space to cache '%s'\n", d->cache->ReportPath());
      FinishDownload(d);
      return;
    }
    d->entry = e;
  } else if (!d->file) {
    FinishDownload(d);
    return;
  }
  if (d->packetsDone >= d->packetTotal) {
    d->done = 1;   // an empty file is complete with its header
    FinishDownload(d);
    return;
  }
  if (d->transportCompression == 1 && d->storageCompression == 0) {
    FILE* out = d->entry ? d->cache->file : d->file;
    int64_t base = d->entry ? int64_t{d->entry->dataOffset} : d->offset;
    d->zstream.Init();
    // Inflated bytes past the announced length would land on whatever follows the file's place.
    d->zstream.outputLimit = d->length;
    if (!out || !d->zstream.BeginRead(out, base)) {
      BugPrintf("Failed to write download data\n");
      FinishDownload(d);
      return;
    }
  }
  if (downloads == d && d->requested <= d->packetsDone) SendFileAck(d, kFileAckSend);
}

namespace {

// The sizes a header announced agree with each other and with the limit.
bool HeaderFits(const FileSender* d, uint32_t total) {
  if (d->length > kMaxTransferLength || d->transportLength > kMaxTransferLength) return false;
  if (total != FilePacketTotal(d->transportLength)) return false;
  if (d->transportCompression) {
    if (d->length > 0 && d->transportLength == 0) return false;
    // No gzip member inflates by more than deflate's best ratio.
    if (uint64_t{d->length} > uint64_t{d->transportLength} * kZlibMaxRatio) return false;
  }
  return true;
}

// Takes the header fields behind the leading four into the record; false when the header is
// cut short or its sizes do not fit (reported).
bool ReadHeader(FileSender* d, NetMsg* msg, uint32_t cur, uint32_t total, bool* hasData) {
  uint8_t data = 0, typeByte = 0, compression = 0;
  uint32_t length = 0;
  const char* path = nullptr;
  const char* text = nullptr;
  bool ok = msg->GetByte(data, cur) && msg->GetLong(length, cur) && msg->GetByte(typeByte, cur) &&
            msg->GetStringRef(path, cur) && msg->GetStringRef(text, cur);
  uint32_t transportLength = length;
  // Older senders end the header after the text.
  if (ok && cur < msg->length) {
    ok = msg->GetByte(compression, cur);
    if (ok && compression) ok = msg->GetLong(transportLength, cur);
  }
  *hasData = data != 0;
  d->length = length;
  d->typeByte = typeByte;
  d->transportCompression = compression;
  d->transportLength = transportLength;
  if (ok) {
    d->SetName(path);
    free(d->text);
    d->text = StrDup(text);
  }
  // A header without data carries nothing more, whatever total it names.
  d->packetTotal = data ? total : 1;
  if (ok && (!data || HeaderFits(d, total))) return true;
  BugPrintf("Refused file transmission header (length=%lu,transport=%lu,max=%lu,pid=%lu)\n",
            static_cast<unsigned long>(length), static_cast<unsigned long>(transportLength),
            static_cast<unsigned long>(total), static_cast<unsigned long>(d->part));
  return false;
}

// Stores the bytes of a data packet that was checked to fit; false on any failure (reported).
// With the last packet stored (and, compressed, the member whole) the record is marked done
// before Event_DownloadProgress, so a link that closes from that event ends it as done.
bool StoreData(ClientSocket* link, FileSender* d, const uint8_t* data, uint32_t count,
               uint32_t dataOffset, bool last) {
  if (d->transportCompression == d->storageCompression) {
    bool stored = false;
    if (d->entry && d->cache) {
      stored = d->cache->WriteEntryPart(d->entry, data, count, dataOffset);
      if (!stored) d->entry = nullptr;   // the cache dropped it
    } else if (d->file && d->offset >= 0) {
      uint64_t at = static_cast<uint64_t>(d->offset) + dataOffset;
      stored = fseeko(d->file, static_cast<off_t>(at), SEEK_SET) == 0 &&
               fwrite(data, 1, count, d->file) == count;
      if (!stored) BugPrintf("Error downloading data: %s\n", strerror(errno));
    }
    if (stored) {
      if (last) d->done = 1;
      link->Event_DownloadProgress(d->name, d->length, dataOffset + count);
    }
    return stored;
  }
  if (d->transportCompression != 1 || d->storageCompression != 0) {
    BugPrintf("Unexpected compression mixture (%d,%d)\n", d->storageCompression,
              d->transportCompression);
    return false;
  }
  ZStream& zs = d->zstream;
  if (d->entry) {
    // The cache may have moved to another FILE since the last packet.
    zs.file = d->cache ? d->cache->file : nullptr;
    zs.baseOffset = d->entry->dataOffset;
  }
  bool stored = zs.file && zs.SeekToOutput() && zs.Read(data, count);
  // The trailer may still be on its way until the last packet; then the member must be whole.
  if (stored && last) stored = zs.EndRead();
  if (!stored && zs.errorText) BugPrintf("Zip error: %s\n", zs.errorText);
  uint64_t inflated = zs.OutputLength();
  if (stored && last && inflated < d->length) {
    BugPrintf("Missing download data: %lu/%lu (%lu,%lu)\n", static_cast<unsigned long>(inflated),
              static_cast<unsigned long>(d->length),
              static_cast<unsigned long>(d->transportLength),
              static_cast<unsigned long>(d->packetsDone));
    return false;
  }
  if (stored) {
    if (last) d->done = 1;
    link->Event_DownloadProgress(d->name, d->length, static_cast<uint32_t>(inflated));
  }
  return stored;
}

}  // namespace

void ClientSocket::ReceiveFilePacket(NetMsg* msg) {
  if (!msg) return;
  SocketPin pin(this);
  uint32_t cur = 0, id = 0, part = 0, number = 0, total = 0;
  if (!msg->GetLong(id, cur) || !msg->GetLong(part, cur) || !msg->GetLong(number, cur) ||
      !msg->GetLong(total, cur))
    return;
  FileSender* d = Find(downloads, msg->type, id, part);
  bool fresh = false;
  if (!d) {
    if (number != 0) return;
    d = new (std::nothrow) FileSender;
    if (!d) {
      ReportOutOfMemory();
      return;
    }
    d->type = msg->type;
    d->id = id;
    d->part = part;
    fresh = true;
  }
  // A fresh record that nobody takes is deleted with this pin.
  FileSenderPin recordPin(d);

  auto unexpected = [&](uint32_t expected) {
    BugPrintf("Unexpected file transmission (packet_num = %lu (expected = %lu),max=%lu,pid=%lu)\n",
              static_cast<unsigned long>(number), static_cast<unsigned long>(expected),
              static_cast<unsigned long>(total), static_cast<unsigned long>(part));
    for (FileSender* x = downloads; x; x = x->next)
      DebugPrintf("Download list: crc=%lu, %lu/%lu, %ld\n", static_cast<unsigned long>(x->id),
                  static_cast<unsigned long>(x->packetsDone),
                  static_cast<unsigned long>(x->packetTotal),
                  static_cast<long>(static_cast<int32_t>(x->part)));
    FinishDownload(d);
  };
  if (number != d->packetsDone) {
    unexpected(d->packetsDone);
    return;
  }
  d->packetsDone++;

  if (number == 0) {
    bool hasData = false;
    if (!ReadHeader(d, msg, cur, total, &hasData)) {
      if (!fresh) FinishDownload(d);
    } else if (fresh) {
      if (hasData || d->length == 0) Event_RequestToPushFile(d);
    } else if (hasData) {
      AddDownload(d, 1);
    } else {
      FinishDownload(d);
    }
    return;
  }

  // A data packet holds exactly the bytes that belong at its place in the announced file.
  uint32_t dataOffset = 0;
  uint64_t expectedOffset = uint64_t{number - 1} * kFilePacketData;
  uint32_t count = 0;
  bool fits = msg->GetLong(dataOffset, cur) && total == d->packetTotal &&
              dataOffset == expectedOffset && expectedOffset < d->transportLength;
  if (fits) {
    uint64_t left = d->transportLength - expectedOffset;
    count = msg->length - cur;
    fits = count == (left < kFilePacketData ? left : kFilePacketData);
  }
  if (!fits) {
    unexpected(number);
    return;
  }
  bool last = d->packetsDone >= d->packetTotal;
  bool stored = StoreData(this, d, msg->body + cur, count, dataOffset, last);
  if (!Listed(downloads, d)) {
    // The progress event ended the download (the link closed): its outcome is out already.
  } else if (!stored) {
    BugPrintf("Failed to write download data\n");
    FinishDownload(d);
  } else if (!last) {
    SendFileAck(d, kFileAckSend);
  } else {
    FinishDownload(d);   // done since the last packet was stored
  }
  Event_TransferIdle();
}

void ClientSocket::ReceiveScrambledFilePacket(NetMsg* msg, uint32_t key) {
  if (!msg) return;
  SocketPin pin(this);
  if (msg->Unscramble(key)) {
    ReceiveFilePacket(msg);
    return;
  }
  // The download that asked for packets of this type is the one the damaged packet belongs to.
  for (FileSender* d = downloads; d; d = d->next) {
    if (d->type == msg->type && d->requested > 0) {
      BugPrintf("File packet failed its check (%hu)\n", msg->type);
      FinishDownload(d);
      return;
    }
  }
}

namespace {

// FinishDownload's steps, without asking for the next download when the caller ends them all.
void EndDownload(ClientSocket* link, FileSender* d, bool startNext) {
  SocketPin pin(link);
  FileSenderPin recordPin(d);
  if (d->done) {
    if (d->entry && d->cache) {
      if (!d->cache->VerifyEntry(d->entry, false)) d->done = 0;
      d->entry = RefindEntry(d);
    } else if (d->file && fflush(d->file) != 0) {
      BugPrintf("Error downloading data: %s\n", strerror(errno));
      d->done = 0;
    }
  }
  if (d->done) {
    bool empty =
        d->requested == 0 && d->id == kNoFileId && d->part == kNoFilePart && d->length == 0;
    if (!empty) link->SendFileAck(d, kFileAckDone);
  } else {
    link->SendFileAck(d, kFileAckAbandoned);
    if (d->entry && d->cache && d->requested > 0) {
      if (!d->cache->CheckEntryIfOpen(d->entry)) BugPrintf("Failed to complete download\n");
      d->entry = RefindEntry(d);
    }
    d->zstream.Init();   // ends an inflater that was left mid-stream
  }
  if (Unlink(&link->downloads, d)) d->Release();   // the pin keeps it through the event
  link->Event_FileReceived(d);
  FileSender* first = link->downloads;
  if (startNext && first && first->requested <= first->packetsDone && link->state == kSockOpen)
    link->SendFileAck(first, kFileAckSend);
}

int CountOf(const FileSender* list) {
  int n = 0;
  for (; list; list = list->next) ++n;
  return n;
}

// Takes the records listed now off the list and reports each as a failed upload. Records that
// the events list meanwhile stay (a link that retries in its event must not loop here).
void FailUploads(ClientSocket* link, FileSender** list) {
  for (int n = CountOf(*list); n > 0 && *list; --n) {
    FileSender* up = *list;
    FileSenderPin pin(up);
    Unlink(list, up);
    up->Release();
    up->done = 0;
    link->Event_FileSent(up);
  }
}

void ReleaseAll(FileSender** list) {
  while (FileSender* s = *list) {
    *list = s->next;
    s->next = nullptr;
    s->Release();
  }
}

}  // namespace

void ClientSocket::FinishDownload(FileSender* download) {
  if (download) EndDownload(this, download, true);
}

void ClientSocket::FreeFirstDownload() {
  if (downloads) FinishDownload(downloads);
}

void ClientSocket::SendFileAck(FileSender* d, uint8_t status) {
  if (!d) return;
  SocketPin pin(this);
  NetMsg ack(d->type);
  ack.PutLong(d->id);
  ack.PutLong(d->part);
  ack.PutByte(status);
  if (status == kFileAckSend) {
    ack.PutLong(d->packetsDone);
    d->requested = d->packetsDone + 1;
  }
  if (d->scrambledPackets && !ack.Scramble(d->packetKey)) return;
  WriteMsg(&ack);
}

void ClientSocket::AbortTransfers() {
  SocketPin pin(this);
  FailUploads(this, &activeUploads);
  FailUploads(this, &queuedUploads);
  for (int n = CountOf(downloads); n > 0 && downloads; --n) EndDownload(this, downloads, false);
}

// ---- What the connection core calls ----

void ClientSocket::EndTransfersOnClose() {
  SocketPin pin(this);
  for (int n = CountOf(downloads); n > 0 && downloads; --n) EndDownload(this, downloads, false);
  FailUploads(this, &activeUploads);
  // Queued uploads wait for the next connection, which needs their headers again.
  for (FileSender* q = queuedUploads; q; q = q->next) q->packetsDone = q->requested = 0;
}

bool ClientSocket::SendUploadPacket() {
  if (!activeUploads) return false;
  SendNextPacket(activeUploads);
  return true;
}

void ClientSocket::StartQueuedUpload() {
  FileSender* q = queuedUploads;
  if (q && !activeUploads && q->packetsDone == 0 && state == kSockOpen) SendNextPacket(q);
}

void ClientSocket::FreeTransfers() {
  ReleaseAll(&activeUploads);
  ReleaseAll(&queuedUploads);
  ReleaseAll(&downloads);
}
