// What a client is sent of the world's files at its start: the client script (141), the
// interface skin (175) and the control_freak setting (226); and the delivery of a transfer's
// reply (message 155) to the proc that waits for it.
#include <cstdlib>
#include <vector>

#include "libvorn/builder/value.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/session/clienthandlers.h"
#include "libvorn/server/session/link.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/slink.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/worldrsc.h"

namespace {

WorldResources* Resources() { return WorldCtx() ? WorldCtx()->resources : nullptr; }

// The bytes of a world resource, then a NUL; false when it cannot be read.
bool PutResourceText(NetMsg* msg, uint32_t index) {
  WorldResources* w = Resources();
  ResourceCache* cache = nullptr;
  CacheEntry* entry = w ? w->EntryAndCacheAt(index, &cache) : nullptr;
  if (!entry || !cache) return false;
  std::vector<char> bytes(entry->length + 1u, 0);
  if (entry->length && !cache->ReadEntryData(entry, bytes.data(), entry->length, 0)) return false;
  return msg->PutBytes(bytes.data(), entry->length + 1u);
}

uint16_t ControlFreak(Link* r) {
  WorldResources* w = Resources();
  if (r->controlFreak < 0) r->controlFreak = w ? w->control_freak : 0;
  return (uint16_t)r->controlFreak;
}

}  // namespace

void SendClientScript(uint16_t index) {
  WorldResources* w = Resources();
  if (!GetLink(index) || !w) return;
  NetMsg m(141);
  if (w->scriptText != kNoTableId && IsLiveString(w->scriptText)) {
    m.PutString(GetStringText(w->scriptText));
  } else if (w->scriptFile != kNoTableId) {
    if (!PutResourceText(&m, w->scriptFile)) {
      BugPrintf("Failed to load client script\n");
      return;
    }
  } else {
    return;
  }
  SendMsgToClient(&m, index);
}

void SendClientSkin(uint16_t index) {
  Link* r = GetLink(index);
  WorldResources* w = Resources();
  if (!r || !w) return;
  NetMsg m(175);
  if (w->skinFile == kNoTableId) {
    m.PutString("");
  } else if (!PutResourceText(&m, w->skinFile)) {
    BugPrintf("Failed to load client skin\n");
    return;
  }
  m.PutString("");
  m.PutShort(ControlFreak(r));
  SendMsgToClient(&m, index);
}

void SendControlFreak(uint16_t index) {
  Link* r = GetLink(index);
  if (!r) return;
  NetMsg m(226);
  m.PutShort(ControlFreak(r));
  SendMsgToClient(&m, index);
}

void DeliverTransferReply(int8_t code, const char* text, uint32_t key) {
  if (key == 0xFFFFFFFFu) return;
  Value reply = kNullValue;
  if (text && *text) reply = MakeValue(AddString(text), kValText);
  else if (code >= 0) reply = MakeFloatValue((float)code);
  DeliverRequestReply(reply, key);
}
