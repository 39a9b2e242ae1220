// The console's world, address, hub and debug command sets: their tables, help and handlers, and
// the help of every console state.
#include "libvorn/client/consolecmds.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "libvorn/client/client_services.h"
#include "libvorn/client/console.h"
#include "libvorn/client/csend.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/facade_services.h"
#include "libvorn/client/hublink.h"
#include "libvorn/client/prompts.h"
#include "libvorn/client/vornclient.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clink.h"
#include "libvorn/utils/cmdwords.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/dirs.h"
#include "libvorn/client/frontend.h"
#include "libvorn/client/ccomplete.h"
#include "libvorn/client/clientoptions.h"
#include "libvorn/client/cmdparser.h"
#include "libvorn/client/cscript.h"
#include "libvorn/client/keystore.h"
#include <string>
#include <vector>

// Runs the hub and debug prompt commands, prints the help that fits the console's state, and
// completes the line being typed. The parts share string tables whose row numbers double as
// command numbers: FindFirstMatchingName turns text into a row, ArgumentText finds what follows
// the name, and a switch or a parallel help table takes it from there. ConsoleState picks the
// branch in both ConsoleHelp and ConsoleComplete. A row added or moved in a table must therefore
// be matched in its help, its enum and the row numbers written in the switches.
const char* const kWorldCommands[kWorldCommandCount] = {
    ".logout", ".history", ".host", ".click", ".dblclick", ".mouse up", ".mouse down", ".mouse drop", ".mouse drag",
    ".mouse over", ".script", ".walk", ".north", ".south", ".east", ".west", ".northeast", ".northwest",
    ".southeast", ".southwest", ".center", ".configure", ".hub", ".debug", ".key", ".url", ".ping", ".quit"};

namespace {

// The case numbers are rows of kWorldCommands: 0 is .logout, 2 is .host and 10 is .script. A row
// inserted before one of them would shift the help onto the wrong command. Rows without text give
// an empty string, not null.
const char* WorldCommandHelp(uint32_t n) {
  switch (n) {
    case 0: return "disconnect from world";
    case 2: return "(publicity,channel) open a network port";
    case 10: return "run a script file to define command aliases";
    default: return "";
  }
}

// Row 0 has no leading dot, so plain text can match it, while the other five need a typed '.'. The
// count 6 is written out wherever this table is searched, listed or completed.
const char* const kUrlCommands[6] = {"current", ".configure", ".hub", ".key", ".url", ".quit"};
const char* const kUrlCommandHelp[6] = {"(reuse the current connection)", "", "", "", "", ""};

// kHubAddBan to kHubWrite are rows 0 to 10 of kHubCommands, in the same order. Rows 11 to 14, the
// dot commands, have no enumerator; they serve help and completion.
enum HubCommand {
  kHubAddBan, kHubAddFriend, kHubAddGame, kHubListFriends, kHubListGames, kHubPing, kHubRemoveBan,
  kHubRemoveFriend, kHubRemoveGame, kHubResume, kHubWrite, kHubCommandCount = 15
};
// The search takes the first row that matches, so text that fits several rows selects the topmost.
const char* const kHubCommands[kHubCommandCount] = {
    "add ban", "add friend", "add game", "list friends", "list games", "ping", "remove ban", "remove friend",
    "remove game", "resume", "write", ".configure", ".key", ".url", ".quit"};
const char* const kHubCommandHelp[kHubCommandCount] = {
    "(Key) ban a person from the pager",
    "Key (add a key to your friend list)",
    "Game (add a game to your watch list)",
    "(view your list of friends)",
    "(view your watch list of games)",
    "(test your connection to the QORVA hub server)",
    "(Key) remove a ban from the pager",
    "[Key] (remove a key [or all keys] from your friend list)",
    "[Game] (remove a game [or all games] from your watch list)",
    "(exit from the tessik prompt)",
    "key ... (send a short message to another player)",
    "", "", "", ""};

// Rows 0 to 4 have handlers in ConsoleDebugCommand; rows 5 and 6 fall to its default and do
// nothing there.
enum DebugCommand { kDebugProfile, kDebugReboot, kDebugResume, kDebugStatus, kDebugTrace, kDebugCommandCount = 7 };
const char* const kDebugCommands[kDebugCommandCount] = {"profile", "reboot", "resume", "status", "trace client",
                                                        ".configure", ".quit"};
const char* const kDebugCommandHelp[kDebugCommandCount] = {
    "(profile cpu usage)",
    "(reload the world)",
    "(return to normal playing mode)",
    "(display general status information)",
    "(generate cfg/trace.txt for debugging a crash in Mirrowen)",
    "", ""};

// The argument text of a line whose command is names[command]: what follows the fewest leading
// words that name the whole command (so "add friend bob" and "add-friend bob" both give "bob");
// after the first word when no prefix names all of it.
const char* ArgumentText(const char* line, const char* name) {
  // The prefix grows by one word per round. For "add friend bob" the first round tests "add" and
  // the second "add friend", after which the blanks are skipped and the result points at "bob".
  // The result points into line, so it lives as long as line does and is an empty string when
  // nothing follows.
  const char* end = line;
  while (*end) {
    end = TokenEnd(end);
    size_t length = (size_t)(end - line);
    // The matcher takes a terminated string, so the prefix is copied rather than cut out of the
    // caller's const line.
    char* prefix = static_cast<char*>(malloc(length + 1));
    if (!prefix) {
      ReportOutOfMemory();
      break;
    }
    memcpy(prefix, line, length);
    prefix[length] = 0;
    bool whole = MatchWholeCommandPattern(prefix, name);
    free(prefix);
    if (whole) {
      while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') end++;
      return end;
    }
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') end++;
  }
  return NextWord(line);
}

// Goes back from the hub or debug prompt to the state kept in savedState. Without a connected link
// and a player mob there is no play to return to, so the state stays as it is and nothing is
// printed.
void ResumeSavedState() {
  MWGlobalCon* c = CurrentConnection;
  if (c && c->connected && CurrentClientLink && ClientPlayerMob != kClientNone) ConsoleSetState(c->savedState);
}

// Both arrays must have count rows. Null or empty text lists the whole table; other text gets the
// first matching row or the error line.
void SelectedHelp(const char* text, const char* const* names, const char* const* help, int count) {
  if (!text || !*text) {
    for (int i = 0; i < count; ++i) ClientPrintf("%s %s\n", names[i], help[i]);
    return;
  }
  int i = FindFirstMatchingName(text, names, count);
  if (i >= 0)
    ClientPrintf("%s %s\n", EscapeCommandWord(names[i]), help[i]);
  else
    ClientPrintf("unrecognized command\n");
}

// Takes "on" and "off" in any letter case but "clear" in lower case only. Another word, or none,
// sends the request with neither a switch nor a clear.
void Profile(const char* word) {
  while (*word == ' ' || *word == '\t') word++;
  char* first = CopyFirstWord(word);
  // CopyFirstWord may give null, which the string comparisons must not receive.
  const char* w = first ? first : "";
  bool on = strcasecmp(w, "on") == 0, off = strcasecmp(w, "off") == 0, clear = strcmp(w, "clear") == 0;
  // Above version 363 the request is a message of its own; up to 363 it is a "?debug=profile"
  // address. The flags are 0 there, so ConsoleOpenUrl does not treat it as an address offered by
  // someone else.
  if (setupVersion > 363) {
    ClientSendProfileRequest(on ? "on" : off ? "off" : "", !on && !off && clear ? 1 : 0);
  } else {
    ConsoleOpenUrl(on      ? "?debug=profile&switch=on"
                   : off   ? "?debug=profile&switch=off"
                   : clear ? "?debug=profile&clear=1"
                           : "?debug=profile",
                   0);
  }
  free(first);
}

}  // namespace

void ConsoleHubHelp(const char* text) { SelectedHelp(text, kHubCommands, kHubCommandHelp, kHubCommandCount); }

void ConsoleDebugHelp(const char* text) {
  SelectedHelp(text, kDebugCommands, kDebugCommandHelp, kDebugCommandCount);
}

void ConsoleHubCommand(const char* line) {
  if (!line || !*line) return;
  int command = FindFirstMatchingName(line, kHubCommands, kHubCommandCount);
  // The upper bound keeps the dot rows out: ".quit" matches row 14, which is above kHubWrite (10),
  // and prints the error.
  if (command < 0 || command > kHubWrite) {
    ClientPrintf("unrecognized command\n");
    return;
  }
  const char* rest = ArgumentText(line, kHubCommands[command]);
  switch (command) {
    // The second argument selects the edit: 0 adds a friend, 1 removes one, 2 adds a ban and 3
    // lifts it. The two ban cases pass an empty argument on, while the friend and game cases stop
    // with a message.
    case kHubAddBan: HubLinkEditKeyList(rest, 2); return;
    case kHubAddFriend:
      if (*rest)
        HubLinkEditKeyList(rest, 0);
      else
        ClientPrintf("You must specify a key to add.\n");
      return;
    case kHubAddGame:
      if (*rest)
        HubLinkEditGameList(rest, 0);
      else
        ClientPrintf("You must specify a game to add.\n");
      return;
    case kHubListFriends: PrintPagerPeople(); return;
    case kHubListGames: PrintPagerWorlds(); return;
    case kHubPing: HubLinkPing(); return;
    case kHubRemoveBan: HubLinkEditKeyList(rest, 3); return;
    case kHubRemoveFriend:
      if (*rest)
        HubLinkEditKeyList(rest, 1);
      else
        ClientPrintf("You must specify a key to remove.\n");
      return;
    case kHubRemoveGame:
      if (*rest)
        HubLinkEditGameList(rest, 1);
      else
        ClientPrintf("You must specify a game to remove.\n");
      return;
    case kHubResume: ResumeSavedState(); return;
    case kHubWrite: ConsolePageKey(rest); return;
    default: return;
  }
}

// Works like ConsoleHubCommand, except that a line matching no row is dropped without a message.
void ConsoleDebugCommand(const char* line) {
  if (!line || !*line) return;
  int command = FindFirstMatchingName(line, kDebugCommands, kDebugCommandCount);
  if (command < 0) return;
  const char* rest = ArgumentText(line, kDebugCommands[command]);
  switch (command) {
    case kDebugProfile: Profile(rest); return;
    case kDebugReboot: ClientSendReboot(); return;
    case kDebugResume: ResumeSavedState(); return;
    case kDebugStatus: ClientSendStatusRequest(); return;
    case kDebugTrace:
      // Flipped before the message is printed, so the message reports the new setting.
      TraceEnabled = !TraceEnabled;
      ClientPrintf("Turned Mirrowen tracing (%s) %s.\n", UserConfigPath("trace.txt"), TraceEnabled ? "on" : "off");
      return;
    default: return;
  }
}

// n is unsigned, so a negative number converted to it lands above the count and also gives an
// empty string.
const char* ConsoleWorldCommandName(uint32_t n) { return n < kWorldCommandCount ? kWorldCommands[n] : ""; }
const char* ConsoleWorldCommandHelp(uint32_t n) { return n < kWorldCommandCount ? WorldCommandHelp(n) : ""; }

namespace {

// The listing is a buffer to be freed here, or null, in which case nothing is printed.
void PrintInColumns(const char* const* names, int count) {
  char* listing = FormatInColumns(const_cast<char**>(names), count, FrontEndConsoleWidth());
  if (listing) ClientPrintf("%s", listing);
  free(listing);
}

// A leading '@' moves on to the key help, a word prints one row, and empty text prints the address
// syntax with the whole table. The text must not be null; ConsoleHelp replaces null before
// calling.
void AddressHelp(const char* text) {
  if (*text == '@') {
    ConsoleKeyHelp(text + 1);
    return;
  }
  if (*text) {
    int i = FindFirstMatchingName(text, kUrlCommands, 6);
    if (i >= 0)
      ClientPrintf("%s %s\n", kUrlCommands[i], kUrlCommandHelp[i]);
    else
      ClientPrintf("unrecognized command\n");
    return;
  }
  ClientPrintf("Enter the address or name of a world.\n");
  ClientPrintf("Address syntax:\n");
  ClientPrintf("qorva://world_name  (see 'list' command)\n");
  ClientPrintf("qorva://net.address:port\n");
  ClientPrintf("file://path:port    (port is optional)\n");
  ClientPrintf("telnet://net.address:port\n\n");
  ClientPrintf("The protocol will be guessed if not specified.\n");
  ClientPrintf("example:  foobar           (registered world name)\n");
  ClientPrintf("example:  %-17s(explicit network address)\n", "127.0.0.1:6000");
  ClientPrintf("example:  world.qzb        (run your own world)\n");
  ClientPrintf("\nadditional commands:\n");
  for (int i = 0; i < 6; ++i) ClientPrintf("%-10s %s\n", EscapeCommandWord(kUrlCommands[i]), kUrlCommandHelp[i]);
}

// Splits the text as AddressHelp does, but looks a word up as a verb. When ConsoleVerbHelp has
// nothing for it, nothing is printed.
void WorldHelp(const char* text) {
  if (*text == '@') {
    ConsoleKeyHelp(text + 1);
    return;
  }
  if (*text) {
    // A verb's help comes from the typed-command parser.
    if (const char* help = ConsoleVerbHelp(text)) ClientPrintf("%s", help);
    return;
  }
  ClientPrintf("HELP is on the way...\n");
  ClientPrintf("@     (begin a key command)\n");
  ClientPrintf(".     (begin a built-in/hidden command)\n");
  ClientPrintf("$     (begin an account command)\n");
  ClientPrintf("commands:\n");
  PrintInColumns(kWorldCommands, kWorldCommandCount);
}

}  // namespace

// General commands are tried first in whatever state, so a state's own table cannot hide their
// help. Empty text skips that step and gets the general help of the state. States without a case,
// such as connecting, print nothing.
void ConsoleHelp(const char* text) {
  if (!text) text = "";
  if (*text && ConsoleGeneralHelp(text)) return;
  switch (ConsoleState) {
    case kConsoleKeyPrompt: ConsoleKeyHelp(text); return;
    case kConsoleUrlPrompt: AddressHelp(text); return;
    case kConsoleKeyPassword:
      ClientPrintf("Enter a password to open the key.\n");
      ClientPrintf("Press enter to change the password.\n");
      return;
    case kConsoleOldPassword: ClientPrintf("Enter the key's old password.\n"); return;
    case kConsoleNewPassword:
      ClientPrintf("Enter a new password for key.\n");
      ClientPrintf("Press enter to abort change.\n");
      return;
    case kConsoleWorldInput:
    case kConsoleTelnetInput:
    case kConsoleIrcInput: WorldHelp(text); return;
    case kConsoleHubPrompt: ConsoleHubHelp(text); return;
    case kConsoleDebugPrompt: ConsoleDebugHelp(text); return;
    case kConsolePromptAnswer: {
      const char* message = HeadPromptMessage();
      if (HeadPrompt() && message && *message) ClientPrintf("%s\n", message);
      return;
    }
    default: return;
  }
}

// ---- completion of the typed line ----

namespace {

// Set at the start of ConsoleComplete to the whole typed line, including any '@' or '$' that body
// leaves out.
std::string gCompletion;   // the console's completion buffer

bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The number of words (an empty last word counts when the last word is finished) and where the
// last one starts.
int CountWords(const char* text, size_t* lastStart) {
  // "add ban" gives 2 words and a start of 4. "add " also gives 2, with the start at the end of
  // the text, because the finished word is followed by an empty one. Blank text gives 1, so
  // callers see an empty first word.
  int n = 0;
  const char* p = text;
  while (*p && IsBlankChar(*p)) p++;
  *lastStart = (size_t)(p - text);
  const char* last = nullptr;
  while (*p) {
    last = p;
    n++;
    const char* next = NextWord(p);
    // Stops when NextWord makes no progress, which would otherwise loop forever.
    if (!next || next == p) break;
    p = next;
  }
  if (!last) return 1;
  *lastStart = (size_t)(last - text);
  if (IsWordComplete(last)) {
    n++;
    *lastStart = strlen(text);
  }
  return n;
}

// Completion among names of the word (nothing for a word with a dot index); none when none.
const char* CompleteAmong(const char* word, const char* const* names, uint32_t count,
                          const std::vector<const char*>& more = {}) {
  if (ParseDotIndex(word)) return nullptr;
  InlineArray<const char*> found;
  CollectMatchingNames(FindCommandPattern, word, names, count, &found, nullptr, 0);
  // The extra names are added unfiltered, so the caller must pass names that already match the
  // word.
  for (const char* m : more) found.Push(m);
  uint32_t n = found.size;
  return ClientParseCommandLength(word, found.data, &n);
}

// Offset 0 replaces the line from its start, so callers must pass the whole line and not just the
// completed word.
void Insert(const std::string& text) { FrontEndInsertCompletion(0, text.c_str()); }

const char* const kConnectingCommands[6] = {"cancel", ".configure", ".hub", ".key", ".url", ".quit"};

// The answer to the head prompt: the text, after its first word when that is ".prompt". The
// parser completes a parsed answer itself; a prompt with choices gets the choice, one without a
// blank. The front end replaces the answer text, which starts at its offset in the typed text.
void CompletePromptAnswer(const std::string& text) {
  // For ".prompt ye" the answer starts at offset 8, so ".prompt " stays in the line and "ye" is
  // replaced; for a bare "ye" the offset is 0.
  ConsolePrompt* head = HeadPrompt();
  if (!head) return;
  const char* typed = text.c_str();
  const char* answer = typed;
  char* first = CopyFirstWord(typed);
  static const char* const kPrompt[1] = {".prompt"};
  if (first && *first && FindFirstMatchingName(first, kPrompt, 1) == 0) answer = NextWord(typed);
  free(first);
  if (head->parsesAnswer) {
    CompletePromptInput(answer, head->promptId);
    return;
  }
  int32_t offset = (int32_t)(answer - typed);
  if (head->choiceCount) {
    const char* r = CompleteToName(answer, head->choices, head->choiceCount);
    FrontEndInsertCompletion(offset, r ? r : "");
  } else {
    FrontEndInsertCompletion(offset, (std::string(answer) + " ").c_str());
  }
}

// Whether the last word of a hub line is the first word after the command's name.
bool IsFirstArgument(const char* line, size_t lastStart, int command) {
  // In "add friend bob" the argument and the last word both start at 11, which gives true. In "add
  // friend bob jo" the last word starts at 15, which gives false. So does "add friend" without a
  // blank, where the last word starts at 4 and the argument would start at 10.
  return (size_t)(ArgumentText(line, kHubCommands[command]) - line) == lastStart;
}

}  // namespace

// Works out which state's rules apply, splits the text into prefix and body, and has the front end
// insert the result. A null text is ignored.
void ConsoleComplete(const char* text, int32_t, uint8_t mode) {
  if (!text) return;
  // Lowered again on the last line, so the branches in between must leave by break and not by
  // return.
  if (mode == 2) FrontEndCompletionCount++;
  gCompletion = text;
  size_t lastStart = 0;
  int words = CountWords(text, &lastStart);
  std::string prefix;
  int state = ConsoleState;
  const char* body = text;
  // A leading '@' or '$' borrows the rules of the key prompt (0) or the hub prompt (8) for this
  // line. State 9 is exempt, since there the character belongs to the answer.
  if (state != 9 && (text[0] == '@' || text[0] == '$')) {
    state = text[0] == '@' ? 0 : 8;
    prefix = text[0];
    body = text + 1;
    words = CountWords(body, &lastStart);
  }
  // Captures by reference and so sees later changes. The captured values must agree: lastStart is
  // an offset into body, and prefix holds what was cut off in front of it. That is why CountWords
  // runs again whenever body moves.
  auto replaceLast = [&](const char* result) {
    Insert(prefix + std::string(body, lastStart) + result);
  };
  auto blank = [&]() { Insert(gCompletion + " "); };
  std::string keepBody = body;
  switch (state) {
    // Password and hidden input is matched against no table; the line just gains a blank.
    case 2: case 5: case 6: case 7: case 11: case 12:
      blank();
      break;
    default: {
      if (state != 9 && words >= 2) {
        int general = FindFirstMatchingName(body, kGeneralCommands, 9);
        if (general == 6) {   // .prompt
          CompletePromptAnswer(gCompletion);
          break;
        }
        if (general == 0) {   // .configure
          if (words == 2) {
            if (const char* r = CompleteClientOptionName(body + lastStart)) replaceLast(r);
          } else {
            blank();
          }
          break;
        }
        // The rest is completed as if typed at that command's own prompt. With ".hub add friend
        // bo" the prefix becomes ".hub ", the body "add friend bo" and the state 8; the word count
        // drops from 4 to 3 and lastStart becomes 11.
        if (general == 1 || general == 2 || general == 3) {
          state = general == 1 ? 8 : general == 2 ? 14 : 0;
          const char* rest = NextWord(body);
          prefix += std::string(body, (size_t)(rest - body));
          body = rest;
          words = CountWords(body, &lastStart);
        }
      }
      const char* last = body + lastStart;
      switch (state) {
        case 0:
          if (words == 1) {
            InlineArray<ClientValue> keys;
            TheKeyStore().CollectMatching(FindCommandPattern, body, &keys);
            std::vector<const char*> names;
            for (uint32_t i = 0; i < keys.size; i++) names.push_back(TheKeyStore().KeyName((uint16_t)keys[i].datum));
            if (const char* r = CompleteAmong(body, kKeyCommands, 6, names)) replaceLast(r);
          } else {
            int k = FindFirstMatchingName(body, kKeyCommands, 6);
            // A blank is added at the second word of these two and none after it. Other known key
            // commands insert nothing here, and an unknown word gets a plain blank.
            if (k == 1 || k == 3) {   // download-key, roving-key
              if (words == 2) blank();
            } else if (k < 0 || k == 0xFFFF) {
              blank();
            }
          }
          break;
        case 1:
          if (words == 1) {
            // A word that matches no command may be an address, so it is kept and gains a blank.
            // Empty input is put back unchanged.
            if (const char* r = CompleteFromNames(body, kUrlCommands, 6)) {
              Insert(prefix + r);
            } else if (*body) {
              blank();
            } else {
              Insert(gCompletion);
            }
          } else {
            blank();
          }
          break;
        case 4: case 15:
          // Without a match the line is put back as typed, with no blank added.
          if (words == 1) {
            const char* r = CompleteFromNames(body, kConnectingCommands, 6);
            Insert(r ? prefix + r : gCompletion);
          } else {
            Insert(gCompletion);
          }
          break;
        case 8:
          if (words == 1) {
            if (const char* r = CompleteAmong(body, kHubCommands, kHubCommandCount)) replaceLast(r);
            break;
          }
          {
            int k = FindFirstMatchingName(body, kHubCommands, kHubCommandCount);
            // Names are offered for the first argument alone: in "write bob hel" the last word is
            // message text and gets a blank.
            bool names = (k == kHubWrite || k == kHubAddFriend || k == kHubRemoveFriend) &&
                         IsFirstArgument(body, lastStart, k);
            if (!names) {
              blank();
              break;
            }
            // The names the user has met: friends, pagers, page senders.
            std::vector<const char*> known;
            for (uint16_t i = 0; i < KnownNameCount(); i++) known.push_back(KnownName(i));
            // Without a match, an empty last word leaves the line unchanged and a started one
            // gains a blank. A dot index is not looked up as a name, so it gains a blank too.
            const char* r = ParseDotIndex(last) ? nullptr : CompleteToName(last, known.data(), (uint32_t)known.size());
            if (r)
              replaceLast(r);
            else if (!*last)
              replaceLast("");
            else
              blank();
          }
          break;
        case 9:
          CompletePromptAnswer(gCompletion);
          break;
        case 14:
          if (words == 1) {
            if (const char* r = CompleteAmong(body, kDebugCommands, kDebugCommandCount)) replaceLast(r);
          } else {
            blank();
          }
          break;
        case 3: case 10: case 13:
          // A lone '!' word is replaced by the history entry it selects. If there is none,
          // ConsoleHistoryLine prints the message and the typed line stays.
          if (words == 1 && body[0] == '!') {
            std::string line = body;
            if (ConsoleHistoryLine(&line)) Insert(prefix + line);
          } else {
            CompleteCommandLine(gCompletion.c_str(), mode == 1, false);
          }
          break;
        default:
          break;
      }
      break;
    }
  }
  (void)keepBody;
  if (mode == 2) FrontEndCompletionCount--;
}
