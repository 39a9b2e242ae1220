// The table of runs waiting for outside answers, the premature answer, the deliverers of each
// kind of answer, the input prompt and the instructions that wait on a player (alert, the
// prompt list check, winget and winexists).
#include "libvorn/server/interp/waits.h"

#include <cstring>
#include <vector>

#include "libvorn/builder/opcodes.h"
#include "libvorn/builder/parsetypes.h"
#include "libvorn/builder/predef.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/childproc.h"
#include "libvorn/server/interp/operands.h"
#include "libvorn/server/interp/sleepqueue.h"
#include "libvorn/server/savefile/sfile.h"
#include "libvorn/server/session/appearancemsgs.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/clientsettings.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/vornserver.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/filelockq.h"
#include "libvorn/utils/posixlayer.h"

namespace {

// The entries never number more than a prompt id can name.
constexpr uint32_t kMaxWaitEntries = 0xFFFF;

std::vector<WaitEntry> Table;
bool PrematureSet = false;
Value PrematureAnswer = kNullValue;


// The first entry that is neither waiting nor reserved, made when there is none.
uint16_t TakeFreeEntry() {
  for (size_t i = 0; i < Table.size(); ++i)
    if (Table[i].isFree && !Table[i].reserved) return (uint16_t)i;
  if (Table.size() >= kMaxWaitEntries) return 0xFFFF;
  Table.emplace_back();
  return (uint16_t)(Table.size() - 1);
}

// The innermost context of a detached chain: the one that made the request.
ExecContext* RequestingContext(ProcInstance* w) {
  ExecContext* c = w->context;
  while (c && c->caller) c = c->caller;
  return c;
}

// The waiter goes on past its request with the answer (null for an abandoned wait).
void QueueWithAnswer(ProcInstance* w, uint8_t waitFlags, Value answer) {
  if (ExecContext* c = RequestingContext(w)) {
    if (!(waitFlags & kWaitNoAnswer)) PushContextValue(c, Counted(answer));
    ++c->pc;
  }
  QueueSleeper(w, 0);
}

// Prompt kinds of the withdrawal message by wait kind.
uint8_t WithdrawKind(uint8_t kind) {
  switch (kind) {
    case kWaitUpload: return 2;
    case kWaitAlert: return 1;
    case kWaitQuery: return 3;
    default: return 0;
  }
}

void CancelRequest(const WaitEntry& e) {
  switch (e.kind) {
    case kWaitChild: KillProcess((int32_t)e.key); break;
    case kWaitUpload: case kWaitInput: case kWaitAlert: case kWaitQuery:
      // Message 157: the client drops the prompt of the key.
      if (e.heldB.type == kValClient) SendFlagMessage((uint16_t)e.heldB.data, e.key, WithdrawKind(e.kind));
      break;
    case kWaitFileLock: CancelFileLock((int)e.key); break;
    default: break;
  }
}

// A client's answer reaches only the wait that asked that client (its record of then).
void DeliverToClientWait(uint8_t kind, Value value, uint32_t key, uint16_t client, uint32_t generation);

}  // namespace

void ClearPrematureAnswer() {
  PrematureSet = false;
  ClearValue(&PrematureAnswer);
}

uint16_t ReserveWaitEntry(uint16_t client) {
  uint16_t i = TakeFreeEntry();
  if (i == 0xFFFF) return i;
  WaitEntry& e = Table[i];
  e.reserved = 1;
  e.isFree = 0;
  e.client = client;
  e.generation = client == 0xFFFF ? 0 : ClientGeneration(client);
  return i;
}

void CancelWaitReservation(uint16_t index) {
  if (index >= Table.size() || !Table[index].reserved) return;
  Table[index] = WaitEntry{};
}

uint16_t AddWaitEntry(ProcInstance* inst, uint8_t kind, uint32_t key, Value heldA, Value heldB, uint8_t waitFlags,
                      uint16_t reserved) {
  uint16_t i = reserved < Table.size() && Table[reserved].reserved ? reserved : TakeFreeEntry();
  if (i == 0xFFFF) {
    // No entry can be had: the run goes on as if its request had failed.
    QueueWithAnswer(inst, waitFlags, kNullValue);
    return i;
  }
  WaitEntry& e = Table[i];
  if (!e.reserved) {
    e.client = 0xFFFF;
    e.generation = 0;
  }
  e.kind = kind;
  e.waitFlags = waitFlags;
  e.key = key;
  e.heldA = Counted(heldA);
  e.heldB = Counted(heldB);
  e.waiter = inst;
  e.reserved = 0;
  e.isFree = 0;
  if (PrematureSet) {
    Value answer = PrematureAnswer;
    PrematureAnswer = kNullValue;
    PrematureSet = false;
    ResumeWaitingProc(i, answer);
    DecRefCount(answer);
  }
  return i;
}

bool ParkRunningProc(ExecContext* c, uint16_t reserved, uint8_t kind, uint32_t key, Value heldA, Value heldB,
                     uint8_t waitFlags) {
  ProcInstance* copy = DetachSuspendedRun(c);
  if (!copy) {
    CancelWaitReservation(reserved);
    return false;
  }
  AddWaitEntry(copy, kind, key, heldA, heldB, waitFlags, reserved);
  return true;
}

void ResumeWaitingProc(uint16_t index, Value answer) {
  if (index >= Table.size() || !Table[index].waiter) {
    if (PrematureSet) BugPrintf("Doubly premature return value!\n");
    AssignValue(&PrematureAnswer, answer);
    PrematureSet = true;
    return;
  }
  WaitEntry& e = Table[index];
  ProcInstance* w = e.waiter;
  e.waiter = nullptr;
  uint8_t flags = e.waitFlags;
  ReleaseWaitEntry(index);
  QueueWithAnswer(w, flags, answer);
}

void ReleaseWaitEntry(uint16_t index) {
  if (index >= Table.size()) return;
  if (ProcInstance* w = Table[index].waiter) {
    Table[index].waiter = nullptr;
    CancelRequest(Table[index]);
    QueueWithAnswer(w, Table[index].waitFlags, kNullValue);
  }
  // The table may have grown under the calls above; the entry is read again.
  WaitEntry& e = Table[index];
  Value a = e.heldA, b = e.heldB;
  e = WaitEntry{};
  DecRefCount(a);
  DecRefCount(b);
}

void ReleaseAllWaits() {
  for (size_t i = 0; i < Table.size(); ++i)
    if (!Table[i].isFree || Table[i].reserved) ReleaseWaitEntry((uint16_t)i);
  Table.clear();
  ClearPrematureAnswer();
}

uint16_t FindWaitEntry(uint8_t kind, uint32_t key) {
  for (size_t i = 0; i < Table.size(); ++i)
    if (Table[i].waiter && Table[i].kind == kind && Table[i].key == key) return (uint16_t)i;
  return 0xFFFF;
}

uint32_t NewWaitKey() {
  for (;;) {
    // 31 bits: clients read a request's key as signed, a negative one naming no request.
    uint32_t key = ((uint32_t)RandomInt() ^ ((uint32_t)RandomInt() << 16)) & 0x7FFFFFFFu;
    bool used = false;
    for (const WaitEntry& e : Table) used = used || (!e.isFree && e.key == key);
    if (!used) return key;
  }
}

uint16_t WaitEntryCount() { return (uint16_t)Table.size(); }

WaitEntry* GetWaitEntry(uint16_t index) { return index < Table.size() ? &Table[index] : nullptr; }

void VisitWaitValues(void (*visitor)(Value* v)) {
  for (WaitEntry& e : Table) {
    visitor(&e.heldA);
    visitor(&e.heldB);
  }
  visitor(&PrematureAnswer);
}

void PollChildWaits() {
  for (size_t i = 0; i < Table.size(); ++i) {
    if (!Table[i].waiter || Table[i].kind != kWaitChild) continue;
    int32_t code = 0;
    if (PollChild((int32_t)Table[i].key, &code)) DeliverChildExit((int32_t)Table[i].key, code);
  }
}

// ---- the deliverers ----

void DeliverChildExit(int32_t pid, int32_t exitCode) {
  DropChildServerOfProcess(pid);
  uint16_t i = FindWaitEntry(kWaitChild, (uint32_t)pid);
  if (i == 0xFFFF) return;
  ResumeWaitingProc(i, exitCode == -1 ? kNullValue : NumberValue((float)exitCode));
}

namespace {

// Whether a typed answer is of a type the prompt admits.
bool AdmittedType(const Value& v, uint32_t flags) {
  if (flags & kParseAnything) return true;
  switch (v.type) {
    case kValText:
      return flags & (kParseText | kParseMessage | kParsePassword | kParseCommandText | kParseColor | kParseKey);
    case kValNumber: return flags & kParseNum;
    case kValMob: return flags & kParseMob;
    case kValObj: return flags & kParseObj;
    case kValTurf: return flags & kParseTurf;
    case kValArea: return flags & kParseArea;
    case kValFile: case kValResource: return flags & (kParseFile | kParseIcon | kParseSound);
    default: return false;
  }
}

// An input answer stands only when it is one of the choices offered (a list, or the world's
// contents), or of a type the prompt admits.
bool AcceptableAnswer(const WaitEntry& e, const Value& v) {
  if (IsNullValue(v)) return true;
  if (e.listMode == 0x40) return IsListLike(e.heldA.type) && IsInContainer(v, e.heldA);
  if (e.listMode == 0x10) return v.type == kValTurf || v.type == kValObj || v.type == kValMob || v.type == kValArea;
  return AdmittedType(v, e.typeFlags);
}

// The waiting entry of the kind and key that asked that client record.
uint16_t FindClientWait(uint8_t kind, uint32_t key, uint16_t client, uint32_t generation) {
  uint16_t i = FindWaitEntry(kind, key);
  if (i == 0xFFFF || Table[i].client != client || Table[i].generation != generation) return 0xFFFF;
  return i;
}

void DeliverToClientWait(uint8_t kind, Value value, uint32_t key, uint16_t client, uint32_t generation) {
  uint16_t i = FindClientWait(kind, key, client, generation);
  if (i == 0xFFFF) return;
  WaitEntry& e = Table[i];
  if (kind == kWaitInput && !AcceptableAnswer(e, value)) value = kNullValue;
  ResumeWaitingProc(i, value);
}

}  // namespace

void DeliverInputAnswer(Value value, uint32_t key, uint16_t client, uint32_t generation) {
  uint16_t i = FindWaitEntry(kWaitUpload, key);
  DeliverToClientWait(i != 0xFFFF ? kWaitUpload : kWaitInput, value, key, client, generation);
}

void DeliverClientAnswer(Value value, uint32_t key, uint16_t client, uint32_t generation) {
  DeliverToClientWait(kWaitAlert, value, key, client, generation);
}

void DeliverWaitKind7(Value value, uint32_t key, uint16_t client, uint32_t generation) {
  DeliverToClientWait(kWaitQuery, value, key, client, generation);
}

Value ClientPromptCandidates(uint32_t key, uint16_t client, uint32_t generation) {
  uint16_t i = FindClientWait(kWaitInput, key, client, generation);
  return i == 0xFFFF ? kNullValue : Table[i].heldA;
}

bool PendingInputCandidates(uint16_t client, int32_t key, Value* candidates) {
  uint16_t i = FindClientWait(kWaitInput, (uint32_t)key, client, ClientGeneration(client));
  *candidates = i == 0xFFFF ? kNullValue : Table[i].heldA;
  return i != 0xFFFF;
}

void DeliverRequestReply(Value value, uint32_t key) {
  uint16_t i = FindWaitEntry(kWaitRequest, key);
  // A false reply that finds nobody waiting is no answer to keep.
  if (i == 0xFFFF && (ValueIsFalse(value) || value.type == kValErased)) return;
  ResumeWaitingProc(i, value);
}

bool DeliverClientRequestReply(Value value, uint32_t key, uint16_t client, uint32_t generation) {
  uint16_t i = FindClientWait(kWaitRequest, key, client, generation);
  if (i != 0xFFFF) {
    ResumeWaitingProc(i, value);
    return true;
  }
  // The reply to a request still being sent (a transfer that ended at once) waits for its run.
  for (const WaitEntry& e : Table)
    if (e.reserved && e.key == key && e.client == client && e.generation == generation) {
      ResumeWaitingProc(0xFFFF, value);
      return true;
    }
  return false;
}

void StartupReturn(uint32_t text, uint32_t key) {
  if (!NoteChildServerAddress(text, key))
    BugPrintf("Failed to find slave record in StartupReturn(%s,%ld)\n", GetStringText(text), (long)key);
  ResumeWaitingProc(FindWaitEntry(kWaitStartup, key), MakeValue(text, kValText));
}

void DeliverFileLockResult(int status, uint32_t key) {
  ResumeWaitingProc(FindWaitEntry(kWaitFileLock, key), NumberValue(status == 2 ? 1.0f : 0.0f));
}

void HubInfoExchangeReturn(const char* text, int32_t key) {
  Value v = text ? NewTextValue(text) : kNullValue;
  ResumeWaitingProc(FindWaitEntry(kWaitHubInfo, (uint32_t)key), v);
  DecRefCount(v);
}

void MedalActionReturn(int8_t result, const char* text, int32_t key) {
  // Result 2 brings the player's new medals for the links that keep them.
  if (result == 2 && text) StoreHubParamsOfKey(text);
  Value v = kNullValue;
  if (result > 0 && text) v = result == 3 ? NewTextValue(text) : NumberValue(*text ? 1.0f : 0.0f);
  ResumeWaitingProc(FindWaitEntry(kWaitMedal, (uint32_t)key), v);
  DecRefCount(v);
}

// ---- prompts ----

uint16_t ClientOfPlayer(const Value& v) {
  switch (v.type) {
    case kValClient: return GetLink((uint16_t)v.data) ? (uint16_t)v.data : 0xFFFF;
    case kValMob: {
      MobRecord* m = GetMob(v.data);
      return m && GetLink(m->clientIndex) ? m->clientIndex : 0xFFFF;
    }
    case kValText: return FindClientByCKey(FindCanonicalKeyString(v.data));
    default: return 0xFFFF;
  }
}

namespace {

const char* TextOf(const Value& v) {
  const char* t = v.type == kValText ? GetStringText(v.data) : nullptr;
  return t ? t : "";
}

// The default's answer type when a prompt names none.
uint32_t TypeOfDefault(const Value& d) {
  switch (d.type) {
    case kValTurf: return kParseTurf;
    case kValMob: return kParseMob;
    case kValArea: return kParseArea;
    case kValNumber: return kParseNum;
    default: return kParseText;
  }
}

}  // namespace

int PromptClientInput(ExecContext* c, int variant) {
  uint32_t typeFlags = c->code[++c->pc];
  int8_t extra = (int8_t)c->code[++c->pc];
  uint16_t listMode = c->code[++c->pc];
  // The operands, deepest first: [types (variant 2)] [choices (list mode 0x40)] and four values.
  uint16_t n = (uint16_t)(4 + (listMode == 0x40) + (variant == 2));
  Value* base = &c->stack[c->stackTop - n];
  Value* four = base + n - 4;
  if (variant == 2) typeFlags = ClampToUInt(ValueNumber(base[0]));
  Value choices = listMode == 0x40 ? base[variant == 2] : kNullValue;
  // Target, message, title, default; the legacy form keeps title and default before the message.
  Value target = four[0], message = four[1], title = four[2], dflt = four[3];
  if (variant == 0) message = four[3], title = four[1], dflt = four[2];
  if (target.type == kValText && ValueIsFalse(four[3])) {
    dflt = title;
    title = message;
    message = target;
    target = c->proc->usr;
  }
  if (!(typeFlags & ~(uint32_t)(kParseNull | kParseAnything)) && listMode != 0x40) typeFlags |= TypeOfDefault(dflt);
  uint16_t client = ClientOfPlayer(target);
  ClearPrematureAnswer();
  uint16_t slot = client == 0xFFFF ? 0xFFFF : ReserveWaitEntry(client);
  bool sent = slot != 0xFFFF && SendInputPrompt(client, TextOf(title), TextOf(dflt), TextOf(message), typeFlags,
                                                (uint8_t)listMode, (uint8_t)extra, slot);
  if (sent) {
    WaitEntry* e = GetWaitEntry(slot);
    e->typeFlags = typeFlags;
    e->listMode = listMode;
    Value held = Counted(choices);
    Value answer = Counted(dflt);
    DropStack(c, n);
    bool parked = ParkRunningProc(c, slot, kWaitInput, slot, held, MakeValue(client, kValClient));
    DecRefCount(held);
    if (parked) {
      DecRefCount(answer);
      return 1;
    }
    PushContextValue(c, answer);
    return 0;
  }
  CancelWaitReservation(slot);
  if (IsNullValue(dflt) && !(typeFlags & kParseNull)) {
    RuntimeError("bad client");
    return 0;
  }
  Value answer = Counted(dflt);
  DropStack(c, n);
  PushContextValue(c, answer);
  return 0;
}

namespace {

int OpPrompt(ExecContext* c) {
  uint16_t op = c->code[c->pc];
  int variant = op == qzop::kInputLegacy ? 0 : op == qzop::kPrompt ? 1 : 2;
  return PromptClientInput(c, variant) ? kOpLeft : kOpNext;
}

int OpPromptListCheck(ExecContext* c) {
  if (StackValue(c).type == kValErased) RuntimeError("empty prompt list");
  return kOpNext;
}

// A text target means the target was left out: usr is asked.
int OpAlert(ExecContext* c) {
  Value* v = &c->stack[c->stackTop - 6];
  Value target = v[0];
  const Value* rest = v + 1;
  if (target.type == kValText) {
    target = c->proc->usr;
    rest = v;
  }
  Value first = ValueIsFalse(rest[2]) || rest[2].type == kValErased ? MakeValue(kPredefOk, kValText) : rest[2];
  const char* buttons[3] = {TextOf(first), TextOf(rest[3]), TextOf(rest[4])};
  uint16_t client = ClientOfPlayer(target);
  ClearPrematureAnswer();
  uint16_t slot = client == 0xFFFF ? 0xFFFF : ReserveWaitEntry(client);
  Value answer = Counted(first);
  bool sent = slot != 0xFFFF && SendAlert(client, slot, TextOf(rest[0]), TextOf(rest[1]), buttons);
  DropStack(c, 6);
  if (sent && ParkRunningProc(c, slot, kWaitAlert, slot, kNullValue, MakeValue(client, kValClient))) {
    DecRefCount(answer);
    return kOpLeft;
  }
  CancelWaitReservation(slot);
  PushContextValue(c, answer);
  return kOpNext;
}

int OpWindowQuery(ExecContext* c) {
  bool exists = c->code[c->pc] == qzop::kWinexists;
  uint16_t n = exists ? 2 : 3;
  Value* v = &c->stack[c->stackTop - n];
  uint16_t client = ClientOfPlayer(v[0]);
  ClearPrematureAnswer();
  uint16_t slot = client == 0xFFFF ? 0xFFFF : ReserveWaitEntry(client);
  bool sent = slot != 0xFFFF && SendQuery(client, TextOf(v[1]), exists ? "" : TextOf(v[2]), slot, exists) &&
              GetLink(client);
  DropStack(c, n);
  if (sent && ParkRunningProc(c, slot, kWaitQuery, slot, kNullValue, MakeValue(client, kValClient))) return kOpLeft;
  CancelWaitReservation(slot);
  RuntimeError("bad client");
  return kOpNext;
}

// Window settings sent to P's client (messages 168, 177, 178).
int OpWindowSend(ExecContext* c) {
  uint16_t op = c->code[c->pc];
  Value* v = &c->stack[c->stackTop - 3];
  uint16_t client = ClientOfPlayer(v[0]);
  bool sent = false;
  if (client != 0xFFFF) {
    if (op == qzop::kWinshow) sent = SendTextByte(client, TextOf(v[1]), ClampToByte(ValueNumber(v[2])));
    else if (op == qzop::kWinset) sent = SendWinSet(client, TextOf(v[1]), TextOf(v[2]));
    else sent = SendWinClone(client, TextOf(v[1]), TextOf(v[2]));
  }
  DropStack(c, 3);
  if (!sent) RuntimeError("bad client");
  return kOpNext;
}

const bool kWaitHandlersSet = [] {
  for (uint16_t op : {qzop::kWinset, qzop::kWinclone, qzop::kWinshow}) OpHandlers[op] = OpWindowSend;
  OpHandlers[qzop::kInputLegacy] = OpPrompt;
  OpHandlers[qzop::kPrompt] = OpPrompt;
  OpHandlers[qzop::kPromptTyped] = OpPrompt;
  OpHandlers[qzop::kPromptListCheck] = OpPromptListCheck;
  OpHandlers[qzop::kAlert] = OpAlert;
  OpHandlers[qzop::kWinget] = OpWindowQuery;
  OpHandlers[qzop::kWinexists] = OpWindowQuery;
  // A savefile's queued lock request ends: its waiting run learns the outcome.
  SavefileLockWaitDone = [](uint32_t, int request, int state) { DeliverFileLockResult(state, (uint32_t)request); };
  return true;
}();

}  // namespace
