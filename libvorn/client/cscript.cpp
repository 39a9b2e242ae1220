// The client's script: runs, reloads and generations of definitions, and the running of aliases
// and macros as console lines.
#include "libvorn/client/cscript.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientflags.h"
#include "libvorn/client/console.h"
#include "libvorn/client/consolecmds.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/frontend.h"
#include "libvorn/client/parserrecord.h"
#include "libvorn/client/textlink.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clientverb.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/verbsource.h"
#include "libvorn/utils/cmdwords.h"
#include "libvorn/utils/debugio.h"

uint32_t ClientScriptRuns = 0, ClientScriptReloads = 0;
uint8_t ClientServerAliasRunning = 0;
void (*ClientAliasLineCapture)(const char* line) = nullptr;

namespace {

ClientScript* instance = nullptr;
// One nesting guard for aliases and macros: an expansion that names a definition again stops.
uint8_t definitionRunning = 0;

void DestroyEntries(ClientScriptEntry* list, uint16_t count) {
  for (uint16_t i = 0; i < count; i++) delete list[i].definition;
  free(list);
}

// The entries of one generation destroyed, the others moved down in order.
void RemoveFrom(ClientScriptEntry* list, uint16_t* count, int generation) {
  uint16_t kept = 0;
  for (uint16_t i = 0; i < *count; i++) {
    if (list[i].definition && list[i].definition->ownerTag == generation) {
      delete list[i].definition;
      continue;
    }
    list[kept++] = list[i];
  }
  *count = kept;
}

// A stable order by generation.
void SortFrom(ClientScriptEntry* list, uint16_t count) {
  std::vector<ClientScriptEntry> sorted(list, list + count);
  std::stable_sort(sorted.begin(), sorted.end(), [](const ClientScriptEntry& a, const ClientScriptEntry& b) {
    return a.definition->ownerTag < b.definition->ownerTag;
  });
  for (uint16_t i = 0; i < count; i++) list[i] = sorted[i];
}

bool PlainAlias(const CommandAlias* a) { return a->name && *a->name && a->name[0] != '.' && !a->hidden; }

}  // namespace

// ---- the script object ----

ClientScript::~ClientScript() {
  DestroyEntries(aliases, aliasCount);
  DestroyEntries(macros, macroCount);
}

void ClientScript::PrintErr(const char* text) { ClientPrintf("%s", text ? text : ""); }
void ClientScript::PrintText(const char* text) { FrontEndPrintScriptText(text ? text : ""); }

void ClientScript::Add(ClientScriptEntry** list, uint16_t* count, CommandAlias* definition) {
  if (*count >= kMaxScriptDefinitions) {
    Error("too many definitions");
    delete definition;
    return;
  }
  if (*count % 16 == 0) {
    void* grown = realloc(*list, ((size_t)*count + 16) * sizeof(ClientScriptEntry));
    if (!grown) {
      BugPrintf("Out of memory!\n");
      delete definition;
      return;
    }
    *list = (ClientScriptEntry*)grown;
  }
  definition->ownerTag = generation;
  (*list)[(*count)++] = ClientScriptEntry{definition, runFromServer};
}

void ClientScript::EmitAlias(CommandAlias* alias) { Add(&aliases, &aliasCount, alias); }

void ClientScript::EmitMacro(CommandAlias* macro) {
  uint16_t before = macroCount;
  Add(&macros, &macroCount, macro);
  if (macroCount != before) FrontEndDefineMacro(macro->name, macro->desc, macro->commandSource);
}

ClientScript* ClientScriptInstance() { return instance; }

void ClientRemoveGeneration(ClientScript* script, int generation) {
  if (!script) return;
  RemoveFrom(script->aliases, &script->aliasCount, generation);
  RemoveFrom(script->macros, &script->macroCount, generation);
}

void ClientSortByGeneration(ClientScript* script) {
  if (!script) return;
  SortFrom(script->aliases, script->aliasCount);
  SortFrom(script->macros, script->macroCount);
}

const char* ClientRunScript(const char* path, const char* text, bool reload, bool fromServer) {
  if (!instance) instance = new ClientScript;
  ClientScript* s = instance;
  int g = s->generation;
  uint8_t origin = s->runFromServer;
  s->runFromServer = fromServer ? 1 : 0;
  if (reload) {
    ClientScriptRuns++;
    ClientScriptReloads++;
    ClientRemoveGeneration(s, 0);
    s->reloadDepth++;
    s->generation = 0;
    s->ParseFile(path, text);
    ClientScriptRuns--;
    ClientScriptReloads--;
    s->reloadDepth--;
    if (s->generation < g) s->generation = g;
    ClientSortByGeneration(s);
  } else {
    s->generation = g + 1;
    ClientScriptRuns++;
    s->ParseFile(path, text);
    ClientScriptRuns--;
  }
  s->runFromServer = origin;
  for (uint16_t i = 0; i < s->aliasCount; i++)
    if (PlainAlias(s->aliases[i].definition)) {
      RefreshPanelCommands();
      break;
    }
  return s->url;
}

void ClientScriptFree() {
  delete instance;
  instance = nullptr;
  definitionRunning = 0;
}

bool ClientScriptHasItems() { return instance && (instance->aliasCount || instance->macroCount); }

const char* ClientAliasName(uint16_t alias) {
  return instance && alias < instance->aliasCount ? instance->aliases[alias].definition->name : nullptr;
}

const char* ClientMacroName(uint16_t macro) {
  return instance && macro < instance->macroCount ? instance->macros[macro].definition->name : nullptr;
}

bool ClientAliasCategory(uint16_t alias, const char** category) {
  *category = nullptr;
  if (!instance || alias >= instance->aliasCount) return false;
  *category = instance->aliases[alias].definition->category;
  return true;
}

// ---- running definitions ----

bool ClientServerLineAllowed(const char* line) {
  while (*line == ' ' || *line == '\t') line++;
  if (*line == '@' || *line == '$') return false;
  if (*line != '.') return true;
  // A dot word must name one of the world commands that move, walk or use the mouse, in full.
  for (int n = 0; n < kWorldCommandCount; n++) {
    const char* name = kWorldCommands[n];
    size_t len = strlen(name);
    if (strncasecmp(line, name, len) != 0 || (line[len] && line[len] != ' ' && line[len] != '\t')) continue;
    if ((n >= 3 && n <= 9) || (n >= 11 && n <= 20)) return true;
  }
  return false;
}

namespace {

std::string ArgumentText(const ArgNode* node) {
  switch (node->kind) {
    case 1: {
      char buffer[32];   // "%.6g" of any float fits
      snprintf(buffer, sizeof buffer, "%.6g", (double)node->number);
      return buffer;
    }
    case 2:
    case 3:
    case 8:
      if (!node->text) return "";
      return node->textLength >= 0 ? std::string(node->text, strnlen(node->text, (size_t)node->textLength))
                                   : std::string(node->text);
    default: return "";
  }
}

void EnterLines(const char* text, bool fromServer) {
  std::string all(text ? text : "");
  size_t start = 0;
  for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = all.substr(start, nl - start);
    if (fromServer && !ClientServerLineAllowed(line.c_str())) {
      ClientPrintf("Script command refused: %s\n", line.c_str());
      continue;
    }
    uint8_t was = ClientServerAliasRunning;
    ClientServerAliasRunning = fromServer ? 1 : was;
    // A server line that passed is a world command (typed as such) or a world line, which the
    // console matches against the world's verbs only.
    size_t first = line.find_first_not_of(" \t");
    bool dot = first != std::string::npos && line[first] == '.';
    if (ClientAliasLineCapture) ClientAliasLineCapture(line.c_str());
    else if (fromServer && !dot) ConsoleServerScriptLine(line.c_str());
    else ConsoleEnterLine(line.c_str());
    ClientServerAliasRunning = was;
  }
  if (start < all.size() && !(consoleInputMode.mode & 0x0F)) {
    std::string rest = all.substr(start);
    if (!fromServer || ClientServerLineAllowed(rest.c_str())) FrontEndSetCommandText(rest.c_str());
    else ClientPrintf("Script command refused: %s\n", rest.c_str());
  }
}

}  // namespace

void ClientRunAlias(const CommandCandidate& command) {
  if (!instance) return;
  uint8_t type = command.command.type;
  uint32_t index = command.command.datum;
  if (type != kCvAlias && type != kCvMacro) return;
  uint16_t count = type == kCvAlias ? instance->aliasCount : instance->macroCount;
  if (index >= count) return;
  ClientScriptEntry entry = type == kCvAlias ? instance->aliases[index] : instance->macros[index];
  if (!entry.definition) return;
  // An alias never runs inside an alias, a macro inside nothing: a macro's line may name an alias.
  if (type == kCvAlias ? instance->aliasRunning != 0 : definitionRunning != 0) {
    ClientPrintf("Alias loop!\n");
    return;
  }
  uint8_t outerRunning = definitionRunning;
  definitionRunning = 1;
  if (type == kCvAlias) instance->aliasRunning = 1;
  const CommandAlias* d = entry.definition;
  std::vector<std::string> args;
  for (const ArgNode* n = command.args; n; n = n->next) args.push_back(ArgumentText(n));
  std::string text;
  if (d->command) {
    std::vector<const char*> pointers;
    for (const std::string& a : args) pointers.push_back(a.c_str());
    char* expanded = ScriptParser::ExpandAlias(d->command, pointers.data(), (uint16_t)std::min<size_t>(pointers.size(), 0xFFFF));
    if (expanded) text = expanded;
    free(expanded);
  } else {
    text = d->name ? d->name : "";
    for (const std::string& a : args) text += " " + a;
    text += "\n";
  }
  EnterLines(text.c_str(), entry.fromServer != 0);
  if (instance && type == kCvAlias) instance->aliasRunning = 0;
  definitionRunning = outerRunning;
}

void ClientTelnetScriptHooks() {
  if (!instance) return;
  if (instance->passwordTrigger && *instance->passwordTrigger)
    ClientAddTrigger(instance->passwordTrigger, 0, [](const char*, uint32_t) {
      if (ConsoleState != kConsoleTelnetHidden) ConsoleSetState(kConsoleTelnetPassword);
      ConsoleRefreshPrompt();
    });
  SetWorldPrompt(instance->commandPrompt, instance->commandText);
}

// ---- command-name matching ----

void CollectCommandMatches(bool (*match)(const char* typed, const char* name), const char* word,
                           BasicInlineArray<ClientValue, uint16_t>* out, uint8_t flags) {
  if (!word) word = "";
  bool dotWord = word[0] == '.';
  auto offered = [&](const char* name, bool exact) {
    if (!name || !*name || (name[0] == '.' && !dotWord)) return false;
    return exact ? MatchCommandPatternTail(word, name) : match(word, name);
  };
  if (instance && !instance->aliasRunning)
    for (uint16_t i = 0; i < instance->aliasCount && i < 0xFFFF; i++) {
      const CommandAlias* a = instance->aliases[i].definition;
      if (!a) break;
      if (offered(a->name, a->hidden != 0)) out->Push(kCvAlias, i);
    }
  uint8_t level = CurrentClientState ? CurrentClientState->invisibilitySight : 0;
  for (uint32_t id = 0; id < ClientVerbTable.count && id < 0xFFFF; id++) {
    const ClientVerb* v = ClientVerbTable[id];
    if (!v || v->id == 0xFFFF || v->access > level) continue;
    if (offered(v->name, (v->flags & 0x01) != 0)) out->Push(kCvVerb, id);
  }
  CollectWorldCommands(match, word, out, (flags & 1) != 0);
  SortTokens(word, out->data, out->size);
}

uint32_t CollectMatchingNames(bool (*match)(const char* typed, const char* name), const char* word,
                              const char* const* names, uint32_t count, InlineArray<const char*>* strings,
                              InlineArray<uint32_t>* indexes, uint32_t limit) {
  if (!word) word = "";
  if (limit == 0) limit = 0xFFFF;
  uint32_t found = 0;
  for (uint32_t i = 0; i < count && found < limit; i++) {
    const char* name = names[i];
    if (!name || (name[0] == '.' && word[0] != '.') || !match(word, name)) continue;
    if (strings) strings->Push(name);
    if (indexes) indexes->Push(i);
    found++;
  }
  return found;
}
