// The file-transfer events of a player's link: a resource the peer asks for goes out from the
// world's caches; a file the peer offers (40) is taken only when the world's client AllowUpload
// says so, other pushes into the cache that holds their id; a received file joins the world's
// resources and is answered by its index (41, 44) or handed to the proc waiting for it (130); a
// file action that failed resumes its waiting proc with 0.
#include <cstdint>
#include <cstring>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/net/filexfer.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/session/clienthandlers.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/slink.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/worldrsc.h"

namespace {

// Transfers of an offered file (the client's upload), of a pushed resource, and of the files the
// server's file actions send.

WorldResources* Resources() { return WorldCtx() ? WorldCtx()->resources : nullptr; }

// The cache that holds id, else the one the world adds files to while it runs.
ResourceCache* CacheFor(uint32_t id) {
  WorldResources* w = Resources();
  if (!w) return nullptr;
  ResourceCache* cache = nullptr;
  w->FindIndexAndCache(id, &cache);
  return cache ? cache : w->hasDynamic ? &w->dynamicCache : &w->mainCache;
}

// An offer waiting for the world's AllowUpload: the link and the record (both held), and which
// client asked.
struct PendingOffer {
  ServerSideLink* link;
  FileSender* download;
  uint16_t index;
  uint32_t generation;
};

void AllowUploadCompleted(Value result, void* data) {
  auto* offer = static_cast<PendingOffer*>(data);
  ServerSideLink* link = offer->link;
  FileSender* d = offer->download;
  bool allowed = ValueIsTrue(result);
  DecRefCount(result);
  // The link still serves the client that was asked (it may have gone meanwhile).
  if (link->clientIndex == offer->index && GetLinkOfGeneration(offer->index, offer->generation)) {
    if (allowed) d->cache = CacheFor(d->id);
    link->AddDownload(d, allowed && d->cache ? 1 : 0);
  }
  d->Release();
  link->Release();
  delete offer;
}

}  // namespace

void ServerSideLink::Event_RequestForFile(uint16_t type, uint32_t id, int32_t part, uint8_t status) {
  (void)status;
  WorldResources* w = Resources();
  ResourceCache* cache = nullptr;
  uint32_t index = w ? w->FindIndexAndCache(id, &cache) : kNoResourceIndex;
  FileSender* s = index != kNoResourceIndex && cache ? MakeCacheUpload(cache, type, id, (uint32_t)part, false, nullptr)
                                                     : nullptr;
  if (!s || !s->entry) {
    delete s;
    BugPrintf("Failed to find cache entry crc=%lu,pid=%ld\n", (unsigned long)id, (long)part);
    return;
  }
  QueueUpload(s);
}

void ServerSideLink::Event_RequestToPushFile(FileSender* d) {
  if (d->type != kMsgOfferedFile) {
    d->cache = CacheFor(d->id);
    AddDownload(d, d->cache ? 1 : 0);
    return;
  }
  Link* r = GetLink(clientIndex);
  if (!r) return;
  auto* offer = new (std::nothrow) PendingOffer{this, d, clientIndex, r->generation};
  if (!offer) return;
  Retain();
  d->Retain();
  Value args[2] = {MakeValue(AddString(d->name ? d->name : ""), kValText), MakeFloatValue((float)d->length)};
  IncRefCount(args[0]);
  Value none = CallProcByName(r->mob, 2, kPredefAllowUpload, MakeValue(clientIndex, kValClient), args, 2,
                              AllowUploadCompleted, offer);
  ClearValue(&none);
  ClearValue(&args[0]);
}

void ServerSideLink::Event_FileReceived(FileSender* d) {
  WorldResources* w = Resources();
  uint32_t index = 0xFFFF;
  if (d->done && w) {
    ResourceCache* cache = nullptr;
    if (CacheEntry* e = w->FindEntry(d->id, &cache)) {
      uint32_t found = w->IndexOf(CacheFile(d->id, e->type));
      if (found != kNoResourceIndex) index = found;
    }
  }
  Link* r = GetLink(clientIndex);
  switch (d->type) {
    case kMsgOfferedFile: {
      NetMsg m(kMsgUploadIndex);
      m.PutLong(index);
      WriteMsg(&m);
      break;
    }
    case kMsgPushedFile: {
      NetMsg m(kMsgResourceIndex);
      m.PutShort((uint16_t)index);
      WriteMsg(&m);
      break;
    }
    case kMsgTopicFile:
      if (!r) break;
      r->topicReplyId = (uint16_t)index;
      DeliverReceivedFile(clientIndex);
      break;
    default: break;
  }
}

void ServerSideLink::Event_FileSent(FileSender* s) {
  if (s->type != kMsgClientFile || s->done) return;
  // A file action that did not reach the client: its waiting proc gets 0 (once: the client
  // answers a refused push too).
  TransferEndedUndelivered(clientIndex, (uint32_t)(uintptr_t)s->userData);
}
