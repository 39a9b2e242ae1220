/*
 * Routes every incoming client message by the state of the client's record: a new connection may
 * report a port or ask a topic query, one past the version step may log in, and one in the world
 * reaches the handler table. Handlers read the body in its fixed order through a moving position
 * and pass the values on. A topic query runs the world's Topic, whose result comes back through a
 * completion that writes the reply. Such calls can end the client, so code that goes on afterwards
 * looks its record up again, and answers to requests carry the link's generation.
 */
#include "libvorn/server/session/dispatch.h"

#include <cstdlib>
#include <cstring>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/records.h"
#include "libvorn/builder/value.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/interp/interp_versions.h"
#include "libvorn/server/session/clienthandlers.h"
#include "libvorn/server/session/debugaccess.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/clientstart.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/session/login.h"
#include "libvorn/server/session/output.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/slink.h"
#include "libvorn/server/session/worldport.h"
#include "libvorn/server/world/changestamp.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/builder/worldflags.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paramlist.h"

namespace {

// Bits of a link's topicQuery: the first is set for each topic query, and the second is added for
// a ping from the master, which changes how the result is answered.
constexpr uint8_t kTopicQuery = 1;
constexpr uint8_t kTopicPing = 2;

const char* SkipQueryMark(const char* text) { return *text == '#' || *text == '?' ? text + 1 : text; }

// Gives an empty text for a missing id or one whose string is no longer live, so replies keep
// their layout.
const char* TextOrEmpty(uint32_t id) { return id != 0xFFFF && IsLiveString(id) ? GetStringText(id) : ""; }

// Looks the record up itself because it runs after the command or topic, which may have removed
// the client.
void NoteActivity(uint16_t index) {
  if (Link* r = GetLink(index)) {
    r->lastActivity = CurrentServerTick();
    r->inactivityCarry = 0;
  }
}

// Message 46: a child server this one started reports its port. Only a peer on this machine can
// be such a child; the report ends the connection either way.
void HandleStartupReport(NetMsg* msg, uint16_t index) {
  Link* r = GetLink(index);
  if ((r->peerAddress >> 24) == 127) {
    uint32_t cur = 0, port = 0, token = 0;
    // Read only to move the position past the string.
    msg->GetString(cur);
    msg->GetLong(port, cur);
    msg->GetLong(token, cur);
    DeliverStartupAddress(port, token);
  }
  RemoveClient(index);
}

// Message 131: a topic query of another program, answered by the world's Topic.
void HandleTopicQuery(NetMsg* msg, uint16_t index) {
  Link* r = GetLink(index);
  r->topicQuery = kTopicQuery;
  if (ServerSideLink* link = static_cast<ServerSideLink*>(ClientLinkOf(index))) {
    link->addressCheckOn = 1;
    if (link->banned || (!link->addressChecked && link->CheckAddressBan())) return;
  }
  if (GuardDenialOfService(index)) return;
  // The guard may have dropped the client, so the earlier pointer is not used again.
  r = GetLink(index);
  if (!r) return;
  // Clears what an earlier query on this link left, so its values cannot be taken for this one's.
  r->topicReply = 0;
  r->topicReplyKey = -1;
  r->topicReplyId = 0xFFFF;
  uint32_t cur = 0, port = 0, token = 0;
  uint8_t flags = 0;
  // The flags say which optional parts follow: 1 for two values before the port, 2 for a counted
  // list of strings after the query, 4 for a token at the end. The reads below must keep that
  // order.
  msg->GetByte(flags, cur);
  if (flags & 1) {
    msg->GetLong(r->topicValues[0], cur);
    msg->GetLong(r->topicValues[1], cur);
    r->topicReply = 1;
  }
  msg->GetLong(port, cur);
  const char* query = msg->GetString(cur);
  Value keys = kNullValue;
  if (flags & 2) {
    uint16_t count = 0;
    msg->GetShort(count, cur);
    uint32_t list = AllocateList(0);
    if (list != 0xFFFF) {
      keys = MakeValue(list, kValList);
      ListRecord* l = GetList(list);
      // The loop also ends with the body, so a count larger than what was sent adds no empty keys.
      for (uint16_t i = 0; i < count && cur < msg->length && l; ++i) {
        const char* key = msg->GetString(cur);
        if (l->count == l->capacity) {
          // Room grows 8, 16, 32 and so on: ten keys need two steps. If memory runs out, the list
          // keeps the keys read so far.
          uint32_t room = l->capacity ? l->capacity * 2 : 8;
          auto* grown = (Value*)realloc(l->items, room * sizeof(Value));
          if (!grown) break;
          memset(grown + l->capacity, 0, (room - l->capacity) * sizeof(Value));
          l->items = grown;
          l->capacity = room;
        }
        uint32_t id = AddString(key);
        Value v = MakeValue(id, kValText);
        // The list holds a counted reference to each key.
        IncRefCount(v);
        l->items[l->count++] = v;
      }
    }
  }
  if (flags & 4) msg->GetLong(token, cur);
  const char* address = TextOrEmpty(r->address);
  // Built as address:port, the form in which it is compared with the master's address below.
  char sender[300];
  if (port)
    snprintf(sender, sizeof sender, "%s:%lu", address, (unsigned long)port);
  else
    snprintf(sender, sizeof sender, "%s", address);
  // The master proves itself with the token it started this server with.
  const char* master = MasterAddressText();
  // The sender must match the master's address and also bring the token; a token of -1 means that
  // this server has none, so no sender passes.
  bool fromMaster = master && !strcmp(master, sender) && (flags & 4) && SlaveToken() != -1 &&
                    token == (uint32_t)SlaveToken();
  query = SkipQueryMark(query);
  char* originAddress = nullptr;
  char* originQuery = nullptr;
  if (fromMaster) {
    // The parameters exist only inside this block, so the forwarded address and query are copied
    // and freed at the end. They then take the place of the message's own.
    ParamList params;
    params.ParseUrlParams(query);
    if (!strcmp(params.Get("_proxy", ""), "Wendrake.forward")) {
      const char* a = params.Get("origin_addr", nullptr);
      originAddress = a ? strdup(a) : nullptr;
      originQuery = strdup(SkipQueryMark(params.Get("origin_query", "")));
    }
  }
  const char* topicText = originQuery ? originQuery : query;
  uint32_t textId = AddString(topicText);
  Value text = MakeValue(textId, kValText);
  IncRefCount(text);
  r->topicMaster = fromMaster;
  // Compares string ids instead of text: the string table gives equal text the same id.
  if (fromMaster && textId == kPredefPing) r->topicQuery |= kTopicPing;
  // Noted here but acted on at the end, so the world's Topic still sees the request before the
  // shutdown is scheduled.
  bool deleteRequest = fromMaster && !strcmp(topicText, "Del");
  Value addressValue = kNullValue;
  // A forwarded query without an origin address passes null instead of the master's own address.
  if (originQuery ? originAddress != nullptr : true) {
    addressValue = MakeValue(AddString(originQuery ? originAddress : sender), kValText);
    IncRefCount(addressValue);
  }
  Value args[4] = {text, addressValue, fromMaster ? MakeFloatValue(1) : kNullValue, keys};
  // Names the asking client to code running inside Topic; it is set for the length of the call
  // only.
  CurrentTopicClient() = index;
  // The index travels as the completion's data, and the reply is written there, so the value
  // returned here is just cleared.
  Value none = CallProcByName(kNullValue, 2, kPredefTopic, MakeValue(0, kValWorld), args, 4, SendWorldTopicResult,
                              (void*)(uintptr_t)index);
  ClearValue(&none);
  CurrentTopicClient() = 0xFFFF;
  ClearValue(&text);
  ClearValue(&addressValue);
  ClearValue(&keys);
  free(originAddress);
  free(originQuery);
  if (deleteRequest) ScheduleShutdown();
}

// Message 17 for each proc id of message 16.
void SendProcDescriptions(NetMsg* msg, uint16_t index) {
  uint32_t cur = 0;
  uint16_t id = 0;
  uint32_t words = ProcArgWordsForWorld();
  // A lone trailing byte is ignored. An id without a proc is still answered, by a reply that holds
  // the id alone.
  while (cur + 2 <= msg->length && msg->GetShort(id, cur)) {
    NetMsg reply(kMsgVerb);
    reply.PutShort(id);
    if (ProcRecord* p = GetProc(id)) {
      reply.PutString(TextOrEmpty(p->name));
      reply.PutString(TextOrEmpty(p->desc));
      reply.PutString(TextOrEmpty(p->category));
      reply.PutByte(p->srcRange);
      reply.PutByte(p->srcKind);
      // Small flags fit in one byte. From 0x80 on, the byte 0x80 marks the long form: flags of
      // 0x85 go out as 0x80, then 0x85 as a long, then the invisibility byte.
      if (p->flags < 0x80) {
        reply.PutByte((uint8_t)p->flags);
      } else {
        reply.PutByte(0x80);
        reply.PutLong(p->flags);
        reply.PutByte((uint8_t)p->invisibility);
      }
      IdArrayRecord* a = p->arguments != 0xFFFF ? GetIdArray(p->arguments) : nullptr;
      uint32_t n = a ? a->count / words : 0;
      // The count is sent in one byte, so arguments beyond 255 are left out.
      if (n > 255) n = 255;
      reply.PutByte((uint8_t)n);
      for (uint32_t i = 0; i < n; ++i) {
        auto word = [&](uint32_t k) -> uint32_t {
          // Arguments lie one after another in groups of words: with 4 words each, word 1 of
          // argument 2 is element 9.
          uint32_t at = i * words + k;
          return a->elements ? a->elements[at] : a->ids ? a->ids[at] : 0;
        };
        uint32_t mask = word(0);
        // Four-word worlds keep the upper half of the mask in the last word: 0x0001 and 0x0002
        // combine to 0x00020001.
        if (words == 4) mask |= word(3) << 16;
        uint32_t second = word(1);
        reply.PutLong(mask);
        // The second word carries two bytes, the high one sent first: 0x0302 goes out as 3, then
        // 2.
        reply.PutByte((uint8_t)(second >> 8));
        reply.PutByte((uint8_t)second);
      }
    }
    if (!GetLink(index)) return;
    SendMsgToClient(&reply, index);
  }
}

// Message 104 for each id array of message 103; the appearances go first.
void SendIdArrays(NetMsg* msg, uint16_t index) {
  uint32_t cur = 0, id = 0;
  while (cur + 4 <= msg->length && msg->GetLong(id, cur)) {
    IdArrayRecord* a = GetIdArray(id);
    // Unknown arrays get no reply, and the remaining ids are still served.
    if (!a) continue;
    NetMsg reply(kMsgAppearanceList);
    reply.PutLong(id);
    for (uint32_t i = 0; i < a->count; ++i) {
      uint32_t e = a->elements ? a->elements[i] : a->ids ? a->ids[i] : 0xFFFF;
      reply.PutLong(e);
      // Goes out at once while the reply is still being filled, so the client knows each
      // appearance before the list names it.
      if (e != 0xFFFF) SendAppearanceToClient(index, e, false);
      if (!GetLink(index)) return;
      // Looked up again each time, since the record may have moved or gone; if it is gone, the
      // reply holds the entries up to there.
      a = GetIdArray(id);
      if (!a) break;
    }
    SendMsgToClient(&reply, index);
  }
}

// Message 42: only a local client, or an administrator of a world that certifies its keys.
void HandleRebootRequest(uint16_t index) {
  Link* r = GetLink(index);
  if (IsLocalClient(r) || IsKeyAdministrator(r)) RebootWorld(1);
}

// ---- The handlers of a logged-in client's messages (smsgtable.def) ----
// Each gets a message of its type and the index of a client whose record exists.

void OnCommand(NetMsg* msg, uint16_t index) {
  RunClientCommand(msg, index);
  NoteActivity(index);
}

void OnClearAreaView(NetMsg*, uint16_t index) {
  ClearAreaViewBag(index);
  SendCellRanges(index, false);
}

void OnWantMob(NetMsg* msg, uint16_t index) {
  uint32_t cur = 0, a = 0;
  msg->GetLong(a, cur);
  SendMobInfo(index, a);
}

void OnWantObj(NetMsg* msg, uint16_t index) {
  uint32_t cur = 0, a = 0;
  msg->GetLong(a, cur);
  SendObjInfo(index, a);
}

// Runs each(id) for every u32 of the body while the client's record lasts.
template <class Each>
void EachWantedId(NetMsg* msg, uint16_t index, Each each) {
  // A body of 10 bytes yields two ids, the last two bytes being ignored. The record is checked
  // before each call because the one before may have ended the client.
  uint32_t cur = 0, a = 0;
  while (cur + 4 <= msg->length && msg->GetLong(a, cur) && GetLink(index)) each(a);
}

void OnWantMobs(NetMsg* msg, uint16_t index) {
  EachWantedId(msg, index, [index](uint32_t a) { SendMobInfo(index, a); });
}

void OnWantAppearances(NetMsg* msg, uint16_t index) {
  EachWantedId(msg, index, [index](uint32_t a) { SendAppearanceToClient(index, a, true); });
}

void OnWantObjs(NetMsg* msg, uint16_t index) {
  EachWantedId(msg, index, [index](uint32_t a) { SendObjInfo(index, a); });
}

void OnAppearancesReleased(NetMsg* msg, uint16_t index) {
  EachWantedId(msg, index, [index](uint32_t a) { ForgetClientAppearance(index, a); });
}

void OnWantAreas(NetMsg* msg, uint16_t index) {
  EachWantedId(msg, index, [index](uint32_t a) { SendAreaInfo(index, a); });
}

void OnPreferences(NetMsg* msg, uint16_t index) {
  uint32_t cur = 0;
  uint16_t s = 0;
  msg->GetShort(s, cur);
  GetLink(index)->clientSetting = s;
}

void OnDelayProbe(NetMsg*, uint16_t index) {
  NetMsg echo(kMsgDelayProbe);
  SendMsgToClient(&echo, index);
}

void OnNetworkDelay(NetMsg* msg, uint16_t index) {
  uint32_t cur = 0;
  uint16_t s = 0;
  msg->GetShort(s, cur);
  // Kept within 1 to 255, since the period is a byte and the update pass divides by it: 0 becomes
  // 1 and 300 becomes 255.
  GetLink(index)->updatePeriod = (uint8_t)(s < 1 ? 1 : s > 255 ? 255 : s);
}

void OnLoginDone(NetMsg*, uint16_t index) { SendMobGroup(index, GetLink(index)->mob); }
void OnStatusRequest(NetMsg*, uint16_t index) { SendStatusReport(index); }
void OnRestart(NetMsg*, uint16_t index) { ResetClientRecord(index); }

void OnWantAppearance(NetMsg* msg, uint16_t index) {
  uint32_t cur = 0, a = 0;
  msg->GetLong(a, cur);
  SendAppearanceToClient(index, a, true);
}

void OnRebootRequest(NetMsg*, uint16_t index) { HandleRebootRequest(index); }

void OnMaskCheck(NetMsg* msg, uint16_t index) {
  uint32_t cur = 0, a = 0;
  msg->GetLong(a, cur);
  const char* text = msg->GetString(cur);
  MatchArgumentForClient(index, text, a);
}

// Unlike the mask check above, asking for a completion counts as activity of the player.
void OnMaskExpand(NetMsg* msg, uint16_t index) {
  uint32_t cur = 0, a = 0;
  msg->GetLong(a, cur);
  const char* text = msg->GetString(cur);
  CompleteArgumentForClient(index, text, a);
  NoteActivity(index);
}

void OnChoiceAnswer(NetMsg* msg, uint16_t index) {
  uint32_t generation = GetLink(index)->generation;
  uint32_t cur = 0, a = 0;
  uint16_t s = 0;
  msg->GetShort(s, cur);
  msg->GetLong(a, cur);
  // 0xFFFF stands for no choice and becomes null; other values are read as signed, so 3 stays 3
  // and 0xFFFE becomes -2. The generation ties the answer to this connection and not to a later
  // client with the same index.
  if (!DeliverClientRequestReply(s == 0xFFFF ? kNullValue : MakeFloatValue((float)(int16_t)s), a, index,
                                 generation))
    BadClientMessage(index, "Reply %lu to no request of this client\n", (unsigned long)a);
}

void OnInputAnswer(NetMsg* msg, uint16_t index) {
  uint32_t generation = GetLink(index)->generation;
  uint32_t cur = 0, a = 0;
  // The value comes before the request id and its length varies, so it has to be read first to
  // find the id.
  Value answer = ReadCommandArgument(index, kNullValue, nullptr, 0, msg, cur);
  msg->GetLong(a, cur);
  DeliverInputAnswer(answer, a, index, generation);
  ClearValue(&answer);
}

void OnClientCaps(NetMsg* msg, uint16_t index) {
  Link* r = GetLink(index);
  uint32_t cur = 0;
  uint8_t byte = 0;
  msg->GetByte(byte, cur);
  uint8_t before = r->clientCaps;
  r->clientCaps = byte;
  // Only a change from off to on sends the area view afresh: going from 1 to 3 does, while staying
  // at 2 or clearing the bit does not.
  if (!(before & 2) && (byte & 2)) {
    ClearAreaViewBag(index);
    SendCellRanges(index, true);
  }
}

void OnStatObjectUp(NetMsg*, uint16_t index) { MoveStatObjectUp(index); }

void OnTopic(NetMsg* msg, uint16_t index) {
  uint32_t cur = 0;
  const char* text = SkipQueryMark(msg->GetString(cur));
  HandleClientTopic(AddString(text), index, nullptr, nullptr);
  NoteActivity(index);
}

void OnPing(NetMsg* msg, uint16_t index) {
  // Copies the whole message, so the client gets its own body back under the reply's type.
  NetMsg reply(*msg);
  reply.type = kMsgPingReply;
  SendMsgToClient(&reply, index);
}

// Nothing is left to do: the arrival of any message has already reset the count of silent periods.
void OnPingReply(NetMsg*, uint16_t) {}

void OnAlertAnswer(NetMsg* msg, uint16_t index) {
  uint32_t generation = GetLink(index)->generation;
  uint32_t cur = 0, a = 0;
  msg->GetLong(a, cur);
  Value text = MakeValue(AddMacroString(msg->GetString(cur)), kValText);
  // Held while the answer is delivered and released afterwards, so the string lives through the
  // call.
  IncRefCount(text);
  DeliverClientAnswer(text, a, index, generation);
  ClearValue(&text);
}

void OnFileAck(NetMsg* msg, uint16_t index) {
  uint32_t cur = 0, a = 0;
  uint8_t byte = 0;
  msg->GetLong(a, cur);
  msg->GetByte(byte, cur);
  // The text is optional; null tells the receiver that none was sent, as opposed to an empty one.
  const char* text = cur < msg->length ? msg->GetString(cur) : nullptr;
  ClientAnsweredTransfer(index, (int8_t)byte, text, a);
}

void OnResourcesReceived(NetMsg*, uint16_t index) { SendWorldSetup(index); }

}  // namespace

// Holds 0xFFFF while no topic query is running.
uint16_t& CurrentTopicClient() {
  static uint16_t index = 0xFFFF;
  return index;
}

// Keeps the pointer and not a copy, so the text it is set to must outlive its use here.
const char*& MasterAddressText() {
  static const char* text = nullptr;
  return text;
}

// Runs as the completion of Topic, possibly when the client has already gone, in which case
// nothing is sent.
void SendWorldTopicResult(Value result, void* data) {
  uint16_t index = (uint16_t)(uintptr_t)data;
  Link* r = GetLink(index);
  if (!r) return;
  if ((r->topicQuery & kTopicPing) && !ValueIsTrue(result))
    result = MakeFloatValue((float)EnteredClientCount() + 1);
  NetMsg reply(kMsgTopicQuery);
  if (result.type == kValText) {
    // The reply opens with a byte for the kind of value: 6 before a string, 42 before a number
    // sent as its stored 32 bits, and 0 for null with nothing after it. Other kinds go out as null
    // with a notice on the server.
    reply.PutByte(6);
    reply.PutString(GetStringText(result.data));
  } else if (result.type == kValNumber) {
    reply.PutByte(42);
    reply.PutLong(result.data);
  } else {
    reply.PutByte(0);
    if (!IsNullValue(result))
      ServerPrintf("Return value from world.Topic() must be a number, text, or null\n");
  }
  SendMsgToClient(&reply, index);
}

void HandleClientMessage(NetMsg* msg, uint16_t index) {
  NoteWorldChange();
  Link* r = GetLink(index);
  if (!r) return;
  // Any message counts as a sign of life, whatever its type or the client's state.
  r->silentPeriods = 0;
  switch (r->state) {
    case kClientInWorld:
      DispatchClientMessage(msg, index);
      break;
    // Nothing but a login is accepted at this stage; any other message ends the connection.
    case kClientVersionDone:
      if (msg->type == kMsgLogin)
        ClientLogin(msg, index);
      else
        RemoveClient(index);
      break;
    case kClientNew:
      if (msg->type == kMsgStartupReport)
        HandleStartupReport(msg, index);
      else if (msg->type == kMsgTopicQuery)
        HandleTopicQuery(msg, index);
      else if (!r->qorvaVersion)
        RemoveClient(index);
      break;
    default:
      break;
  }
}

void DispatchClientMessage(NetMsg* msg, uint16_t index) {
  Link* r = GetLink(index);
  if (!r) return;
  switch (msg->type) {
// The included table expands to one case per line, each calling its handler with the message and
// index, so a new message type needs a table entry and a handler of that signature.
#define SERVER_MSG(type, Handler) \
  case type:                      \
    Handler(msg, index);          \
    break;
#include "libvorn/server/session/smsgtable.def"
#undef SERVER_MSG
    default:
      // Anything else is a fault of the client: reported once, kicked every time.
      if (!r->unexpectedReported)
        BugPrintf("Unexpected message %hu,%u\n", (unsigned short)msg->type, (unsigned)msg->length);
      r->unexpectedReported = 1;
      KickClient(index, 2);
      break;
  }
}
