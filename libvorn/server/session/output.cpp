/*
 * Builds client messages in one shared buffer and delivers them to one client, to a mob's client
 * or to all of them. BeginSharedMessage resets the buffer and raises the serial, a builder appends
 * the fields, and SendBroadcastToLink reads them back to send needed appearances first, rewrite
 * the message or refuse it. Buffer, note and serial are shared state, so one delivery must end
 * before the next build. With test hooks installed, BroadcastToClient and BroadcastImage report
 * the note instead of sending. A second shared table maps images to the clients holding them, and
 * the sending loops walk (index, generation) copies because a client may go away meanwhile.
 */
#include "libvorn/server/session/output.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "libvorn/builder/value.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/server/session/clienthandlers.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/slink.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/soundparams.h"

namespace {

struct BroadcastState {
  NetMsg msg;
  uint64_t serial = 0;   // a generation: never wraps, so no idle client ever misses one
  int delivering = 0;   // BroadcastToAll passes under way
  BroadcastNote note;   // what the test hooks see of the message
};

// Image id -> the indexes of the clients whose images hold it, ascending. Every change to a
// client's images goes through AddClientImage, RemoveClientImage or DropClientImages; readers
// still check each client's set, so an entry left behind by a slot reused elsewhere does no harm.
std::unordered_map<uint32_t, std::vector<uint16_t>>& ImageHolders() {
  // Allocated on first use and never freed, so the table stays usable while other static objects
  // are destroyed at exit.
  static auto* m = new std::unordered_map<uint32_t, std::vector<uint16_t>>;
  return *m;
}

// Keeps the vector sorted and free of duplicates, which the binary searches here and in
// DropImageHolder depend on: adding 5 to {2, 7} gives {2, 5, 7}, and adding 7 again changes
// nothing.
void NoteImageHolder(uint32_t image, uint16_t index) {
  std::vector<uint16_t>& v = ImageHolders()[image];
  auto at = std::lower_bound(v.begin(), v.end(), index);
  if (at == v.end() || *at != index) v.insert(at, index);
}

void DropImageHolder(uint32_t image, uint16_t index) {
  auto found = ImageHolders().find(image);
  if (found == ImageHolders().end()) return;
  std::vector<uint16_t>& v = found->second;
  auto at = std::lower_bound(v.begin(), v.end(), index);
  if (at != v.end() && *at == index) v.erase(at);
  // Removing the entry with its last holder keeps the table from growing with image ids nobody
  // shows. It invalidates v and found, so nothing may use them afterwards.
  if (v.empty()) ImageHolders().erase(found);
}

// The clients (index, generation) whose images hold the image now, in index order.
std::vector<std::pair<uint16_t, uint32_t>> ImageHoldersNow(uint32_t image) {
  // The result is a copy, so callers may add or remove holders while walking it. The generation
  // lets them notice through GetLinkOfGeneration that a slot has since passed to another client.
  std::vector<std::pair<uint16_t, uint32_t>> out;
  auto found = ImageHolders().find(image);
  if (found == ImageHolders().end()) return out;
  Value v = MakeValue(image, kValImage);
  for (uint16_t c : found->second)
    if (Link* r = GetLink(c); r && ValueSetContains(&r->images, v)) out.emplace_back(c, r->generation);
  return out;
}

BroadcastState& State() {
  static BroadcastState* s = [] {
    auto* b = new BroadcastState;
    b->msg.shared = 1;
    return b;
  }();
  return *s;
}

// The no-line-end code at the end of a text.
bool EndsWithNoLineEnd(const char* text, size_t n) {
  // The length test comes first, so a null text with n = 0 is not read. The casts matter where
  // char is signed: there the byte 0xFF would compare as -1 and never match.
  return n >= 2 && (uint8_t)text[n - 2] == 0xFF && (uint8_t)text[n - 1] == 0x12;
}

// The text with its NUL, or with "\n" and a NUL, by the no-line-end rule; empty texts get no line end.
void PutTextLine(NetMsg& m, const char* text) {
  // "hi" goes out as h, i, line feed, NUL; "hi" followed by the two code bytes goes out as h, i,
  // NUL. Null counts as empty and gives a single NUL.
  size_t n = text ? strlen(text) : 0;
  if (EndsWithNoLineEnd(text, n)) {
    m.PutBytes(text, (uint32_t)(n - 2));
    m.PutByte(0);
  } else if (n == 0) {
    m.PutByte(0);
  } else {
    m.PutBytes(text, (uint32_t)n);
    m.PutByte('\n');
    m.PutByte(0);
  }
}

// Sends the bit pattern of the float, not its rounded value: 1.0 travels as 0x3F800000. memcpy
// reads the bits without breaking the aliasing rules.
void PutFloat(NetMsg& m, float f) {
  uint32_t bits;
  memcpy(&bits, &f, 4);
  m.PutLong(bits);
}

bool IsListType(uint8_t t) {
  return (t >= 15 && t <= 28) || (t >= 44 && t <= 57) || (t >= 64 && t <= 68) || (t >= 70 && t <= 73);
}

// The appearance sent first, with the flag word's 0x200 for objs, mobs and areas.
void TellAppearance(uint16_t index, uint32_t appearance, bool forThing) {
  // 0xFFFF stands for no appearance, and then nothing is sent.
  if (appearance != 0xFFFF) SendAppearanceToClient(index, appearance, false, forThing);
}

// The reference to a thing as a client names it: kind byte and id.
void PutClientRefCode(NetMsg& m, Value v) {
  // These kind bytes are a different code from the one PutClientValueRef writes: an obj is 1 here
  // and 2 there, a turf 7 here and 1 there. The two functions cannot replace each other.
  switch (v.type) {
    case kValObj: m.PutByte(1); m.PutLong(v.data); return;
    case kValMob: m.PutByte(2); m.PutLong(v.data); return;
    case kValArea: m.PutByte(4); m.PutLong(v.data); return;
    case kValTurf: m.PutByte(7); m.PutLong(v.data); return;
    case kValResource: m.PutByte(5); m.PutLong(v.data); return;
    case kValText: m.PutByte(6); m.PutLong(v.data); return;
    case kValNumber: m.PutByte(10); m.PutLong(v.data); return;
    case kValNull: m.PutByte(0); m.PutLong(0xFFFF); return;
    // Other kinds share byte 9 and carry their type in the top eight bits: a type code of 0x32
    // with id 5 gives 0x32000005. Only the low 24 bits of the id travel.
    default: m.PutByte(9); m.PutLong((uint32_t)v.type << 24 | (v.data & 0xFFFFFF)); return;
  }
}

}  // namespace

NetMsg& BroadcastMsg() { return State().msg; }
uint64_t BroadcastSerial() { return State().serial; }
BroadcastNote& SharedNote() { return State().note; }

// The returned reference is the shared object itself, so whatever a builder puts into it is what
// the next delivery sends. The new serial makes every client eligible again in BroadcastToClient.
NetMsg& BeginSharedMessage(uint16_t type) {
  BroadcastState& s = State();
  // A build during a delivery replaces the bytes that the remaining recipients of that pass are
  // about to get. It is reported, but the build still goes ahead.
  if (s.delivering) BugPrintf("Broadcast message %hu built during a delivery\n", (unsigned short)type);
  s.msg.Init(type);
  s.msg.shared = 1;
  s.note = BroadcastNote{};
  s.note.type = type;
  ++s.serial;
  return s.msg;
}

void BeginTextMessage(const char* text, const char* target) {
  NetMsg& m = BeginSharedMessage(kMsgTextLine);
  PutTextLine(m, text);
  State().note.text = text ? text : "";
  // The target turns the finished text line into a control message in place: the type changes and
  // the name follows the text. The serial therefore rises once, and an empty target counts as
  // none.
  if (target && *target) {
    m.type = kMsgControlText;
    m.PutString(target);
    State().note.type = kMsgControlText;
    State().note.second = target;
  }
}

void BeginBrowseMessage(const char* text, const char* second) {
  // The text part is built as an ordinary text line and the type is changed afterwards, so the
  // line-end rule of PutTextLine holds here too.
  BeginTextMessage(text, nullptr);
  NetMsg& m = State().msg;
  m.type = kMsgBrowse;
  m.PutString(second);
  // Null and empty text both leave just a NUL in the text field, so this last byte is what tells
  // them apart.
  m.PutByte(text ? 0 : 1);
  State().note.type = kMsgBrowse;
  State().note.second = second ? second : "";
}

void BeginTextLine(const char* text) {
  NetMsg& m = BeginSharedMessage(kMsgTextLine);
  // Unlike PutTextLine, an empty or null text still gets its line end here: "" goes out as line
  // feed, NUL.
  size_t n = text ? strlen(text) : 0;
  if (EndsWithNoLineEnd(text, n)) {
    m.PutBytes(text, (uint32_t)(n - 2));
    m.PutByte(0);
    return;
  }
  m.PutBytes(text ? text : "", (uint32_t)n);
  m.PutByte('\n');
  m.PutByte(0);
}

// Writes a kind byte and then the fields of that kind. It may send appearances to the client while
// msg is half built; since msg can be the shared message, that send must not begin a shared
// message itself.
void PutClientValueRef(NetMsg* msg, Value v, uint16_t index) {
  switch (v.type) {
    case kValTurf: {
      uint32_t appearance = TurfAppearance(v);
      TellAppearance(index, appearance, false);
      msg->PutByte(1);
      msg->PutLong(v.data);
      msg->PutLong(appearance);
      return;
    }
    case kValObj:
    case kValMob: {
      // These values remain when the obj or mob no longer exists: the reference is still written,
      // with serial 0 and no appearance, so the field layout stays the same.
      uint32_t appearance = 0xFFFF;
      uint16_t serial = 0;
      if (v.type == kValObj) {
        if (ObjRecord* o = GetObj(v.data)) appearance = o->appearance, serial = o->serial;
      } else if (MobRecord* m = GetMob(v.data)) {
        appearance = m->appearance, serial = m->serial;
      }
      TellAppearance(index, appearance, true);
      msg->PutByte(v.type == kValObj ? 2 : 3);
      msg->PutLong(v.data);
      msg->PutShort(serial);
      msg->PutLong(appearance);
      return;
    }
    case kValArea: {
      AreaRecord* a = GetArea(v.data);
      uint32_t appearance = a ? a->appearance : 0xFFFF;
      TellAppearance(index, appearance, true);
      msg->PutByte(4);
      msg->PutLong(v.data);
      msg->PutLong(appearance);
      return;
    }
    case kValText:
      msg->PutByte(6);
      msg->PutString(GetStringText(v.data));
      return;
    case kValNumber:
      msg->PutByte(42);
      msg->PutLong(v.data);
      return;
    default:
      // A list is reduced to the single byte 15 whatever its exact type: type 50 lies in 44 to 57
      // and gives 15. Neither its id nor its contents are sent. Anything else becomes 0.
      msg->PutByte(IsListType(v.type) ? 15 : 0);
  }
}

// Nothing is built: the message is emptied (nothing to deliver) and the serial stays.
static void BuildNothing() {
  BroadcastState& s = State();
  s.msg.Init(kNoSharedMessage);
  s.msg.shared = 1;
  s.note = BroadcastNote{};
}

void BeginOutputText(uint16_t index, Value target, const char* text) {
  // The reference is built for this one client, whose missing appearances are sent along the way,
  // so the message is meant for delivery to the same index.
  if (!GetLink(index)) {
    BuildNothing();
    return;
  }
  NetMsg& m = BeginSharedMessage(kMsgTargetText);
  PutClientValueRef(&m, target, index);
  m.PutString(text ? text : "");
  State().note.thing = target;
  State().note.text = text ? text : "";
}

void BeginUrlMessage(const char* text) {
  BeginSharedMessage(kMsgOfferedAddress).PutString(text);
  State().note.text = text ? text : "";
}

void BeginClearOutput(const char* control) {
  BeginSharedMessage(kMsgClearOutput).PutString(control);
  State().note.text = control ? control : "";
}

void BeginImageMessage(uint32_t image) {
  ImageRecord* i = GetImage(image);
  if (!i) {
    BuildNothing();
    return;
  }
  NetMsg& m = BeginSharedMessage(kMsgImageAdded);
  // Image id and appearance must stay the first two fields, because SendBroadcastToLink reads them
  // back in this order for both the added and the moved message.
  m.PutLong(image);
  m.PutLong(i->appearance);
  PutClientRefCode(m, i->loc);
  State().note.image = image;
}

void BeginBroadcast(uint8_t kind, uint32_t a, uint32_t b, uint32_t c, uint8_t mode) {
  NetMsg& m = BeginSharedMessage(kMsgFileAction);
  // SendBroadcastToLink decodes exactly this sequence of kind, a, b, c and mode; a change to the
  // order or widths has to be made in both places.
  m.PutByte(kind);
  m.PutLong(a);
  m.PutLong(b);
  m.PutLong(c);
  m.PutByte(mode);
  BroadcastNote& n = State().note;
  n.kind = kind, n.a = a, n.b = b, n.c = c, n.mode = mode;
}

void BeginSoundMessage(const SoundParams* sound) {
  const SoundParams& s = *sound;
  NetMsg& m = BeginSharedMessage(kMsgSound);
  State().note.sound = s;
  // Unset marks become neutral values before the flags are worked out, so an unset pan (0xFFFF,
  // now 128) or preset (255, now 0) does not by itself add the first optional block.
  uint16_t pan = s.pan == 0xFFFF ? 128 : s.pan;
  uint8_t environment = s.envPreset == 255 ? 0 : s.envPreset;
  m.PutLong(s.file);
  m.PutByte((uint8_t)s.repeat);
  m.PutByte(s.wait);
  m.PutByte(s.channel);
  m.PutShort(s.volume);
  uint8_t flags = 0;
  if (pan != 128 || s.frequency != 0 || s.status || s.priority || environment) flags |= 0x1;
  if (s.x != 0 || s.y != 0 || s.z != 0) flags |= 0x2;
  if (s.given & kSoundGivenEcho) flags |= 0x4;
  if (s.given & kSoundGivenEnv) flags |= 0x8;
  // A plain sound ends after the volume, without even a flag byte.
  if (!flags) return;
  m.PutByte(flags);
  // The optional blocks follow in ascending bit order without lengths, so the flag byte alone
  // tells what comes next. With x = 3 and a given echo, the flags are 0x2 | 0x4 = 0x6: position
  // and falloff, then the echo values. A falloff at position 0, 0, 0 is not sent.
  if (flags & 0x1) {
    m.PutShort(pan);
    PutFloat(m, s.frequency);
    m.PutByte(s.priority);
    m.PutByte(s.status);
    m.PutByte(environment);
  }
  if (flags & 0x2) {
    PutFloat(m, s.x), PutFloat(m, s.y), PutFloat(m, s.z), PutFloat(m, s.falloff);
  }
  if (flags & 0x4)
    for (float f : s.echo) PutFloat(m, f);
  if (flags & 0x8)
    for (float f : s.env) PutFloat(m, f);
}

void BroadcastImage(uint32_t image) {
  ImageRecord* i = GetImage(image);
  if (!i) return;
  BeginImageMessage(image);
  BroadcastState& s = State();
  // The moved message has the same fields as the added one, so only the type is changed. Sent as
  // added, it would be dropped in SendBroadcastToLink, since these clients already hold the image.
  s.msg.type = kMsgImageMoved;
  s.note.type = kMsgImageMoved;
  bool large = AppearanceExceedsTile(i->appearance);
  Value turf = i->loc;
  int x = 0, y = 0, z = 0;
  // Coordinates are looked up only for an image larger than a tile, and x, y and z are used only
  // when that lookup succeeds. Clients whose view contains the place then get their map marked
  // dirty.
  bool placed = large && TurfCoords(turf, &x, &y, &z);
  for (auto [index, generation] : ImageHoldersNow(image)) {
    Link* r = GetLinkOfGeneration(index, generation);
    if (!r) continue;
    if (placed && ClientViewContains(index, x, y, z)) r->mapDirty = 1;
    if (InstalledSessionHooks)
      InstalledSessionHooks->Delivered(index, s.note);
    else
      SendBroadcastToLink(&s.msg, index);
  }
}

bool SendBroadcastToLink(NetMsg* msg, uint16_t index) {
  Link* r = GetLink(index);
  if (!r || (r->state != kClientInWorld && r->state != kClientNamedLogin)) return false;
  uint32_t cur = 0;
  switch (msg->type) {
    case kMsgFileAction: {
      uint8_t kind = 0, mode = 0;
      uint32_t a = 0, b = 0, c = 0;
      msg->GetByte(kind, cur), msg->GetLong(a, cur), msg->GetLong(b, cur), msg->GetLong(c, cur);
      msg->GetByte(mode, cur);
      ClientSocket* link = ClientLinkOf(index);
      // Mode 7 to a client without file transfers cannot go as a file and is rewritten as a browse
      // message. Kind 6 with a live string a gives that text, the second text and 0; any other
      // kind gives an empty text, the second text and 1. A CGI client gets the first text alone.
      if (mode != 7 || (link && link->HasFileTransfers())) return SendFileToClient(index, kind, a, b, c, mode);
      const char* first = kind == 6 && a != 0xFFFF && IsLiveString(a) ? GetStringText(a) : nullptr;
      const char* second = b != 0xFFFF && IsLiveString(b) ? GetStringText(b) : "";
      NetMsg browse(kMsgBrowse);
      browse.PutString(first ? first : "");
      if (!r->isCgi) {
        browse.PutString(second);
        browse.PutByte(first ? 0 : 1);
      }
      SendMsgToClient(&browse, index);
      return true;
    }
    case kMsgMissile: {
      uint32_t appearance = 0xFFFF;
      msg->GetLong(appearance, cur);
      // The appearance goes ahead of the message that names it, so the client can already resolve
      // the id.
      if (appearance != 0xFFFF) SendAppearanceToClient(index, appearance, false);
      break;
    }
    case kMsgImageMoved: {
      uint32_t image = 0, appearance = 0xFFFF;
      msg->GetLong(image, cur), msg->GetLong(appearance, cur);
      if (appearance != 0xFFFF) SendAppearanceToClient(index, appearance, false);
      break;
    }
    case kMsgImageAdded: {
      uint32_t image = 0, appearance = 0xFFFF;
      msg->GetLong(image, cur), msg->GetLong(appearance, cur);
      // Zero means the client already held the image: there is nothing to send, yet this counts as
      // success.
      if (AddClientImage(index, MakeValue(image, kValImage)) == 0) return true;
      // Each send below may end with the client gone and its slot reused, so the generation is
      // compared again before going on.
      uint32_t generation = r->generation;
      if (appearance != 0xFFFF) SendAppearanceToClient(index, appearance, false);
      if (!GetLinkOfGeneration(index, generation)) return false;
      // Pending removals leave before the addition. If the same image was removed and added again,
      // a removal sent later would take the new one away.
      SendImageRemovals(index);
      if (!GetLinkOfGeneration(index, generation)) return false;
      break;
    }
    case kMsgSound:
      if (!(r->clientCaps & 0xC)) return false;
      break;
    default:
      break;
  }
  SendMsgToClient(msg, index);
  return true;
}

bool BroadcastToClient(uint16_t index) {
  Link* r = GetLink(index);
  BroadcastState& s = State();
  if (!s.msg.type) return false;
  if (InstalledSessionHooks) {
    // Tests of world code see each delivery to a client that exists.
    if (!s.note.type || !r) return false;
    InstalledSessionHooks->Delivered(index, s.note);
    return true;
  }
  if (!r || r->broadcastSerial == s.serial) return false;
  // Marked before sending, so a repeated or nested call for the same message does nothing. The
  // mark stays even when SendBroadcastToLink refuses the message.
  r->broadcastSerial = s.serial;
  // Deliveries to a single client are counted as well; a counter, unlike a flag, stays right when
  // passes nest.
  ++s.delivering;
  bool sent = SendBroadcastToLink(&s.msg, index);
  --s.delivering;
  return sent;
}

bool BroadcastToMobClient(uint32_t mob) {
  MobRecord* m = GetMob(mob);
  return m && m->clientIndex != 0xFFFF && BroadcastToClient(m->clientIndex);
}

void BroadcastToAll() {
  BroadcastState& s = State();
  if (!s.msg.type) return;
  if (InstalledSessionHooks) {
    for (uint16_t i = 0, n = ClientSlotCount(); i < n; ++i) BroadcastToClient(i);
    return;
  }
  std::vector<std::pair<uint16_t, uint32_t>> clients;
  for (uint16_t i = 0, n = ClientSlotCount(); i < n; ++i)
    if (Link* r = GetLink(i)) clients.emplace_back(i, r->generation);
  ++s.delivering;
  for (auto [index, generation] : clients)
    if (Link* r = GetLinkOfGeneration(index, generation)) {
      // The serial is recorded but not tested here: a client reached earlier by BroadcastToClient
      // gets the message again, while a later BroadcastToClient for the same serial skips it.
      r->broadcastSerial = s.serial;
      SendBroadcastToLink(&s.msg, index);
    }
  --s.delivering;
}

// first must not be null, second may be. Both are left untouched when the result is false. For a
// control text the control's name is not returned: second becomes null.
bool GetBroadcastTexts(const char** first, const char** second) {
  NetMsg& m = State().msg;
  if (!m.length) return false;
  uint32_t cur = 0;
  if (m.type == kMsgPlainText || m.type == kMsgTextLine || m.type == kMsgControlText) {
    *first = m.GetString(cur);
    if (second) *second = nullptr;
    return true;
  }
  if (m.type == kMsgBrowse) {
    *first = m.GetString(cur);
    if (second) *second = m.GetString(cur);
    return true;
  }
  return false;
}

// Returns the pointer itself so callers can replace it. The text comes from strdup, so whoever
// replaces or clears it has to release it with free.
char*& ReservedKeyText() {
  static char* text = nullptr;
  return text;
}

void SendRebootNotice() {
  std::vector<std::pair<uint16_t, uint32_t>> clients;
  for (uint16_t i = 0, n = ClientSlotCount(); i < n; ++i)
    if (Link* r = GetLink(i)) clients.emplace_back(i, r->generation);
  for (auto [index, generation] : clients)
    if (GetLinkOfGeneration(index, generation))
      if (ClientSocket* link = ClientLinkOf(index)) link->AbortTransfers();
  // The notice goes out before any state changes, because SendBroadcastToLink accepts only clients
  // in the world or in a named login and would refuse one already marked as rebooting.
  NetMsg& m = BeginSharedMessage(kMsgRestart);
  for (auto [index, generation] : clients)
    if (GetLinkOfGeneration(index, generation)) SendBroadcastToLink(&m, index);
  static char* rebootKey = nullptr;
  bool matched = false;
  for (auto [index, generation] : clients) {
    Link* r = GetLinkOfGeneration(index, generation);
    if (!r) continue;
    const char* ckey = r->ckey != 0xFFFF ? GetStringText(r->ckey) : "";
    // An empty stored key is replaced by the next client's: keys "", "k1", "k2" store "", then
    // "k1", and keep "k1". A key left from an earlier call survives only if a client still
    // connected has it.
    if (!rebootKey || !*rebootKey) {
      free(rebootKey);
      rebootKey = strdup(ckey);
      if (*ckey) matched = true;
    } else if (!strcmp(rebootKey, ckey)) {
      matched = true;
    }
    if (r->state == kClientInWorld)
      r->state = kClientRebooting;
    else if (r->state != kClientNew)
      r->resetPending = 1;
  }
  if (!matched) {
    free(rebootKey);
    rebootKey = nullptr;
  }
  // Ownership moves to ReservedKeyText and the static is cleared, so the text has one owner. If a
  // key is already reserved, this one waits in the static for the next call.
  if (!ReservedKeyText() && rebootKey) {
    ReservedKeyText() = rebootKey;
    rebootKey = nullptr;
  }
  // Resetting comes last because the loop above still reads each client's key and state.
  for (auto [index, generation] : clients)
    if (GetLinkOfGeneration(index, generation)) ResetClientRecord(index);
}

// Returns zero both for a missing client and for an image already in the set. The holder table
// changes only on a real addition, which keeps it in step with the set.
int AddClientImage(uint16_t index, Value image) {
  Link* r = GetLink(index);
  if (!r) return 0;
  int added = ValueSetAdd(&r->images, image);
  if (added && image.type == kValImage) NoteImageHolder(image.data, index);
  return added;
}

void RemoveClientImage(uint16_t index, Value image) {
  Link* r = GetLink(index);
  if (!r || !ValueSetRemove(&r->images, image)) return;
  if (image.type == kValImage) DropImageHolder(image.data, index);
  r->imageUpdates.insert(r->imageUpdates.begin(), image);
}

void DropClientImages(Link* r) {
  // The set must still be full during this walk, since it names the table entries to drop. No
  // removals are queued for the client.
  for (BagItem* i = r->images.entries.First(); i; i = r->images.entries.Next(i))
    if (const Value& v = QZListItem::Of(i)->key; v.type == kValImage) DropImageHolder(v.data, r->index);
  ValueSetClear(&r->images);
}

void ForgetImageInClients(uint32_t image) {
  // The walk needs the copy from ImageHoldersNow: RemoveClientImage shrinks the holder vector and
  // erases it with the last client.
  for (auto [index, generation] : ImageHoldersNow(image)) RemoveClientImage(index, MakeValue(image, kValImage));
}

void SendImageRemovals(uint16_t index) {
  Link* r = GetLink(index);
  if (!r || r->imageUpdates.empty()) return;
  NetMsg m(kMsgImagesRemoved);
  for (const Value& v : r->imageUpdates) m.PutLong(v.type == kValImage ? v.data : 0xFFFF);
  // Emptied before sending, so a call made during the send finds nothing pending and does not
  // repeat the removals.
  r->imageUpdates.clear();
  SendMsgToClient(&m, index);
}

void SendGoodbye(uint16_t index) {
  if (!GetLink(index)) return;
  NetMsg m(kMsgGoodbye);
  m.PutByte(1);
  // The message has to go out first, while the client's record still exists.
  SendMsgToClient(&m, index);
  RemoveClient(index);
}

void SendClientDir(uint16_t index, uint8_t dir) {
  if (!GetLink(index)) return;
  NetMsg m(kMsgClientDir);
  m.PutByte(dir);
  SendMsgToClient(&m, index);
}
