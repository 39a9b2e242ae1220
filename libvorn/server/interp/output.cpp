// Output to players: the value routine behind the output operator, sounds and the sound record
// of a sound object, the file-send modes, and the instructions of text formatting, output,
// stat panels, links, file sends and browser pages.
#include "libvorn/server/interp/output.h"

#include "libvorn/builder/opcodes.h"
#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/interp/interp_versions.h"
#include "libvorn/server/interp/support.h"
#include "libvorn/server/interp/valuetext.h"
#include "libvorn/server/savefile/sfile_value.h"
#include "libvorn/server/session/appearancemsgs.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/appearancelookup.h"
#include "libvorn/server/world/queries.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/typepaths.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/worldrsc.h"

namespace {

// From 345 on a sound object sends every field; before, only file, repeat, wait and channel.
constexpr uint32_t kFullSoundObjects = 345;

// The file-send modes of message 27.
enum FileSendMode : uint8_t {
  kSendOffer = 0,      // ftp: offered for download under a name
  kSendOpen = 1,       // run
  kSendKey = 2,        // the key output target
  kSendPageFile = 3,   // a browser page from a file
  kSendStore = 4,      // browse_rsc: stored in the player's cache
  kSendPageText = 7,   // a browser page from a text
  kSendShow = 9,       // a resource that is no sound, shown
};

// Lowest and highest value for each of the 18 items of an echo list, by position. FillFromList
// indexes both tables with the same i, so their lengths must match the 18 that SoundParamsOfDatum
// passes. An item 0 of 2000 is stored as 1000.
constexpr float kEchoMin[18] = {-10000, -10000, -10000, -10000, -10000, 0, -10000, 0, 0, 0, -10000, 0, -10000, 0, 0, 0, 0, 0};
constexpr float kEchoMax[18] = {1000, 0, 1000, 0, 0, 1, 0, 1, 10, 10, 0, 1, 0, 10, 10, 10, 10, 63};
// The same pair of bounds for the 23 items of an environment list.
constexpr float kEnvMin[23] = {1, 0, -10000, -10000, -10000, 0.1f, 0.1f, 0.1f, -10000, 0, -10000, 0,
                               0.075f, 0, 0.04f, 0, -100, 1000, 20, 0, 0, 0, 0};
constexpr float kEnvMax[23] = {100, 1, 0, 0, 0, 20, 2, 2, 1000, 0.3f, 2000, 0.1f,
                               0.25f, 1, 4, 1, 0, 20000, 1000, 10, 100, 100, 1023};

// Gives an empty text, not a null pointer, for a value that is no text or whose string is gone.
// The pointer is not a copy, so the value must keep its string while the text is in use.
const char* TextOf(Value v) {
  if (v.type != kValText || !IsLiveString(v.data)) return "";
  const char* s = GetStringText(v.data);
  return s ? s : "";
}

// Takes no reference: the id is good for as long as v holds its string.
uint32_t TextIdOr(Value v, uint32_t none) { return v.type == kValText ? v.data : none; }

// The output value codes that cannot be sent (61 and 60 are no kinds of value).
bool Unsendable(uint8_t code) {
  // The listed codes are gaps in the sendable range, and every code from 74 up is refused: 73
  // passes, 74 does not.
  switch (code) {
    case 7: case 14: case 29: case 30: case 31: case 34: case 35: case 37: case 41: case 43:
    case 58: case 60: case 61: case 62: case 69:
      return true;
    default:
      return code >= 74;
  }
}

// Whether the resource list holds the resource as music or a sound.
bool IsSoundResource(Value f) {
  // A kValFile value is no sound here, whatever it holds, and neither is a resource without an
  // entry in the list.
  if (f.type != kValResource) return false;
  WorldContext* ctx = WorldCtx();
  CacheEntry* e = ctx && ctx->resources ? ctx->resources->EntryAt(f.data) : nullptr;
  int kind = e ? (e->type & kResourceKindMask) : kResourceNone;
  return kind == kResourceMusic || kind == kResourceSound;
}

float Clamped(float f, float lo, float hi) { return f < lo ? lo : f > hi ? hi : f; }

// A list's first n items into params: a null item keeps its default, a number is clamped.
void FillFromList(Value list, float* params, const float* lo, const float* hi, uint32_t n) {
  ListRecord* rec = list.type == kValList ? GetList(list.data) : nullptr;
  if (!rec) return;
  // Stops at the shorter of the two: items past n are ignored, and parameters past the end of the
  // list keep their defaults.
  for (uint32_t i = 0; i < n && i < rec->count; ++i) {
    const Value& item = rec->items[i];
    if (item.type == kValNumber) params[i] = Clamped(ValueNumber(item), lo[i], hi[i]);
  }
}

float NumberVar(Value thing, uint32_t var) { return ValueNumber(ReadBuiltinVar(thing, var)); }

// What the per-recipient callback of OutputValue needs, handed through its void pointer. It is a
// local there, so the pointer is good only during the walk over the recipients.
struct AtomOutput {
  Value thing;
  const char* control;
};

}  // namespace

bool IsSoundDatum(Value v) {
  if (v.type != kValDatum) return false;
  // When the path of the sound type cannot be resolved, no datum counts as a sound.
  Value sound = TextToPath(kPredefSoundPath);
  return sound.type != kValNull && IsOfType(v, sound);
}

void SoundParamsOfDatum(Value s, SoundParams* p) {
  // The defaults come first because several fields may be left alone below: those after the
  // version test, and list items that are no numbers.
  InitSoundParams(p);
  Value file = ReadBuiltinVar(s, kPredefFile);
  // 0xFFFF stands for no file. Unlike PlaySound, a text or file value in the variable is not
  // turned into a resource.
  p->file = file.type == kValResource ? file.data : 0xFFFF;
  int32_t repeat = ClampToSByte(NumberVar(s, kPredefRepeat));
  // Values up to 2 pass unchanged, 3 and above become 1: 2 stays 2, 5 gives 1.
  p->repeat = repeat >= 3 ? 1 : repeat;
  p->wait = ValueIsTrue(ReadBuiltinVar(s, kPredefWait)) ? 1 : 0;
  p->channel = (uint8_t)ClampToSByte(NumberVar(s, kPredefChannel));
  if (!WorldAtLeast(kFullSoundObjects)) return;
  p->frequency = NumberVar(s, kPredefFrequency);
  float pan = NumberVar(s, kPredefPan);
  // Maps pan to 0 .. 255 with 128 as the centre. Steps to the right are moved down by one so that
  // the far end fits: pan 100 gives g = 128, then 128 - 1 + 128 = 255. Larger pans are cut by
  // Clamped.
  int32_t g = pan == 0 ? 0 : ClampToInt(pan * 1.28f + 0.5f);
  if (g == 0) p->pan = 128;
  else p->pan = (uint16_t)Clamped((float)(g > 0 ? g - 1 + 128 : g + 128), 0, 255);
  // Percent to a byte, rounded: 100 gives 255.5 and so 255, 20 gives 51.5 and so 51.
  p->volume = ClampToByte(NumberVar(s, kPredefVolume) * 2.55f + 0.5f);
  p->status = (uint8_t)ClampToSByte(NumberVar(s, kPredefStatus));
  p->priority = ClampToByte(NumberVar(s, kPredefPriority) + 0.5f);
  Value env = ReadBuiltinVar(s, kPredefEnvironment);
  // The variable has two forms: a list of single parameters, flagged in given even when each item
  // is null, or the number of a preset.
  if (env.type == kValList) {
    FillFromList(env, p->env, kEnvMin, kEnvMax, 23);
    p->given |= kSoundGivenEnv;
  } else {
    int8_t preset = ClampToSByte(ValueNumber(env));
    // A signed byte ends at 127, so 255 for a negative number cannot collide with a real preset.
    p->envPreset = preset < 0 ? 255 : (uint8_t)preset;
  }
  p->x = NumberVar(s, kPredefX);
  p->y = NumberVar(s, kPredefY);
  p->z = NumberVar(s, kPredefZ);
  p->falloff = NumberVar(s, kPredefFalloff);
  Value echo = ReadBuiltinVar(s, kPredefEcho);
  // Echo has no preset form: anything but a list leaves the defaults and the flag unset.
  if (echo.type == kValList) {
    FillFromList(echo, p->echo, kEchoMin, kEchoMax, 18);
    p->given |= kSoundGivenEcho;
  }
}

void PlaySound(Value t, float volume, Value f, int32_t repeat, uint8_t wait, uint8_t channel) {
  Value file = f;
  // Only texts and files are converted. Null skips both error branches and goes out as file
  // 0xFFFF.
  if (f.type == kValText || f.type == kValFile) {
    file = ToResourceValue(f);
    if (file.type != kValResource) return RuntimeError("bad sound");
  } else if (f.type != kValNull && f.type != kValResource) {
    return RuntimeError("bad sound");
  }
  SoundParams p;
  InitSoundParams(&p);
  p.file = file.type == kValResource ? file.data : 0xFFFF;
  p.repeat = repeat < 3 ? repeat : 1;
  p.wait = wait;
  p.channel = channel;
  // The range is tested before scaling, so a volume of 150 gives 255 and one of -5 gives 0.
  p.volume = volume < 0 ? 0 : volume > 100 ? 255 : (uint16_t)ClampToByte(volume * 2.55f + 0.5f);
  BeginSoundMessage(&p);
  SendBroadcastToTarget(t);
}

void OutputValue(Value t, Value c, Value m) {
  // Savefiles are handled before the Unsendable test, so that test limits only what goes to
  // players; what can be stored is decided by StoreSavefileValue.
  if (t.type == kValSavefile || t.type == kValSavefileBuffer) {
    bool stored;
    if (t.type == kValSavefile) {
      // A savefile itself is stored to with path 0xFFFF, while a buffer supplies both its savefile
      // and its own path.
      stored = StoreSavefileValue(t.data, m, 0xFFFF);
    } else {
      uint16_t savefile = 0xFFFF;
      uint32_t path = 0xFFFF;
      GetSavefileBufInfo(t, &savefile, &path);
      stored = savefile != 0xFFFF && StoreSavefileValue(savefile, m, path);
    }
    if (!stored) RuntimeError("bad output");
    return;
  }
  if (Unsendable(m.type)) return RuntimeError("bad output value");
  // A control that is not null but no text becomes an empty name, which still differs from no
  // control at all.
  const char* control = c.type == kValNull ? nullptr : TextOf(c);
  // A case that breaks has begun one shared message for OutputToTarget at the end to send; a case
  // that returns has already done its own sending.
  switch (m.type) {
    case kValNull:
      // Null clears the named control, but without a control it is sent as an empty text.
      if (control) BeginClearOutput(control);
      else BeginTextMessage("", nullptr);
      break;
    case kValText:
      BeginTextMessage(TextOf(m), control);
      break;
    case kValTurf: case kValObj: case kValMob: case kValArea: case kValDatum: {
      // Sounds are sorted out first, since other datums are shown the way map things are.
      if (m.type == kValDatum && IsSoundDatum(m)) {
        SoundParams p;
        SoundParamsOfDatum(m, &p);
        BeginSoundMessage(&p);
        break;
      }
      // Each player sees the thing as it appears to them: one message per recipient.
      AtomOutput out{m, control};
      // The lambda captures nothing, so its data comes through the pointer. Each message is sent
      // before the next recipient's is begun.
      ForEachRecipient(t, [](uint16_t client, void* data) {
        auto* o = (AtomOutput*)data;
        BeginOutputText(client, o->thing, o->control);
        BroadcastToClient(client);
      }, &out);
      return;
    }
    case kValResource: case kValFile:
      // Plays at full volume, once, on channel 0; the control c is not used for a sound.
      if (IsSoundResource(m)) {
        PlaySound(t, 100, m, 0, 0, 0);
        return;
      }
      BeginBroadcast(m.type, m.data, TextIdOr(c, 0xFFFF), 0xFFFFFFFF, kSendShow);
      SendBroadcastToTarget(t);
      return;
    case kValImage:
      BeginImageMessage(m.data);
      break;
    default:
      // Kinds without a case of their own, such as numbers, are sent as their text.
      BeginTextMessage(ValueToText(m), control);
      break;
  }
  OutputToTarget(t);
}

// ---- the instructions ----

namespace {

// The top n values of the stack, taken off it; released when the instruction is done (also when
// it ends in a runtime error). v[0] is the deepest.
struct Popped {
  Popped(ExecContext* c, uint32_t count) : n(count) {
    // With too few values nothing is taken: n drops to 0, so neither the loop nor the destructor
    // touches a value.
    if (c->stackTop < n) {
      n = 0;
      RuntimeErrorF("QORVA Error: bad instruction: %hu", (unsigned short)c->code[c->pc]);
    }
    c->stackTop = (uint16_t)(c->stackTop - n);
    for (uint32_t i = 0; i < n; ++i) {
      // The reference moves from the stack to v, and the slot is nulled so that it has one owner.
      v[i] = c->stack[c->stackTop + i];
      c->stack[c->stackTop + i] = kNullValue;
    }
  }
  ~Popped() { ReleaseValues(v, n); }
  Popped(const Popped&) = delete;
  Popped& operator=(const Popped&) = delete;
  // Room for six values, so count must not exceed 6. OpOutputText uses a spare slot for a value
  // that was not on the stack.
  Value v[6] = {};
  uint32_t n;
};

}  // namespace

uint32_t FormatStackText(ExecContext* c, uint32_t format, uint32_t n) {
  if (n > c->stackTop) RuntimeErrorF("QORVA Error: bad instruction: %hu", (unsigned short)c->code[c->pc]);
  // The values are formatted in place, values[0] being the deepest.
  Value* values = c->stack + c->stackTop - n;
  uint32_t id = FormatValuesString(TextOf(MakeValue(format, kValText)), values, (int32_t)n);
  c->stackTop = (uint16_t)(c->stackTop - n);
  ReleaseValues(values, n);
  return id;
}

namespace {

int OpOutputText(ExecContext* c) {
  uint32_t format = c->code[++c->pc];
  uint32_t n = c->code[++c->pc];
  // The target lies below the n values, so these must leave the stack before it can be popped.
  uint32_t id = FormatStackText(c, format, n);
  Value text = id == 0xFFFF ? kNullValue : MakeValue(id, kValText);
  Popped a(c, 1);
  // Puts the new text under the destructor's care: with n raised to 2, its reference is released
  // together with the target. A failed format is output as null, which sends an empty text.
  a.v[1] = text;
  a.n = 2;
  OutputValue(a.v[0], kNullValue, text);
  return kOpNext;
}

int OpOutput(ExecContext* c) {
  if (c->code[c->pc] == qzop::kOutput) {
    Popped a(c, 2);
    OutputValue(a.v[0], kNullValue, a.v[1]);
  } else {
    Popped a(c, 3);
    // The stack order is target, message, control, while OutputValue takes the control second.
    OutputValue(a.v[0], a.v[2], a.v[1]);
  }
  return kOpNext;
}

// The client of the running proc's usr; "bad usr" when usr is no live mob.
uint16_t UsrClient(ExecContext* c) {
  Value usr = c->proc->usr;
  MobRecord* m = usr.type == kValMob ? GetMob(usr.data) : nullptr;
  if (!m) {
    RuntimeError("bad usr");
    return 0xFFFF;
  }
  return m->clientIndex;
}

int OpStat(ExecContext* c) {
  Popped a(c, 2);
  uint16_t client = UsrClient(c);
  if (client != 0xFFFF) ClientStatLine(client, TextIdOr(a.v[0], 0xFFFF), a.v[1]);
  return kOpNext;
}

int OpStatpanel(ExecContext* c) {
  // One handler for two instructions: the statement pops panel, name and value and writes a line,
  // the test pops only the panel and leaves its answer in testFlag.
  bool line = c->code[c->pc] == qzop::kStatpanel;
  Popped a(c, line ? 3 : 1);
  uint16_t client = UsrClient(c);
  bool viewing = ClientStatPanel(client, TextIdOr(a.v[0], 0xFFFF));
  if (line) ClientStatLine(client, TextIdOr(a.v[1], 0xFFFF), a.v[2]);
  else c->testFlag = viewing ? 1 : 0;
  return kOpNext;
}

int OpSoundLegacy(ExecContext* c) {
  Popped a(c, 3);
  // Any repeat count above zero is reduced to 1, so 3 plays like 1.
  int32_t repeat = ClampToUShort(ValueNumber(a.v[2])) != 0 ? 1 : 0;
  PlaySound(a.v[0], 100, a.v[1], repeat, 0, 0);
  return kOpNext;
}

int OpOutputLink(ExecContext* c) {
  Popped a(c, 2);
  // A null link is skipped silently; other values that are no text are an error.
  if (a.v[1].type == kValNull) return kOpNext;
  if (a.v[1].type != kValText) {
    RuntimeError("bad url");
    return kOpNext;
  }
  BeginUrlMessage(TextOf(a.v[1]));
  SendBroadcastToTarget(a.v[0]);
  return kOpNext;
}

bool SendableFile(uint8_t code) {
  return code == kValNull || code == kValText || code == kValResource || code == kValFile || code == kValHeapObject ||
         code == kValDatum;
}

int OpFileSend(ExecContext* c) {
  uint16_t op = c->code[c->pc];
  // These two carry a name on top of the file, so the number of values to pop depends on the
  // instruction.
  bool named = op == qzop::kOutputFtp || op == qzop::kOutputBrowseRsc;
  Popped a(c, named ? 3 : 2);
  Value f = a.v[1];
  // Tested first because it is stricter than SendableFile, which also lets null and text through.
  if (op == qzop::kOutputBrowseRsc && f.type != kValFile && f.type != kValHeapObject && f.type != kValResource &&
      f.type != kValDatum)
    RuntimeError("bad resource file");
  else if (!SendableFile(f.type)) RuntimeError("bad file");
  else {
    // The final kSendStore is the browse_rsc case, the last of the four instructions registered
    // for this handler.
    uint8_t mode = op == qzop::kOutputFtp ? kSendOffer : op == qzop::kOutputRun ? kSendOpen
                 : op == qzop::kOutputKey ? kSendKey : kSendStore;
    BeginBroadcast(f.type, f.data, named ? TextIdOr(a.v[2], 0xFFFF) : 0xFFFF, 0xFFFFFFFF, mode);
    SendBroadcastToTarget(a.v[0]);
  }
  return kOpNext;
}

int OpBrowse(ExecContext* c) {
  bool options = c->code[c->pc] == qzop::kOutputBrowseOptions;
  Popped a(c, options ? 3 : 2);
  Value body = a.v[1];
  uint8_t kind = kSendPageText;
  // A null body is sent in the text mode too, keeping its null type in the message.
  if (body.type == kValNull || body.type == kValText) kind = kSendPageText;
  else if (body.type == kValResource || body.type == kValFile || body.type == kValHeapObject || body.type == kValDatum)
    kind = kSendPageFile;
  else
    return RuntimeError("bad output value"), kOpNext;
  BeginBroadcast(body.type, body.data, options ? TextIdOr(a.v[2], 0xFFFF) : 0xFFFF, 0xFFFFFFFF, kind);
  SendBroadcastToTarget(a.v[0]);
  return kOpNext;
}

int OpMissile(ExecContext* c) {
  Popped a(c, 3);
  Value start = GetContainingTurf(a.v[1]);
  Value endTurf = GetContainingTurf(a.v[2]);
  // The message gets the end value itself, not its turf; the turfs serve the refresh, which is
  // skipped unless both ends lie on one and a message was begun.
  if (BeginMissileMessage(GetAppearance(a.v[0]), start, a.v[2]) && start.type == kValTurf && endTurf.type == kValTurf)
    RefreshClientsSeeingTurfs(start, endTurf);
  return kOpNext;
}

int OpFlick(ExecContext* c) {
  Popped a(c, 2);
  // When no message can be begun, no player is told to forget the thing either.
  if (!BeginFlickMessage(a.v[0], a.v[1])) return kOpNext;
  // Each player is told of the thing first, then the shared message goes to all.
  for (uint16_t i = 0, n = ClientSlotCount(); i < n; ++i)
    if (GetLink(i)) SendForgetThing(i, a.v[1]);
  BroadcastToAll();
  return kOpNext;
}

// Runs during static initialisation. Handlers entered under several instructions read the code at
// pc to tell which one they serve.
const bool kOutputHandlersSet = [] {
  OpHandlers[qzop::kMissile] = OpMissile;
  OpHandlers[qzop::kFlick] = OpFlick;
  OpHandlers[qzop::kOutput] = OpOutput;
  OpHandlers[qzop::kOutputControl] = OpOutput;
  OpHandlers[qzop::kOutputText] = OpOutputText;
  OpHandlers[qzop::kStat] = OpStat;
  OpHandlers[qzop::kStatpanel] = OpStatpanel;
  OpHandlers[qzop::kStatpanelTest] = OpStatpanel;
  OpHandlers[qzop::kSoundLegacy] = OpSoundLegacy;
  OpHandlers[qzop::kOutputLink] = OpOutputLink;
  for (uint16_t op : {qzop::kOutputFtp, qzop::kOutputRun, qzop::kOutputKey, qzop::kOutputBrowseRsc})
    OpHandlers[op] = OpFileSend;
  OpHandlers[qzop::kOutputBrowse] = OpBrowse;
  OpHandlers[qzop::kOutputBrowseOptions] = OpBrowse;
  return true;
}();

}  // namespace
