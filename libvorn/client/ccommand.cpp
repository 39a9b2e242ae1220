// Verb commands, prompt answers and the command queue.
#include "libvorn/client/ccommand.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientflags.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmdparser.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/cscript.h"
#include "libvorn/client/csend.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/mwglobalcon.h"
#include "libvorn/client/parserrecord.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/rscid.h"
#include "libvorn/utils/timelib.h"

// Both number kinds share com type 10, because CidToComData turns a whole number into float bits.
// An unlisted type is reported and goes out as 0, the null type.
uint8_t CidTypeToComType(uint8_t type) {
  switch (type) {
    case kCvNull: return 0;
    case kCvMob: return 2;
    case kCvObj: return 1;
    case kCvTurf: return 3;
    case kCvWholeNumber:
    case kCvNumber: return 10;
    case kCvArea: return 4;
    case kCvServerResource: return 5;
    case kCvServerText: return 6;
    case kCvCell: return 7;
    case kCvDatum16: return 8;
    case kCvServerRef:
    case kCvAny: return 9;
    default:
      BugPrintf("Unexpected cid type %hu\n", (unsigned short)type);
      return 0;
  }
}

// Must be used with CidTypeToComType on the same value: type byte and data only make sense as a
// pair.
uint32_t CidToComData(uint8_t type, uint32_t data) {
  switch (type) {
    case kCvNull:
    case kCvMob:
    case kCvObj:
    case kCvNumber:
    case kCvArea:
    case kCvServerResource:
    case kCvServerText:
    case kCvCell:
    case kCvDatum16:
    case kCvServerRef:
    case kCvTurf: return data;   // a turf value holds its server position packed as x | y << 16
    case kCvWholeNumber: {
      // The whole number is converted to a float and its bit pattern is sent, so 5 goes out as
      // 0x40A00000. Values above 2^24 may be rounded.
      float f = (float)data;
      uint32_t bits;
      memcpy(&bits, &f, sizeof bits);
      return bits;
    }
    case kCvAny: return 0x22000000u;
    default: return 0;
  }
}

// Not a full inverse of CidTypeToComType: 10 comes back as kCvNumber even when it began as a whole
// number, and 3 and 8 have no case here, so they are reported and give null.
ClientValue ComToClientValue(uint8_t comType, uint32_t data) {
  switch (comType) {
    case 0: return MakeClientValue(kCvNull, data);
    case 1: return MakeClientValue(kCvObj, data);
    case 2: return MakeClientValue(kCvMob, data);
    case 4: return MakeClientValue(kCvArea, data);
    case 5: return MakeClientValue(kCvServerResource, data);
    case 6: return MakeClientValue(kCvServerText, data);
    case 7: return MakeClientValue(kCvCell, data);
    case 9: return MakeClientValue(kCvServerRef, data);
    case 10: return MakeClientValue(kCvNumber, data);
    default:
      BugPrintf("Unexpected com id type %hu\n", (unsigned short)comType);
      return NullValueRef();
  }
}

// ---- the queue's state ----

bool (*ClientUploadCacheAdd)(FILE* file, const char* name, int type, uint32_t* crc) = nullptr;
// The hooks may be null: without this one or ClientUploadCacheAdd an upload counts as failed,
// without ClientFilePushSink the command is abandoned, and without ClientHubFilesDisabled hub
// files count as enabled.
bool (*ClientUploadCacheHas)(uint32_t crc) = nullptr;
bool (*ClientFilePushSink)(uint32_t crc) = nullptr;
bool (*ClientHubFilesDisabled)() = nullptr;
// Set by Dispatch just before it sends. SubmitCommand measures the tick lag from it; 0 makes the
// next command look long overdue, so it need not wait.
int64_t ClientLastCommandUs = 0;
// -1 means no timer is armed. Code that removes the timer or sees it fire must restore -1, or
// SubmitCommand will not arm another.
int ClientCommandTimerId = -1;

namespace {

// Singly linked through next, in sending order; the list owns its commands and their texts.
QueuedCommand* queueHead = nullptr;
// The one command whose argument needs an answer from the server. It is not in the queue, and it
// is owned here until it is resumed or freed.
QueuedCommand* waiting = nullptr;
// Keys whose press has been dispatched and whose release has not: the origin without its 0x80
// release bit, and the key's value.
std::vector<std::pair<uint8_t, uint16_t>> heldKeys;
// The serial last accepted or dropped by SubmitCommand; lastSerialQueued tells which, and the rest
// of that serial's commands share its fate.
uint8_t lastSerial = 0;
bool lastSerialQueued = true;   // a serial counts as handled only once a flood dropped it
// Immediate prompt answers dispatched since the last queue run; the limit of 200 is checked in
// SubmitCommand and RunCommandQueue.
uint16_t immediateCount = 0;
std::string typedWord;          // the first word of the text a query resolves
char* decodeBuffer = nullptr;
size_t decodeCapacity = 0;

int64_t NowUs() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return (int64_t)tv.tv_sec * 1000000 + tv.tv_usec;
}

// A negative textLength means that the text ends at its zero byte.
uint32_t TextLength(const ArgNode& a) {
  if (!a.text) return 0;
  return a.textLength >= 0 ? (uint32_t)a.textLength : (uint32_t)strlen(a.text);
}

// Deep copy: the nodes go into one array, still linked through next, and each text is duplicated,
// so the caller's header and nodes may die afterwards. Returns null when memory runs out, with the
// partial copy freed.
QueuedCommand* Copy(const ClientCommandHeader& header, const ArgNode* args, int32_t replyId, uint8_t serial,
                    uint8_t origin, uint16_t originValue, uint8_t immediate) {
  QueuedCommand* q = new (std::nothrow) QueuedCommand{header, nullptr, replyId, serial, origin, originValue, immediate,
                                                      nullptr};
  if (!q) return nullptr;
  if (header.argc) {
    q->args = new (std::nothrow) ArgNode[header.argc]();
    if (!q->args) {
      delete q;
      return nullptr;
    }
  }
  const ArgNode* from = args;
  for (uint32_t i = 0; i < header.argc; i++) {
    ArgNode& to = q->args[i];
    if (from) {
      to = *from;
      // The borrowed pointer is cleared at once, since WaitComFree frees each text a node holds
      // and must not reach the caller's.
      to.text = nullptr;
      to.textLength = 0;
      if (from->text) {
        uint32_t n = TextLength(*from);
        char* text = (char*)malloc(n + 1);
        if (!text) {
          // Only the nodes before i own a text, so the count is cut to i before the copy is freed.
          q->header.argc = (uint8_t)i;
          WaitComFree(q);
          return nullptr;
        }
        memcpy(text, from->text, n);
        text[n] = 0;
        to.text = text;
        // textLength is 16 bits signed: a longer text is copied whole, but later reads stop at
        // 32767 bytes.
        to.textLength = (int16_t)(n > 0x7FFF ? 0x7FFF : n);
      }
      from = from->next;
    } else {
      to.kind = 6;   // fewer nodes than the count: the rest are left out
      to.refType = kCvNull;
      to.refData = kClientNone;
    }
    to.next = i + 1 < header.argc ? &q->args[i + 1] : nullptr;
  }
  return q;
}

QueuedCommand* Copy(const PendingCommand& c) {
  return Copy(*c.header, c.args, c.replyId, c.serial, c.origin, c.originValue, c.immediate);
}

// The argument kinds that Dispatch cannot send as they stand: a file path (3), kind 4, a typed
// word (5) and a file known by its crc (7).
bool NeedsServer(uint8_t kind) { return kind == 3 || kind == 4 || kind == 5 || kind == 7; }

bool HasServerArgs(const ArgNode* args, uint32_t argc) {
  for (uint32_t i = 0; args && i < argc; i++, args = args->next)
    if (NeedsServer(args->kind)) return true;
  return false;
}

// Compares node by node up to argc; lists that end early are equal only if they end together. A
// typed word (5) must match in both its text and its reference.
bool SameArgs(const ArgNode* a, const ArgNode* b, uint32_t argc) {
  for (uint32_t i = 0; i < argc; i++, a = a->next, b = b->next) {
    if (!a || !b) return a == b;
    if (a->kind != b->kind) return false;
    switch (a->kind) {
      case 1:
        if (a->number != b->number) return false;
        break;
      case 2:
      case 3:
      case 5:
      case 8: {
        uint32_t n = TextLength(*a);
        if (n != TextLength(*b) || (n && memcmp(a->text, b->text, n))) return false;
        if (a->kind == 5 && (a->refType != b->refType || a->refData != b->refData)) return false;
        break;
      }
      default:
        if (a->refType != b->refType || a->refData != b->refData) return false;
    }
  }
  return true;
}

// Origin, serial and immediacy are left out on purpose: a key repeat differs in those yet is the
// same command to the flood check.
bool SameCommand(const QueuedCommand* q, const PendingCommand& c) {
  const ClientCommandHeader& h = *c.header;
  return q->header.kind == h.kind && q->header.verb == h.verb && q->header.srcType == h.srcType &&
         q->header.srcData == h.srcData && q->header.argc == h.argc && SameArgs(q->args, c.args, h.argc);
}

bool KeyHeld(uint8_t key, uint16_t value) {
  for (auto& k : heldKeys)
    if (k.first == key && k.second == value) return true;
  return false;
}

void ArmTimer(int64_t us);

const char* BaseName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

std::string FirstWord(const ArgNode& a) {
  std::string text(a.text ? a.text : "", TextLength(a));
  size_t end = text.find_first_of(" \t");
  return end == std::string::npos ? text : text.substr(0, end);
}

void PutArgs(NetMsg* msg, const ArgNode* args, uint32_t n) {
  for (uint32_t i = 0; args && i < n; i++, args = args->next) EncodeCommandArg(*args, msg);
}

// Messages 57 and 63 with the source in command value form.
void PutQuery(NetMsg* m, uint8_t count, uint32_t mask, uint8_t srcType, uint32_t srcData, const ArgNode* args,
              uint16_t argCount, const char* text) {
  // The count is the caller's argument count for the query, while argCount below tells how many
  // arguments are written out before the text.
  m->PutShort(count);
  ClientPutMask(m, mask & 0xFFF);
  m->PutByte(srcType);
  m->PutLong(srcData);
  m->PutByte((uint8_t)argCount);
  PutArgs(m, args, argCount);
  m->PutString(text ? text : "");
}

// Tells who owns the command after Dispatch: after kSent and kAbandoned it has been freed, after
// kWaits it belongs to waiting. The caller must not use its pointer in the first two cases.
enum class Outcome { kSent, kWaits, kAbandoned };

Outcome Abandon(QueuedCommand* q) {
  WaitComFree(q);
  return Outcome::kAbandoned;
}

// Makes q the waiting command; a second one is dropped (checked before anything is pushed or
// asked, so that the server's answer cannot complete the wrong command).
bool CanWait(QueuedCommand* q) {
  if (!waiting) return true;
  BugPrintf("Unexpected call to AddIrqCommand()\n");
  (void)q;
  return false;
}

// Completes the arguments of q and sends it; q is then freed, or kept as the waiting command.
Outcome Dispatch(QueuedCommand* q) {
  // Key state is noted before the arguments are looked at, so it holds even if the command then
  // waits. Origin 0x02 with value 65 adds (2, 65) and origin 0x82 with 65 removes it; a resumed
  // press finds its key present and adds no second entry.
  if (q->origin && q->originValue) {
    std::pair<uint8_t, uint16_t> key{(uint8_t)(q->origin & 0x7F), q->originValue};
    auto at = std::find(heldKeys.begin(), heldKeys.end(), key);
    if (q->origin & 0x80) {
      if (at != heldKeys.end()) heldKeys.erase(at);
    } else if (at == heldKeys.end()) {
      heldKeys.push_back(key);
    }
  }
  if (q->immediate && q->replyId != -1) immediateCount++;
  // Arguments are resolved from left to right, one wait at a time. After an answer the command is
  // dispatched from the start again, and the arguments already resolved are now kind 0 and pass
  // straight through.
  uint32_t position = 0;
  for (ArgNode* a = q->args; a; a = a->next, position++) {
    switch (a->kind) {
      case 3: {
        const char* path = a->text ? a->text : "";
        FILE* f = nullptr;
        if (!*path || ClientServerAliasRunning || !(f = fopen(path, "rb"))) {
          BugPrintf("Cannot open %s\n", path);
          return Abandon(q);
        }
        uint32_t crc = ResourceCrcFile(0xFFFFFFFFu, f);
        uint32_t index = ClientResourceIndexOf(crc);
        // The server already knows a resource with this crc, so its index replaces the path and no
        // upload is needed.
        if (index != kClientNone) {
          fclose(f);
          a->kind = 0;
          a->refType = kCvServerResource;
          a->refData = index;
          continue;
        }
        if (!CanWait(q)) {
          fclose(f);
          return Abandon(q);
        }
        // The cache hook gets a pointer to this copy and may change it, so the checks and the push
        // below use cached rather than crc.
        uint32_t cached = crc;
        bool added = ClientUploadCacheAdd && ClientUploadCacheAdd(f, BaseName(path), ResourceTypeOfExtension(path), &cached);
        fclose(f);
        if (!added || !ClientUploadCacheHas || !ClientUploadCacheHas(cached)) {
          BugPrintf("Failed to add upload file to cache\n");
          return Abandon(q);
        }
        if (!ClientFilePushSink || !ClientFilePushSink(cached)) return Abandon(q);
        // The argument keeps kind 3 while it waits, which is how AddIrqInfoCid finds it when the
        // upload's index arrives.
        waiting = q;
        return Outcome::kWaits;
      }
      case 4:
        return Abandon(q);
      case 5: {
        if (!CanWait(q)) return Abandon(q);
        // Kept for ClientMsgQueryValue, which names this word if the server refuses it.
        typedWord = FirstWord(*a);
        if (a->refType == kCvArgMaskCount) {
          uint32_t mask;
          uint8_t count;
          SplitArgMaskCount(MakeClientValue(a->refType, a->refData), &mask, &count);
          NetMsg m(kMsgRefReply);
          // position is the number of arguments before this one, all resolved by now: for the
          // third argument it is 2, and the first two are sent as context.
          PutQuery(&m, count, mask, q->header.srcType, q->header.srcData, q->args, (uint16_t)position, typedWord.c_str());
          ClientSendMsg(&m);
        } else if (a->refType == kCvArgMask) {
          ClientSendMaskCheck(a->refData, typedWord.c_str());
        }
        waiting = q;
        return Outcome::kWaits;
      }
      case 7: {
        // Here refData is the file's crc. The index is looked up afresh, because the server may
        // have learned the resource since the argument was made.
        uint32_t index = ClientResourceIndexOf(a->refData);
        if (index != kClientNone) {
          a->kind = 0;
          a->refType = kCvServerResource;
          a->refData = index;
          continue;
        }
        if (!CanWait(q)) return Abandon(q);
        if (ClientUploadCacheHas && ClientUploadCacheHas(a->refData)) {
          if (!ClientFilePushSink || !ClientFilePushSink(a->refData)) return Abandon(q);
        } else {
          BugPrintf("Lost crc\n");
        }
        waiting = q;
        return Outcome::kWaits;
      }
      default:
        break;
    }
  }
  // Reached only when no argument needs the server any more. Prompt answers move the time too, so
  // they also delay the next ordinary command.
  ClientLastCommandUs = NowUs();
  // A replyId of -1 marks a verb command, sent with its header and all arguments. Otherwise it
  // answers a prompt: just the first argument and the prompt's id are sent.
  if (q->replyId == -1) {
    NetMsg m(kMsgCommand);
    m.PutShort(q->header.kind);
    m.PutShort(q->header.verb);
    m.PutByte(q->header.srcType);
    m.PutLong(q->header.srcData);
    m.PutByte(q->header.argc);
    PutArgs(&m, q->args, q->header.argc);
    ClientNoteInputSent();
    ClientSendMsg(&m);
  } else {
    NetMsg m(kMsgInputPrompt);
    if (q->args) EncodeCommandArg(*q->args, &m);
    m.PutLong((uint32_t)q->replyId);
    ClientSendMsg(&m);
  }
  WaitComFree(q);
  return Outcome::kSent;
}

// The waiting command goes on: sent at once when nothing is queued, else first in the queue.
void Resume(QueuedCommand* q) {
  // The command was issued before those now queued, so it keeps its turn. Its timer is already
  // running, since one is armed whenever something is queued.
  if (!queueHead) {
    Dispatch(q);
    return;
  }
  q->next = queueHead;
  queueHead = q;
}

void QueueTimerFired(int, void*) {
  // The one-shot timer is spent; clearing the id first keeps RunCommandQueue from removing it
  // again.
  ClientCommandTimerId = -1;
  RunCommandQueue();
}

// Splits the delay into seconds and microseconds, so 1250000 becomes 1 and 250000; a negative
// delay fires as soon as possible.
void ArmTimer(int64_t us) {
  if (us < 0) us = 0;
  TimerTable::Add(&ClientCommandTimerId, (int)(us / 1000000), (int)(us % 1000000), kTimerOneShot, QueueTimerFired,
                  nullptr);
}

}  // namespace

// SubmitPromptAnswer changes only argc, so a prompt answer keeps these 0xFFFF marks for kind and
// verb.
void InitCommandHeader(ClientCommandHeader& h) {
  h.kind = 0xFFFF;
  h.verb = 0xFFFF;
  h.srcType = 0;
  h.srcData = 0xFFFF;
  h.argc = 0;
}

// Accepts null. It does not unlink q, so the caller must first take it out of the queue or clear
// waiting. header.argc must not exceed the size of the args array, because the texts are freed by
// index.
void WaitComFree(QueuedCommand* q) {
  if (!q) return;
  for (uint32_t i = 0; q->args && i < q->header.argc; i++) free((void*)q->args[i].text);
  delete[] q->args;
  delete q;
}

// Writes a leading tag byte and then the form it selects: 1 a number, 2 a text, 3 a typed word
// with its mask, 4 the text of kind 8, 0 a type and data pair. The tags differ from the node
// kinds.
void EncodeCommandArg(const ArgNode& arg, NetMsg* msg) {
  switch (arg.kind) {
    case 1: {
      uint32_t bits;
      memcpy(&bits, &arg.number, sizeof bits);
      msg->PutByte(1);
      msg->PutLong(bits);
      return;
    }
    case 2:
      msg->PutByte(2);
      msg->PutString(UserStringDecode(arg.text, (uint16_t)TextLength(arg)));
      return;
    case 5: {
      msg->PutByte(3);
      // For kCvArgMaskCount the low 12 bits and the top byte of refData go out as two shorts:
      // 0x03000081 gives 0x081 and 3. Otherwise the second short is 0xFFFF, which a top byte
      // cannot produce.
      if (arg.refType == kCvArgMaskCount) {
        msg->PutShort((uint16_t)(arg.refData & 0xFFF));
        msg->PutShort((uint16_t)(arg.refData >> 24));
      } else {
        msg->PutShort((uint16_t)arg.refData);
        msg->PutShort(0xFFFF);
      }
      msg->PutString(UserStringDecode(arg.text, (uint16_t)TextLength(arg)));
      return;
    }
    case 8:
      msg->PutByte(4);
      msg->PutString(UserStringDecode(arg.text, (uint16_t)TextLength(arg)));
      return;
    default: {
      uint8_t type = arg.refType;
      uint32_t data = arg.refData;
      // Kind 6 is an argument left out and goes out as a null value; the other kinds that reach
      // this point unresolved are reported and sent with the reference they hold.
      if (arg.kind == 6) {
        type = kCvNull;
        data = kClientNone;
      } else if (arg.kind != 0) {
        BugPrintf("Unexpected arg type (%hu)\n", (unsigned short)arg.kind);
      }
      msg->PutByte(0);
      msg->PutByte(CidTypeToComType(type));
      msg->PutLong(CidToComData(type, data));
    }
  }
}

// The result lies in one shared buffer that the next call overwrites or moves, so use it before
// calling again and do not free it. It is not null, even when memory runs out.
const char* UserStringDecode(const char* text, uint16_t len) {
  // One byte more than the text for the ending zero; this also allocates the buffer on the first
  // call with len 0.
  if (decodeCapacity < (size_t)len + 1) {
    char* grown = (char*)realloc(decodeBuffer, (size_t)len + 1);
    if (!grown) {
      ReportOutOfMemory();
      return "";
    }
    decodeBuffer = grown;
    decodeCapacity = (size_t)len + 1;
  }
  if (len && text) memcpy(decodeBuffer, text, len);
  else len = 0;
  decodeBuffer[len] = 0;
  // A zero byte inside the text makes strlen fall short: a 5-byte text with a zero at its third
  // byte measures 2. Such a text is reported and replaced by an empty one.
  if (strlen(decodeBuffer) != len) {
    BugPrintf("Error in UserStringDecode (len = %hu,str = '%s')\n", (unsigned short)len, decodeBuffer);
    decodeBuffer[0] = 0;
  }
  return decodeBuffer;
}

// PutQuery takes the source in com form, so it is converted here; Dispatch passes a header that
// was converted when it was filled.
void ClientSendArgCheck(uint8_t count, uint32_t mask, ClientValue source, const ArgNode* args, uint16_t argCount,
                        const char* word) {
  NetMsg m(kMsgRefReply);
  PutQuery(&m, count, mask, CidTypeToComType(source.type), CidToComData(source.type, source.datum), args, argCount, word);
  ClientSendMsg(&m);
}

void ClientSendArgExpand(uint8_t count, uint32_t mask, ClientValue source, const ArgNode* args, uint16_t argCount,
                         const char* text) {
  NetMsg m(kMsgCompletions);
  PutQuery(&m, count, mask, CidTypeToComType(source.type), CidToComData(source.type, source.datum), args, argCount, text);
  ClientSendMsg(&m);
}

// Works on a copy, so the caller keeps its header and arguments. True means sent or waiting; false
// means no header, no memory, or abandoned in Dispatch.
bool AddIrqCommand(PendingCommand& c) {
  QueuedCommand* q = c.header ? Copy(c) : nullptr;
  if (!q) return false;
  return Dispatch(q) != Outcome::kAbandoned;
}

void SubmitCommand(PendingCommand& cmd) {
  if (!cmd.header) return;
  // A local copy, so that setting immediate below does not show in the caller's command.
  PendingCommand c = cmd;
  int64_t elapsed = NowUs() - ClientLastCommandUs;
  int64_t lag = ClientTickLag.lag_us;
  if (c.origin) {
    // An earlier command of this serial was dropped as flood, so the rest of the same input is
    // dropped too, rather than running in part.
    if (c.serial == lastSerial && !lastSerialQueued) return;
    if (c.origin & 0x40) c.immediate = 1;
  }
  // Nothing overtakes a queue that is not empty. With an empty queue a command goes out at once
  // when the lag has passed, when it is immediate and under the limit, or when it answers a
  // prompt.
  bool sendNow = !queueHead && (elapsed > lag || (c.immediate && immediateCount <= 199) || c.replyId != -1);
  // There is one waiting slot, so a command that may need it is queued until the slot is free.
  if (sendNow && waiting && HasServerArgs(c.args, c.header->argc)) sendNow = false;
  if (sendNow) {
    if (c.origin && c.serial && !c.immediate) {
      lastSerial = c.serial;
      lastSerialQueued = true;
    }
    AddIrqCommand(c);
    return;
  }
  // Waits for what is left of the lag: with a lag of 100000 and 30000 elapsed, 70000 microseconds.
  // If the lag has already passed, a full one is used.
  if (ClientCommandTimerId == -1) ArmTimer(elapsed < lag ? lag - elapsed : lag);
  uint32_t e = ClientTickLag.ticks_per_100ms;
  // Origin 8 gets half the allowance, rounded up: 5 becomes 3.
  if (c.origin == 8) e = (e + 1) / 2;
  // Marks a command that must get past the flood check. For a release this means that its press
  // was dispatched or is still queued; dropping it would leave the key down.
  bool held = false;
  bool release = (c.origin & 0x80) != 0;
  if (release && c.originValue) held = KeyHeld(c.origin & 0x7F, c.originValue);
  QueuedCommand** insertAt = &queueHead;
  QueuedCommand* before = nullptr;
  uint32_t n = 0, run = 0;
  const QueuedCommand* runFirst = nullptr;
  for (QueuedCommand* q = queueHead; q; before = q, q = q->next, insertAt = &before->next) {
    // A command with origin bit 0x40 goes in before the first ordinary queued command without that
    // bit, but not ahead of the queue's head or of commands sharing the head's serial and origin.
    if ((c.origin & 0x40) && !(q->origin & 0x40) && q != queueHead &&
        (q->serial != queueHead->serial || q->origin != queueHead->origin) && !q->immediate && q->replyId == -1)
      break;
    if (!q->immediate && q->replyId == -1) n++;
    // The last queued event of the same key overrides the dispatched state: a press means that
    // this release is needed, a release means that it is not.
    if (release && (uint8_t)(q->origin | 0x80) == c.origin && q->originValue == c.originValue)
      held = !(q->origin & 0x80);
    // The run starts at 1 on a queued command equal to c, grows with each following command of
    // that one's serial and origin, and falls to 0 on one that is neither. What counts is its
    // length at the insertion point.
    if (runFirst && q->serial == runFirst->serial && q->origin == runFirst->origin) {
      run++;
    } else if (SameCommand(q, c)) {
      runFirst = q;
      run = 1;
    } else {
      runFirst = nullptr;
      run = 0;
    }
  }
  // The command just before the insertion point came from the same input, so this one joins it
  // unchecked.
  if (c.origin && before && before->origin == c.origin && before->serial == c.serial) held = true;
  bool unchecked = c.origin && c.serial == lastSerial && lastSerialQueued;
  if (!held && !c.immediate && c.replyId == -1 && queueHead && !unchecked) {
    // Drops c when the run exceeds e or 4 * e ordinary commands stand before it. With e = 2 that
    // is a run of 3 (6 >= 5) or 8 commands; a run of 2 passes (4 < 5).
    if (2 * run >= 2 * e + 1 || n >= 4 * e) {
      if (c.origin && c.serial) {
        lastSerial = c.serial;
        // Makes the test at the top of SubmitCommand drop the remaining commands of this serial.
        lastSerialQueued = false;
      }
      return;
    }
  }
  QueuedCommand* copy = Copy(c);
  if (!copy) return;
  copy->next = *insertAt;
  *insertAt = copy;
  if (c.origin && c.serial && !c.immediate) {
    lastSerial = c.serial;
    lastSerialQueued = true;
  }
}

// While console input runs under a mode, the command takes its serial, origin and key value from
// there; otherwise origin 0 leaves it outside the serial and key rules.
void SubmitVerbCommand(ClientCommandHeader* header, ArgNode* args, bool immediate) {
  PendingCommand c{header, args, -1, 0, 0, 0, (uint8_t)immediate};
  if (consoleInputMode.mode) {
    c.serial = consoleInputMode.serial;
    c.origin = consoleInputMode.mode;
    c.originValue = consoleInputMode.value;
  }
  SubmitCommand(c);
}

// The header and arg may live on the caller's stack, because SubmitCommand copies whatever it
// keeps. Being a prompt answer, it passes the lag and flood checks but still queues behind earlier
// commands.
void SubmitPromptAnswer(ArgNode* arg, uint32_t promptId) {
  ClientCommandHeader h;
  InitCommandHeader(h);
  h.argc = 1;
  PendingCommand c{&h, arg, (int32_t)promptId, 0, 0, 0, 1};
  SubmitCommand(c);
}

namespace {

void FillRecord(ClientCommandHeader* h, uint16_t kind, uint16_t code, ClientValue source, uint16_t argCount) {
  InitCommandHeader(*h);
  h->kind = kind;
  h->verb = code;
  h->srcType = CidTypeToComType(source.type);
  h->srcData = CidToComData(source.type, source.datum);
  // The count is one byte in the message, so 300 arguments become 255 instead of wrapping to 44.
  h->argc = (uint8_t)(argCount > 255 ? 255 : argCount);
}

}  // namespace

void BuildVerbCommand(const CommandCandidate& candidate, ClientCommandHeader* record) {
  FillRecord(record, 2, (uint16_t)candidate.command.datum, candidate.source, candidate.argCount);
}

// The cast is sound because the arguments are only read and copied. The result is true even if the
// flood check drops the command.
bool SubmitConsoleRecord(uint16_t kind, uint16_t code, ClientValue source, const ArgNode* args, uint16_t argCount,
                         bool immediate) {
  ClientCommandHeader h;
  FillRecord(&h, kind, code, source, argCount);
  SubmitVerbCommand(&h, const_cast<ArgNode*>(args), immediate);
  return true;
}

bool SubmitParsedPromptAnswer(const ArgNode* arg, uint32_t promptId) {
  if (!arg) return false;
  SubmitPromptAnswer(const_cast<ArgNode*>(arg), promptId);
  return true;
}

// One run sends at most one ordinary command, plus the immediate ones met before the second
// ordinary one. With ordinary A, immediate B, ordinary C and immediate D queued, it sends A and B;
// C and D stay for the next timer.
void RunCommandQueue() {
  immediateCount = 0;
  int ordinary = 0;
  QueuedCommand** link = &queueHead;
  while (*link) {
    QueuedCommand* q = *link;
    if (TraceEnabled) TracePrintf("command queue: irq_com=%p, verb=%hu\n", (void*)waiting, (unsigned short)q->header.verb);
    // A command that may need the taken waiting slot stays in place, and later ones without such
    // arguments may pass it.
    if (waiting && HasServerArgs(q->args, q->header.argc)) {
      link = &q->next;
      continue;
    }
    if (!q->immediate) {
      if (++ordinary == 2) break;
    } else if (immediateCount >= 200) {
      break;
    }
    *link = q->next;
    // The command is unlinked before Dispatch, which frees it or hands it to waiting; left in the
    // list, it would be a dangling entry.
    q->next = nullptr;
    Dispatch(q);
  }
  // Any timer still armed is replaced, so the next run comes a full lag after this one.
  if (ClientCommandTimerId != -1) TimerTable::Remove(ClientCommandTimerId);
  ClientCommandTimerId = -1;
  if (queueHead) ArmTimer(ClientTickLag.lag_us);
}

// Puts the server's answer into the first argument of argKind and lets the command go on. Answers
// carry no command id, so they are matched by kind alone.
void AddIrqInfoCid(uint8_t argKind, uint8_t valueType, uint32_t data) {
  if (!waiting) {
    BugPrintf("Unexpected call to AddIrqInfoCid()\n");
    return;
  }
  ArgNode* found = nullptr;
  for (ArgNode* a = waiting->args; a && !found; a = a->next)
    if (a->kind == argKind || (argKind == 3 && a->kind == 7)) found = a;
  if (!found) {
    BugPrintf("Unexpected call to AddIrqInfoCid()\n");
    CancelWaitingCommand();
    return;
  }
  found->kind = 0;
  found->refType = valueType;
  found->refData = data;
  QueuedCommand* q = waiting;
  // The slot is cleared before Resume, since the dispatch may need it at once for the next
  // argument.
  waiting = nullptr;
  Resume(q);
}

void CancelWaitingCommand() {
  if (!waiting) {
    BugPrintf("Unexpected call to WaitComFree()\n");
    return;
  }
  QueuedCommand* q = waiting;
  waiting = nullptr;
  // A verb command is simply dropped. A prompt answer goes on with null arguments, so that the
  // server still gets a reply to its prompt.
  if (q->replyId < 0) {
    WaitComFree(q);
    return;
  }
  for (ArgNode* a = q->args; a; a = a->next) {
    a->kind = 0;
    a->refType = kCvNull;
    a->refData = kClientNone;
  }
  Resume(q);
}

void ClientUploadFailed() {
  // The file never reached the world: the command that waited for it ends as a failed completion.
  if (waiting) CancelWaitingCommand();
}

// Tests a single candidate: the queue's last command or, for an origin with 0x40, the last of the
// 0x40 commands that follow the head without a gap. If it does not match, nothing is dropped and
// no other is tried. A verb of -1 matches any verb.
bool DropLastQueuedCommand(uint16_t kind, int16_t verb, uint8_t origin) {
  if (!queueHead) return false;
  QueuedCommand** link = &queueHead;
  if (origin & 0x40) {
    while ((*link)->next && ((*link)->next->origin & 0x40)) link = &(*link)->next;
  } else {
    while ((*link)->next) link = &(*link)->next;
  }
  QueuedCommand* q = *link;
  if (q->header.kind != kind || !(verb == -1 || (q->header.kind != 0 && q->header.verb == (uint16_t)verb))) return false;
  *link = q->next;
  WaitComFree(q);
  return true;
}

// The waiting command is not counted.
uint32_t CommandQueueLength() {
  uint32_t n = 0;
  for (QueuedCommand* q = queueHead; q; q = q->next) n++;
  return n;
}
QueuedCommand* CommandQueueHead() { return queueHead; }
QueuedCommand* WaitingCommand() { return waiting; }

// Frees the queue and the waiting command and forgets keys and serials, so that nothing from one
// session affects the next. The decode buffer is kept for reuse.
void ClientCommandQueueReset() {
  while (QueuedCommand* q = queueHead) {
    queueHead = q->next;
    WaitComFree(q);
  }
  WaitComFree(waiting);
  waiting = nullptr;
  heldKeys.clear();
  lastSerial = 0;
  lastSerialQueued = true;
  immediateCount = 0;
  typedWord.clear();
  ClientLastCommandUs = 0;
  if (ClientCommandTimerId != -1) TimerTable::Remove(ClientCommandTimerId);
  ClientCommandTimerId = -1;
}

// ---- the server's answers ----

void ClientMsgUploadIndex(NetMsg* msg) {
  uint32_t cur = 0, id = 0;
  msg->GetShortOrLong(id, ClientWideIds != 0, cur);
  if (msg->error) return;
  AddIrqInfoCid(3, kCvServerResource, id);
}

void ClientMsgResourceIndex(NetMsg* msg) {
  uint32_t cur = 0;
  uint16_t index = 0;
  msg->GetShort(index, cur);
  if (msg->error) return;
  AddIrqInfoCid(4, kCvServerResource, index);
}

void ClientMsgQueryValue(NetMsg* msg) {
  uint32_t cur = 0, data = 0, extra = 0;
  uint8_t type = 0;
  msg->GetByte(type, cur);
  msg->GetLong(data, cur);
  msg->GetLong(extra, cur);
  if (msg->error) return;
  // A parser that is waiting for a value takes the answer first; only without one does it belong
  // to the waiting command.
  if (PendingCmdParser) {
    ClientValue resolved = ComToClientValue(type, data);
    ResumePendingParserValue(resolved.type, resolved.datum, extra);
    return;
  }
  // This value is the server's refusal of the word, so the command is cancelled and the user is
  // told which word failed.
  if (data == 0xFFFF) {
    ClientPrintf("Invalid argument: %s\n", typedWord.c_str());
    CancelWaitingCommand();
    return;
  }
  ClientValue v = ComToClientValue(type, data);
  AddIrqInfoCid(5, v.type, v.datum);
}

// The words are passed on as pointers and not copied here. A message error discards the whole list
// rather than offering part of it.
void ClientMsgQueryNames(NetMsg* msg) {
  uint32_t cur = 0;
  uint16_t count = 0;
  msg->GetShort(count, cur);
  std::vector<const char*> words;
  for (uint32_t i = 0; i < count && !msg->error && cur < msg->length; i++) {
    const char* w = nullptr;
    if (!msg->GetStringRef(w, cur)) break;
    words.push_back(w ? w : "");
  }
  if (msg->error) return;
  if (ResumePendingParserWords(words.data(), (uint16_t)words.size())) return;
  BugPrintf("Received unexpected expansion list\n");
}

// The savefile goes only to a world the client reached through the hub (its hub path is the
// client's own resolution); a world opened by its address is answered with null.
void ClientMsgSavefileRequest(NetMsg* msg) {
  uint32_t cur = 0, prompt = 0;
  msg->GetLong(prompt, cur);
  const char* text = nullptr;
  msg->GetStringRef(text, cur);
  if (msg->error) return;
  ArgNode answer{};
  // The answer starts as null, so a request that is not allowed or a file that cannot be opened
  // still gets a reply.
  answer.kind = 0;
  answer.refType = kCvNull;
  answer.refData = kClientNone;
  // Only a world id the hub gave for the path this connection was resolved through names the
  // user's hub files; a direct host:port connection gets none.
  const MWConnection* con = CurrentConnection;
  bool viaHub = con && con->HubWorldIdUsable();
  bool disabled = ClientHubFilesDisabled && ClientHubFilesDisabled();
  if (!disabled && text && !*text && viaHub) {
    char* path = ClientSavefilePath();
    FILE* f = path ? fopen(path, "rb") : nullptr;
    if (f) {
      uint32_t crc = ResourceCrcFile(0xFFFFFFFFu, f);
      uint32_t cached = crc;
      bool added = ClientUploadCacheAdd && ClientUploadCacheAdd(f, BaseName(path), 7, &cached);
      fclose(f);
      // If the server already has the file, its index is the answer. Otherwise kind 7 carries the
      // cached crc, and Dispatch pushes the file and waits for its index before replying.
      uint32_t index = ClientResourceIndexOf(crc);
      if (index != kClientNone) {
        answer.refType = kCvServerResource;
        answer.refData = index;
      } else if (added && ClientUploadCacheHas && ClientUploadCacheHas(cached)) {
        answer.kind = 7;
        answer.refData = cached;
      } else if (added) {
        BugPrintf("Lost hubfile in transit (%lu)!\n", (unsigned long)crc);
        free(path);
        return;
      }
    }
    // This function owns the path; free also accepts the null it holds when there is none.
    free(path);
  }
  SubmitPromptAnswer(&answer, prompt);
}
