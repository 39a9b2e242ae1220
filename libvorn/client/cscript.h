// The client's own script: the definitions (aliases and macros) that its connection scripts, the
// user's ".script" files and the server's scripts make, kept in one process-wide ClientScript, and
// the running of an alias or macro as typed console lines. Definitions carry the number of the run
// that made them (its generation; 0 for the base connection script, which a reload replaces) and
// their origin: a line expanded from a definition the server sent runs only as a world command.
#pragma once

#include <cstdint>

#include "libvorn/client/client_services.h"
#include "libvorn/script/scriptparser.h"
#include "libvorn/utils/inlinearray.h"

struct CommandCandidate;

struct ClientScriptEntry {
  CommandAlias* definition;
  uint8_t fromServer;
};

class ClientScript : public ScriptParser {
public:
  ClientScript() = default;
  ~ClientScript() override;

  void PrintErr(const char* text) override;
  void PrintText(const char* text) override;
  void EmitAlias(CommandAlias* alias) override;
  void EmitMacro(CommandAlias* macro) override;

  ClientScriptEntry* aliases = nullptr;
  uint16_t aliasCount = 0;
  ClientScriptEntry* macros = nullptr;
  uint16_t macroCount = 0;
  uint8_t aliasRunning = 0;
  uint8_t reloadDepth = 0;
  int generation = 0;
  uint8_t runFromServer = 0;   // the origin given to what the current run defines

private:
  void Add(ClientScriptEntry** list, uint16_t* count, CommandAlias* definition);
};

// The instance, none before the first run.
ClientScript* ClientScriptInstance();
// ClientRunScript (client_services.h) runs a script file or text and answers the script's URL
// define (the script's own text, none without one); fromServer marks its definitions the server's.
void ClientScriptFree();
bool ClientScriptHasItems();
void ClientRemoveGeneration(ClientScript* script, int generation);
void ClientSortByGeneration(ClientScript* script);
// Runs the alias (value type 25) or macro (26) of a parsed command with its arguments.
void ClientRunAlias(const CommandCandidate& command);
// Runs a macro by its name through the typed-command parser (cmdparser.h); false when none.
bool RunMacroByName(const char* name);
// The telnet settings of the script: its password trigger and its world prompt.
void ClientTelnetScriptHooks();
// Names and categories of definitions; none past the count.
const char* ClientAliasName(uint16_t alias);
const char* ClientMacroName(uint16_t macro);
bool ClientAliasCategory(uint16_t alias, const char** category);

// Counters of script runs and reloads in progress.
extern uint32_t ClientScriptRuns, ClientScriptReloads;
// Set while a line expanded from a definition the server sent runs: file arguments of such a
// line are refused by the command queue.
extern uint8_t ClientServerAliasRunning;
// Whether a line expanded from a server-sent definition may run: verbs, the walk and direction
// commands and the mouse commands.
bool ClientServerLineAllowed(const char* line);

// CollectCommandMatches (client_services.h): the aliases, the verbs within the player's access
// (the invisibility sight level), then the world commands, sorted by the token order.
// The names the word matches, in order ('.' names only for a '.' word), at most limit (0: 65,535):
// appended to strings and their positions to indexes (either may be none); the count appended.
uint32_t CollectMatchingNames(bool (*match)(const char* typed, const char* name), const char* word,
                              const char* const* names, uint32_t count, InlineArray<const char*>* strings,
                              InlineArray<uint32_t>* indexes, uint32_t limit);

// Tests: when set, the lines an alias or macro enters go here instead of the console.
extern void (*ClientAliasLineCapture)(const char* line);

// Most definitions of each kind a script may hold.
inline constexpr uint16_t kMaxScriptDefinitions = 65535;
