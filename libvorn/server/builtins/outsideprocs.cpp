// The built-in procs of the world, clients, savefiles and special objects that reach outside the
// world: the world's Topic, Reboot, OpenPort, Import and Export; the scores and medals, which go to
// the hub through the server's hub link; a client's Import, Export and SendPage; the configuration
// reads and writes and the ban lookup; the savefile procs; the default save and load of a datum's
// vars; the CGI object's login and logout pages. Those that wait for an answer suspend the calling
// proc until it arrives.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/builder/parsetypes.h"
#include "libvorn/builder/predef.h"
#include "libvorn/builder/settings.h"
#include "libvorn/builder/value.h"
#include "libvorn/net/serverhub.h"
#include "libvorn/server/builtins/atomiter.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/builtins/memberprocs.h"
#include "libvorn/server/interp/envread.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/interp/support.h"
#include "libvorn/server/interp/waits.h"
#include "libvorn/server/savefile/sfile.h"
#include "libvorn/server/savefile/sfile_text.h"
#include "libvorn/server/savefile/sfile_value.h"
#include "libvorn/server/session/appearancemsgs.h"
#include "libvorn/server/session/cgilink.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/clientsettings.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/vornserver.h"
#include "libvorn/server/session/worldport.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/instancevars.h"
#include "libvorn/server/world/typequeries.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/worldcheck.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/server/worldhubstate.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/md5crypt.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/streditor.h"
#include "libvorn/utils/worldrsc.h"

namespace {

Value Arg(const Value* args, uint32_t argc, uint32_t i) { return i < argc ? args[i] : kNullValue; }

const char* TextOf(const Value& v) { return v.type == kValText ? GetStringText(v.data) : ""; }

Value NewText(const char* text) {
  Value v = MakeValue(AddString(text ? text : ""), kValText);
  IncRefCount(v);
  return v;
}

// The world's hub path and the password to send: the arguments at index given replace the
// stored ones. False when the loaded world fails its integrity checks (nothing may be sent).
bool HubPathAndPassword(const Value* args, uint32_t argc, uint32_t index, std::string* path, std::string* password) {
  WorldRecord* r = EnsureWorldRecord();
  if (!r || !CheckStringsCrc() || !CheckStringCrc(r->hubPassword) || !CheckWorldRecordCrc(false)) return false;
  std::string stored = r->hubPassword != 0xFFFF ? GetStringText(r->hubPassword) : "";
  *path = r->hub != 0xFFFF ? GetStringText(r->hub) : "";
  *password = stored;
  if (index < argc) *path = TextOf(args[index]);
  if (index + 1 < argc) {
    // The MD5 of the stored form names the stored form; any other text is a password to prove.
    std::string given = TextOf(args[index + 1]);
    if (given.empty() || strcasecmp(given.c_str(), Md5Hex(stored.c_str())) == 0) *password = given.empty() ? "" : stored;
    else *password = HubPasswordDigest(given.c_str());
  }
  return true;
}

// Each request to the outside reserves a wait entry, sends its request, and suspends the calling
// proc until the answer comes back under the entry's key. start sends (true when the request
// went out); client is whose answer is awaited (0xFFFF: one answered by key alone). Null either
// way: the answer becomes the proc's result when it comes.
// The request goes under a fresh key (NewWaitKey); a request to a client records that client,
// the only one whose answer it takes.
template <class Start>
Value SendAndWait(SuspendForm form, uint8_t kind, uint16_t client, Start start) {
  ClearPrematureAnswer();
  uint16_t reserved = ReserveWaitEntry(client);
  if (reserved == 0xFFFF) return kNullValue;
  uint32_t key = NewWaitKey();
  GetWaitEntry(reserved)->key = key;
  if (!start(key)) {
    CancelWaitReservation(reserved);
    return kNullValue;
  }
  Value heldB = client != 0xFFFF ? MakeValue(client, kValClient) : kNullValue;
  SuspendRunningProc(form, kind, key, reserved, kNullValue, heldB);
  return kNullValue;
}

Value Scores(uint32_t name, const Value* args, uint32_t argc) {
  bool set = name == kPredefSetScores;
  std::string query, fields;
  uint8_t mode;
  uint32_t next;
  Value first = Arg(args, argc, 0);
  if (first.type == kValNumber) {
    int32_t n = ClampToInt(ValueNumber(first));
    if (n < 1) return NewText("");
    query = std::to_string(n);
    next = 1;
    Value second = Arg(args, argc, 1);
    if (second.type == kValNumber) {
      int32_t start = ClampToInt(ValueNumber(second));
      if (start > 0) query += "," + std::to_string(start);
      next = 2;
    }
    mode = 2;
    fields = TextOf(Arg(args, argc, next));
    ++next;
  } else {
    query = TextOf(first);
    mode = set ? 1 : 0;
    fields = TextOf(Arg(args, argc, 1));
    next = 2;
  }
  std::string path, password;
  if (!HubPathAndPassword(args, argc, next, &path, &password)) return kNullValue;
  if (path.empty() || (mode == 1 && query.empty())) return NewText("");
  return SendAndWait(SuspendForm::kFrameFirst, kWaitHubInfo, 0xFFFF, [&](uint32_t key) {
    return HubInfoExchange((int32_t)key, path.c_str(), password.c_str(), mode, query.c_str(), fields.c_str());
  });
}

Value Medal(uint32_t name, const Value* args, uint32_t argc) {
  uint8_t mode = name == kPredefGetMedal ? 0 : name == kPredefSetMedal ? 1 : 2;
  std::string medal = TextOf(Arg(args, argc, 0));
  uint32_t keyId = KeyOfValue(Arg(args, argc, 1));
  std::string key = keyId != 0xFFFF ? GetStringText(keyId) : "";
  std::string path, password;
  if (!HubPathAndPassword(args, argc, 2, &path, &password)) return kNullValue;
  if (path.empty() || (mode != 0 && (key.empty() || medal.empty())) || IsGuestKey(key.c_str()))
    return MakeFloatValue(0);
  // A connected player's medals, as the hub last told them, answer what they can.
  uint16_t holder = FindClientByCKey(FindCanonicalKeyString(keyId));
  char* list = nullptr;
  int cached = holder != 0xFFFF ? ClientCachedMedal(holder, path.c_str(), medal.c_str(), &list) : -1;
  std::string listText = list ? list : "";
  free(list);
  if (cached >= 0) {
    if (mode == 0) return medal.empty() ? NewText(listText.c_str()) : MakeFloatValue((float)cached);
    if ((mode == 1) == (cached == 1)) return MakeFloatValue(0);   // held already, or not held
  }
  return SendAndWait(SuspendForm::kFrameFirst, kWaitMedal, 0xFFFF, [&](uint32_t requestKey) {
    return HubMedalAction((int32_t)requestKey, path.c_str(), password.c_str(), mode, medal.c_str(), key.c_str());
  });
}

// The world's Topic: "ping" answers the number of connected clients; "Reboot" and "Del" only
// from the master.
Value WorldTopic(const Value* args, uint32_t argc) {
  Value t = Arg(args, argc, 0);
  bool master = ValueIsTrue(Arg(args, argc, 2));
  if (t.type != kValText) return kNullValue;
  if (t.data == kPredefPing) {
    uint32_t n = 0;
    for (uint16_t i = 0, slots = ClientSlotCount(); i < slots; ++i) n += GetLink(i) != nullptr;
    return MakeFloatValue((float)n);
  }
  if (t.data == kPredefReboot && master) {
    RebootWorld(2);
    return MakeFloatValue(1);
  }
  if (t.data == kPredefDel && master) ScheduleShutdown();
  return kNullValue;
}

// The world's Reboot: the world's Del runs, then the world starts again; every proc that called
// the running one ends with it.
Value WorldReboot() {
  RestartWorld();
  int32_t callers = 0;
  for (ExecContext* c = Interp.currentContext ? Interp.currentContext->caller : nullptr; c; c = c->caller) ++callers;
  Interp.pendingUnwinds += callers;
  return kNullValue;
}

// The world's OpenPort: the port text from a text, a number or nothing ("0"); the host decides.
// The port now open, or null when refused.
Value WorldOpenPortProc(const Value* args, uint32_t argc) {
  Value a = Arg(args, argc, 0);
  std::string port = a.type == kValText     ? GetStringText(a.data)
                     : a.type == kValNumber ? std::to_string((long)ClampToInt(ValueNumber(a)))
                                            : "0";
  if (!ConfirmOpenPort(port.c_str())) return kNullValue;
  uint32_t old = WorldOpenPort();
  OpenWorldPort(port.c_str(), nullptr, nullptr, nullptr);
  uint32_t now = WorldOpenPort();
  // A new port: the hub tests whether players can reach it.
  if (now && now != old) RequestWorldConnectionTest(false);
  return MakeFloatValue((float)now);
}

// ---- configuration ----

// The configuration kind of a set text; -1 for "env" (the environment), -2 for any other.
int ConfigKindOfSet(const char* set) {
  uint32_t id = FindString(set);
  switch (id) {
    case kPredefAdmin: return kConfigAdmin;
    case kPredefKeyban: return kConfigKeyban;
    case kPredefIpban: return kConfigIpban;
    case kPredefEnv: return -1;
    default: return -2;
  }
}

Value WorldGetConfig(const Value* args, uint32_t argc) {
  int kind = ConfigKindOfSet(TextOf(Arg(args, argc, 0)));
  if (Arg(args, argc, 0).type != kValText || kind == -2) {
    RuntimeError("bad config set");
    return kNullValue;
  }
  Value name = Arg(args, argc, 1);
  if (kind == -1) {
    // The same rule as the environment instruction: outside trusted mode only CGI variables.
    char* value = ReadEnvForWorld(name.type == kValText ? GetStringText(name.data) : nullptr);
    Value v = value ? NewText(value) : kNullValue;
    free(value);
    return v;
  }
  if (!IsNullValue(name)) {
    ConfigEntry* e = GetConfig(TextOf(name), kind, kConfigAny);
    return e && e->value ? NewText(e->value) : kNullValue;
  }
  uint32_t list = AllocateList(0);
  if (list == 0xFFFF) return kNullValue;
  Value out = MakeValue(list, kValList);
  for (ConfigEntry* e = TheConfig().NextEntry(nullptr, kind, kConfigAny); e; e = TheConfig().NextEntry(e, kind, kConfigAny)) {
    if (e->deleted || !e->name) continue;
    ConfigEntry* current = GetConfig(e->name, kind, kConfigAny);
    if (current && current->value) ListSetAssoc(out, NewText(e->name), NewText(current->value));
  }
  return out;
}

Value WorldSetConfig(const Value* args, uint32_t argc) {
  std::string set = TextOf(Arg(args, argc, 0));
  uint32_t level = kConfigAny;
  static const struct {
    const char* prefix;
    uint32_t level;
  } kPrefixes[] = {{"SYSTEM/", kConfigSystem}, {"USER/", kConfigUser}, {"HOME/", kConfigWorld}, {"APP/", kConfigLocal}};
  std::string rest = set;
  bool prefixed = false;
  for (const auto& p : kPrefixes)
    if (strncasecmp(set.c_str(), p.prefix, strlen(p.prefix)) == 0) {
      rest = set.substr(strlen(p.prefix));
      level = p.level;
      prefixed = true;
      break;
    }
  int kind = ConfigKindOfSet(rest.c_str());
  if (kind == -2) {
    RuntimeErrorF("bad config set '%s'", rest.c_str());
    return kNullValue;
  }
  std::string name = TextOf(Arg(args, argc, 1));
  Value value = Arg(args, argc, 2);
  const char* valueText = IsNullValue(value) ? nullptr : TextOf(value);
  ServerSafetyLevel safety = GetSafetyLevel();
  if (kind == -1) {
    // The server's environment belongs to its operator: outside trusted mode the host is asked.
    if (safety != kSafetyTrusted) {
      char question[400];
      snprintf(question, sizeof question, "Allow saving '%.100s' to '%.50s' in configuration list '%.50s'?",
               valueText ? valueText : "null", name.c_str(), "env");
      if (!QuerySupervisor(question, "Safe Mode")) {
        RuntimeErrorF("safe mode violation: tried to write '%s' to '%s' in configuration list '%s'.",
                      valueText ? valueText : "null", name.c_str(), "env");
        return kNullValue;
      }
    }
    if (name.empty()) return kNullValue;
    if (valueText) setenv(name.c_str(), valueText, 1);
    else unsetenv(name.c_str());
    return kNullValue;
  }
  if (level == kConfigSystem) return kNullValue;
  bool ask = !(safety == kSafetyTrusted || (safety == kSafetySafe && (level == kConfigWorld || level == kConfigLocal)));
  if (ask) {
    char question[400];
    snprintf(question, sizeof question, "Allow saving '%.100s' to '%.50s' in configuration list '%.50s'?",
             valueText ? valueText : "null", name.c_str(), rest.c_str());
    if (!QuerySupervisor(question, "Safe Mode")) {
      if (safety == kSafetySafe && !prefixed) {
        level = kConfigLocal;
      } else {
        RuntimeErrorF("safe mode violation: tried to write '%s' to '%s' in configuration list '%s'.",
                      valueText ? valueText : "null", name.c_str(), rest.c_str());
        return kNullValue;
      }
    }
  }
  if (level == kConfigAny) level = kConfigWorld;
  if (valueText) SetConfigEntry(name.c_str(), valueText, kind, level);
  else TheConfig().Delete(name.c_str(), kind, level);
  SaveConfig();
  return kNullValue;
}

// ---- bans ----

// Whether an ipban name covers the address: equal, a name ending in '.', or the address going on
// with '.' after it.
bool BanCoversAddress(const char* ban, const char* address) {
  size_t n = strlen(ban);
  if (!n || strncmp(ban, address, n) != 0) return false;
  return address[n] == 0 || ban[n - 1] == '.' || address[n] == '.';
}

// A list entry as a text ("" when absent or not a text).
std::string AssocText(const Value& list, const char* name) {
  Value v = ListAssocGet(list, MakeValue(AddString(name), kValText));
  return v.type == kValText ? GetStringText(v.data) : "";
}

// The key's ban seen from a new address or computer: the list and the key's entry take them.
void NoteBanSeenFrom(ConfigEntry* ban, const Value& list, const std::string& address, const std::string& computer) {
  if (AssocText(list, "address") == address && AssocText(list, "computer_id") == computer) return;
  if (!address.empty()) ListSetAssoc(list, NewText("address"), NewText(address.c_str()));
  if (!computer.empty()) ListSetAssoc(list, NewText("computer_id"), NewText(computer.c_str()));
  std::string name = ban->name, text = GetStringText(ListToParams(list));
  uint32_t level = ban->level;
  // Outside trusted mode the system and user files are the operator's: the host says yes first.
  if (GetSafetyLevel() != kSafetyTrusted && (level == kConfigSystem || level == kConfigUser)) {
    char question[400];
    snprintf(question, sizeof question, "Allow saving '%.100s' to '%.50s' in configuration list '%.50s'?",
             text.c_str(), name.c_str(), "keyban");
    if (!QuerySupervisor(question, "Safe Mode")) return;
  }
  SetConfigEntry(name.c_str(), text.c_str(), kConfigKeyban, level);
  SaveConfig();
}

Value WorldIsBanned(const Value* args, uint32_t argc) {
  Value key = Arg(args, argc, 0);
  std::string address = TextOf(Arg(args, argc, 1)), computer = TextOf(Arg(args, argc, 2));
  ConfigEntry* ban = nullptr;
  if (key.type == kValText)
    for (uint32_t form : {KeyCharsString(key.data), CanonicalKeyString(key.data)}) {
      // A form interned only for this look-up goes again with it.
      IncStringRef(form);
      if (!ban && form != 0xFFFF && *GetStringText(form)) ban = GetConfig(GetStringText(form), kConfigKeyban, kConfigAny);
      DecStringRef(form);
    }
  bool fromKey = ban != nullptr;
  if (!ban) {
    if (address.empty() && computer.empty()) return kNullValue;
    for (ConfigEntry* e = TheConfig().NextEntry(nullptr, kConfigIpban, kConfigAny); e && !ban;
         e = TheConfig().NextEntry(e, kConfigIpban, kConfigAny))
      if (!e->deleted && e->name && e->value && BanCoversAddress(e->name, address.c_str())) ban = e;
    if (!ban) return kNullValue;
  }
  Value list = ParamsToList(ban->value ? ban->value : "");
  if (fromKey && (!address.empty() || !computer.empty()) && list.type == kValList)
    NoteBanSeenFrom(ban, list, address, computer);
  return list;
}

// ---- savefiles ----

// A name argument as a string id: a text's, else none (the current node).
uint32_t NameId(const Value& v) { return v.type == kValText ? v.data : 0xFFFF; }

Value SavefileNew(uint32_t id, const Value* args, uint32_t argc) {
  int request = -1;
  // Timeouts are in ticks of a tenth of a second.
  if (!OpenSavefile(id, Arg(args, argc, 0), ValueNumber(Arg(args, argc, 1)) / 10.0f, &request)) {
    RuntimeError("");   // the open reported why
    return kNullValue;
  }
  if (request != -1) SuspendRunningProc(SuspendForm::kWholeChain, kWaitFileLock, (uint32_t)request);
  return kNullValue;
}

Value SavefileLock(uint32_t id, const Value* args, uint32_t argc) {
  int request = -1;
  bool ok = LockSavefile(id, ValueNumber(Arg(args, argc, 0)) / 10.0f, &request);
  if (!ok && request != -1 && SuspendRunningProc(SuspendForm::kFrameFirst, kWaitFileLock, (uint32_t)request))
    return kNullValue;
  return MakeFloatValue(ok ? 1 : 0);
}

// The path of a file argument (a text or a file value), made absolute; empty for none.
std::string FilePathOf(const Value& file) {
  if (file.type != kValText && file.type != kValFile) return "";
  const char* full = MakeFullPath(GetStringText(file.data));
  return full ? full : "";
}

Value SavefileExportText(uint32_t id, const Value* args, uint32_t argc) {
  uint32_t path = NameId(Arg(args, argc, 0));
  Value file = Arg(args, argc, 1);
  bool toText = file.type == kValNull || file.type == kValErased || (file.type == kValNumber && ValueNumber(file) == 0) ||
                (file.type == kValText && !*GetStringText(file.data));
  if (toText) {
    StringEditor out;
    ExportSavefileText(id, path, &out);
    return NewText(out.Terminate());
  }
  std::string full = FilePathOf(file);
  if (full.empty()) return kNullValue;
  std::string canonical;
  if (!CheckFileAccess(full.c_str(), kFileWrite, &canonical)) return kNullValue;
  FILE* f = fopen(canonical.c_str(), "at");
  if (!f && access(canonical.c_str(), F_OK) != 0 && MakeDirs(canonical.c_str())) f = fopen(canonical.c_str(), "at");
  if (!f) {
    RuntimeError("bad file");
    return kNullValue;
  }
  StringEditor out;
  ExportSavefileText(id, path, &out);
  const char* text = out.Terminate();
  if (text) fputs(text, f);
  fclose(f);
  return kNullValue;
}

Value SavefileImportText(uint32_t id, const Value* args, uint32_t argc) {
  uint32_t path = NameId(Arg(args, argc, 0));
  Value source = Arg(args, argc, 1);
  if (source.type == kValFile) {
    std::string canonical;
    std::string full = FilePathOf(source);
    if (full.empty() || !CheckFileAccess(full.c_str(), kFileWrite, &canonical)) return kNullValue;
    return MakeFloatValue(ImportSavefileText(id, path, 0xFFFF, canonical.c_str()) ? 1 : 0);
  }
  return MakeFloatValue(ImportSavefileText(id, path, NameId(source), nullptr) ? 1 : 0);
}

Value SavefileProc(uint32_t name, uint32_t id, const Value* args, uint32_t argc) {
  switch (name) {
    case kPredefNew: return SavefileNew(id, args, argc);
    case kPredefRead: return LoadSavefileValue(id, NameId(Arg(args, argc, 0)));
    case kPredefWrite:
      if (!StoreSavefileValue(id, Arg(args, argc, 0), NameId(Arg(args, argc, 1)))) RuntimeError("bad write");
      return kNullValue;
    case kPredefLock: return SavefileLock(id, args, argc);
    case kPredefUnlock: return MakeFloatValue(UnlockSavefile(id) ? 1 : 0);
    case kPredefExportText: return SavefileExportText(id, args, argc);
    case kPredefImportText: return SavefileImportText(id, args, argc);
    default: return kNullValue;
  }
}

// ---- the default save and load of a datum ----

// An empty contents, overlays or underlays view: saved as null.
bool IsEmptyListView(const Value& v) {
  switch (v.type) {
    case 23: case 24: case 25: case 28: case 50: case 51: case 52: case 53: case 54: case 55: case 56:
    case 57: case 64: case 65: case 68:
      return ListValueLength(v) == 0;
    default: return false;
  }
}

// The names of the thing's vars that the default save writes, in the vars order; each visited
// while the name list keeps its text alive.
template <typename Visit>
void ForEachSavedVar(const Value& thing, Visit visit) {
  uint32_t names = AllocateList(0);
  if (names == 0xFFFF) return;
  Value list = MakeValue(names, kValList);
  CollectVarNames(thing, names);
  for (uint32_t i = 1, n = ListValueLength(list); i <= n; ++i) {
    Value name = ListGetItem(list, i);
    if (name.type == kValText && IsSavedVar(thing, name.data)) visit(name.data);
  }
  DecRefCount(list);
}

// Visits the saved vars of thing inside a value scope of the savefile file ("bad file" for
// anything else).
template <typename Visit>
Value InSavefileScope(const Value& thing, const Value& file, Visit visit) {
  if (file.type != kValSavefile) {
    RuntimeError("bad file");
    return kNullValue;
  }
  uint32_t id = file.data;
  BeginValueScope(id);
  ForEachSavedVar(thing, [&](uint32_t var) { visit(id, var); });
  EndValueScope(id);
  return kNullValue;
}

Value DatumWrite(const Value& thing, const Value& file) {
  return InSavefileScope(thing, file, [&](uint32_t id, uint32_t var) {
    Value value = ReadBuiltinVar(thing, var);
    if (IsEmptyListView(value)) value = kNullValue;
    Value initial = GetTypeVarInitial(thing, var);
    if (value.type == initial.type && value.data == initial.data) {
      // A directory this save made has no old entry to take away.
      if (!IsNodeBeingWritten(id) && FindDirEntry(id, var, 0, 0, true)) RemoveSavefilePath(id, var);
    } else if (!StoreSavefileValue(id, value, var)) {
      StringEditor shown;
      ValueToMessageText(value, &shown);
      const char* text = shown.Terminate();
      uint16_t fileName = GetSavefileName(id);
      RuntimeErrorF("Failed to write variable %s to savefile %s.  The value being written was %s.", GetStringText(var),
                    fileName != 0xFFFF ? GetStringText(fileName) : "", text ? text : "");
    }
  });
}

Value DatumRead(const Value& thing, const Value& file) {
  return InSavefileScope(thing, file, [&](uint32_t id, uint32_t var) {
    if (!FindDirEntry(id, var, 0, 0, true)) return;
    Value value = LoadSavefileValue(id, var);
    WriteBuiltinVar(thing, var, value);
    DecRefCount(value);
  });
}

// ---- transfers and pages ----

Value WorldImport() {
  return SendAndWait(SuspendForm::kFrameFirst, kWaitRequest, 0xFFFF,
                     [](uint32_t key) { return RequestWorldImport(key); });
}

Value WorldExport(const Value* args, uint32_t argc) {
  uint32_t address = AddString(TextOf(Arg(args, argc, 0)));
  Value file = Arg(args, argc, 1);
  int32_t port = ClampToInt(ValueNumber(Arg(args, argc, 2)));
  port = port < 0 ? 0 : port > 65535 ? 65535 : port;
  Value with = Arg(args, argc, 3);
  return SendAndWait(SuspendForm::kWholeChain, kWaitRequest, 0xFFFF, [&](uint32_t key) {
    return ExportToAddress(address, file, key, (uint16_t)port, with);
  });
}

Value ClientImport(uint16_t client, const Value* args, uint32_t argc) {
  Value query = Arg(args, argc, 0);
  uint32_t text = query.type == kValText ? query.data : 0xFFFF;
  return SendAndWait(SuspendForm::kFrameFirst, kWaitInput, client, [&](uint32_t key) {
    // What the client answers is a file of the world's resources (or null).
    for (uint16_t i = 0, n = WaitEntryCount(); i < n; ++i)
      if (WaitEntry* e = GetWaitEntry(i); e->reserved && e->key == key) e->typeFlags = kParseFile;
    return RequestClientImport(client, text, key);
  });
}

// One argument: the value alone; two: argument 0's text goes with argument 1 (none with a
// savefile).
Value ClientExport(uint16_t client, const Value* args, uint32_t argc) {
  Value value = argc >= 2 ? args[1] : Arg(args, argc, 0);
  uint32_t text = 0xFFFF;
  if (argc >= 2 && value.type != kValSavefile && args[0].type == kValText) text = args[0].data;
  return SendAndWait(SuspendForm::kWholeChain, kWaitRequest, client, [&](uint32_t key) {
    BeginBroadcast(value.type, value.data, text, key, 5);
    return BroadcastToClient(client);
  });
}

// The keys of argument 1: its own key when it names one, else those of the mobs and texts in it.
Value ClientSendPage(uint16_t client, const Value* args, uint32_t argc) {
  Value recipients = Arg(args, argc, 1);
  std::vector<std::string> keys;
  uint32_t own = KeyOfValue(recipients);
  if (own != 0xFFFF) {
    keys.emplace_back(GetStringText(own));
  } else {
    AtomIterState it;
    AtomIterInit(&it, recipients.type, recipients.data);
    Value v;
    while (AtomIterNext(&it, &v, kKindMob | kKindText)) {
      uint32_t k = KeyOfValue(v);
      if (k != 0xFFFF && *GetStringText(k) && keys.size() < 0xFFFF) keys.emplace_back(GetStringText(k));
    }
  }
  if (keys.empty()) return kNullValue;
  std::vector<const char*> names;
  for (const std::string& k : keys) names.push_back(k.c_str());
  std::string message = TextOf(Arg(args, argc, 0)), options = TextOf(Arg(args, argc, 2));
  return SendAndWait(SuspendForm::kWholeChain, kWaitRequest, client, [&](uint32_t key) {
    return RequestPage(client, message.c_str(), names.data(), (uint16_t)names.size(), options.c_str(), key);
  });
}

Value ClientProc(uint32_t name, uint16_t client, const Value* args, uint32_t argc) {
  switch (name) {
    case kPredefImport: return ClientImport(client, args, argc);
    case kPredefExport: return ClientExport(client, args, argc);
    case kPredefSendPage: return ClientSendPage(client, args, argc);
    default: return kNullValue;
  }
}

}  // namespace

Value CallOutsideBuiltinProc(Value usr, uint32_t name, Value src, const Value* args, uint32_t argc,
                             ProcResultCallback callback, void* data, bool* callbackTaken) {
  (void)usr, (void)callback, (void)data;
  *callbackTaken = false;
  if (src.type == kValSavefile) return SavefileProc(name, src.data, args, argc);
  if (name == kPredefWrite) return DatumWrite(src, Arg(args, argc, 0));
  if (name == kPredefRead) return DatumRead(src, Arg(args, argc, 0));
  if (src.type == kValClient) return ClientProc(name, (uint16_t)src.data, args, argc);
  // A /CGI object's Login and Logout: the login or logout page of the response, for a player.
  if ((name == kPredefLogin || name == kPredefLogout) && src.type == kValDatum) {
    if (usr.type == kValMob) (name == kPredefLogin ? CgiObjectLogin : CgiObjectLogout)(TextOf(Arg(args, argc, 0)));
    return kNullValue;
  }
  if (src.type != kValWorld) return kNullValue;
  switch (name) {
    case kPredefTopic: return WorldTopic(args, argc);
    case kPredefReboot: return WorldReboot();
    case kPredefImport: return WorldImport();
    case kPredefExport: return WorldExport(args, argc);
    case kPredefOpenPort: return WorldOpenPortProc(args, argc);
    case kPredefGetConfig: return WorldGetConfig(args, argc);
    case kPredefSetConfig: return WorldSetConfig(args, argc);
    case kPredefIsBanned: return WorldIsBanned(args, argc);
    case kPredefGetScores: case kPredefSetScores: return Scores(name, args, argc);
    case kPredefGetMedal: case kPredefSetMedal: case kPredefClearMedal: return Medal(name, args, argc);
    default: return kNullValue;
  }
}
