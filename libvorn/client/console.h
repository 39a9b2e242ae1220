// The client's text console: one process-wide MWGlobalCon (the client's one world connection)
// that reads every line the user types and dispatches it by the console's state (key prompt,
// address prompt, passwords, playing a world, answering a prompt, hub and debug commands). This
// header holds the state table, the input entry points, the history, the input prefixes, the
// general and key command tables and the connection events.
#pragma once

#include <string>

#include <cstdint>

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientvalue.h"
#include "libvorn/client/mwconn.h"
#include "libvorn/utils/timelib.h"

class Url;

// ---- Console states (the table is ConsoleStateTable, the current state ConsoleState) ----
enum ConsoleStateId : uint8_t {
  kConsoleKeyPrompt = 0,
  kConsoleUrlPrompt = 1,
  kConsoleKeyPassword = 2,
  kConsoleWorldInput = 3,
  kConsoleConnecting = 4,
  kConsoleOldPassword = 5,
  kConsoleNewPassword = 6,
  kConsoleReservedPassword = 7,
  kConsoleHubPrompt = 8,
  kConsolePromptAnswer = 9,
  kConsoleTelnetInput = 10,
  kConsoleTelnetPassword = 11,
  kConsoleTelnetHidden = 12,
  kConsoleIrcInput = 13,
  kConsoleDebugPrompt = 14,
  kConsoleLoggingIn = 15,
};

#include "libvorn/client/mwglobalcon.h"

// ---- Input ----
bool ConsoleInput(const char* line, bool recordHistory, int option1, int option2);
bool ConsoleEnterLine(const char* line);
bool ConsoleTypedLine(const char* line, int option1, int option2);
void ConsoleSetState(uint32_t state);
void ConsoleQueueUrl(const char* address, uint32_t flags);
void ConsoleRunPendingUrl();
void ConsoleRecordHistory(const char* line);
// A line expanded from an alias or macro of a script the server sent: in a world state it goes to
// the typed-command parser as a world line (never a key, hub, history or general command, never
// an address to open); in any other state it is dropped.
void ConsoleServerScriptLine(const char* line);
// A "!" line replaced by the history entry it selects; false after "not in history\n".
bool ConsoleHistoryLine(std::string* line);

// ---- Prefixes and the world prompt ----
void SetInputPrefix(const char* text);
void SetAltPrefix(bool on);
void SetSayPrefix(bool on);
bool IsAltPrefix();
bool IsSayPrefix();
const char* CurrentInputPrefix();
void SetWorldPrompt(const char* promptName, const char* defaultPrefix);
const char* WorldPromptName();

void ConsoleShutdown();
// The index-th entry of the address history (newest first), or none; the list freed.
const UrlHistoryItem* UrlHistoryEntry(uint32_t index);
void FreeUrlHistory();

// ---- Command tables ----
// The first entry (in order) that the typed text matches as a command word; names starting with
// '.' only for a text starting with '.'. -1 for an empty text or no match.
int FindFirstMatchingName(const char* typed, const char* const* names, int count);
extern const char* const kGeneralCommands[9];
extern const char* const kGeneralCommandHelp[9];
extern const char* const kKeyCommands[6];
extern const char* const kKeyCommandHelp[6];
// Help of the general commands for a text; false when the text names none of them.
bool ConsoleGeneralHelp(const char* text);
void ConsoleKeyHelp(const char* text);
// The key prompt and "@" commands; false only when it queued the line as an address.
bool ConsoleKeyCommand(const char* line);

// ---- The other command sets, the address opener and the typed-command parser ----
// (their own units; declared here for the console's dispatch)
void ConsoleHubCommand(const char* line);
void ConsoleDebugCommand(const char* line);
void ConsoleHubHelp(const char* text);
void ConsoleDebugHelp(const char* text);
void ConsoleOpenUrl(const char* address, uint32_t flags);
void RunCommandLine(const char* text, bool addToHistory, int promptOptional, int noConsoleCommands);
void RunCommandWith(const char* text, ClientValue command, bool addToHistory, bool promptOptional);
// The IRC link's prompt prefix (the channel or query target), none without one.
const char* IrcPromptPrefix();
// Reports the connection's location and world to the hub link.
void ConsoleReportLocation();

// ---- Connections ----
void ConsoleConnect(const char* address);
// The failure feedback of a connection that could not be made.
void ConsoleConnectFailedFeedback();
void ConsolePlayerMob(uint32_t mob);
void ConsoleRememberUrl();
