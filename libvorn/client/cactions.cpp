// Front-end actions and command texts.
#include "libvorn/client/cactions.h"

#include <cinttypes>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientflags.h"
#include "libvorn/client/cmdparser.h"
#include "libvorn/client/parserrecord.h"
#include "libvorn/client/console.h"
#include "libvorn/client/cvaluetext.h"
#include "libvorn/client/mwglobalcon.h"
#include "libvorn/utils/cmdwords.h"

// When set, it receives the entered lines in place of ConsoleEnterLine, and its result is passed
// on. Mouse messages go through ConsoleRunCommand and do not reach it.
bool (*ClientActionLineCapture)(const char* line) = nullptr;

namespace {

bool Enter(const char* line) { return ClientActionLineCapture ? ClientActionLineCapture(line) : ConsoleEnterLine(line); }

// One buffer serves all the command texts built here. A returned text holds only until the next
// one is built or the buffer is freed, and it must not be passed back in as a verb, because
// Restart drops it first.
char* buffer = nullptr;
uint16_t capacity = 0, length = 0;

const char* Restart() {
  // Only the length goes back; the storage is kept for the next text.
  length = 0;
  GrowBufAppend(&buffer, &capacity, &length, "");
  return buffer ? buffer : "";
}
void Add(const char* text) { GrowBufAppend(&buffer, &capacity, &length, text); }
void AddWord(const char* word) { AppendCommandWord(&buffer, &capacity, &length, word); }
const char* Text() { return buffer ? buffer : ""; }

// Index 0 adds nothing, 3 adds ".3", and from 65536 on the form is hexadecimal: 70000 adds
// ".0x11170".
void AddMatchIndex(uint32_t d) {
  if (!d) return;
  char index[24];
  if (d > 0xFFFF) snprintf(index, sizeof index, ".0x%" PRIx32, d);
  else snprintf(index, sizeof index, ".%" PRIu32, d);
  Add(index);
}

}  // namespace

void ClientFreeCommandBuffer() {
  free(buffer);
  buffer = nullptr;
  capacity = length = 0;
}

// Directions are bits: 1 north, 2 south, 4 east, 8 west, so 5 is northeast. Opposite pairs such as
// 3 have no name, and outside the world state no direction has one.
const char* DirectionCommandName(uint8_t direction) {
  if (!ConsoleInWorldState()) return nullptr;
  switch (direction) {
    case 0: return ".center";
    case 1: return ".north";
    case 2: return ".south";
    case 4: return ".east";
    case 5: return ".northeast";
    case 6: return ".southeast";
    case 8: return ".west";
    case 9: return ".northwest";
    case 10: return ".southwest";
    default: return nullptr;
  }
}

bool StepCommand(uint8_t direction) {
  const char* name = DirectionCommandName(direction);
  return name ? Enter(name) : false;
}

bool WalkCommand(uint8_t direction) {
  if (!ConsoleInWorldState()) return ConsoleState != 0;
  Enter(".walk");
  // Entering the first line may have changed the console state, so it is tested again. The closing
  // ".walk" is entered even when no direction line was.
  if (ConsoleInWorldState())
    if (const char* name = DirectionCommandName(direction)) Enter(name);
  return Enter(".walk");
}

bool RunVerbText(const char* verb) {
  // Outside the world state the verb is dropped, yet a line is still entered.
  if (!ConsoleInWorldState()) return Enter("");
  Restart();
  AddWord(verb);
  Add(" ");
  return Enter(Text());
}

const char* VerbCommandText(const char* verb) {
  if (!ConsoleInWorldState()) return "";
  Restart();
  AddWord(verb);
  Add(" ");
  return Text();
}

// Works in any console state, unlike VerbCommandText, and puts verb in as it stands.
const char* CommandWithText(const char* verb, const char* text) {
  Restart();
  Add(verb ? verb : "");
  AppendCommandWordRaw(&buffer, &capacity, &length, text);
  Add(" ");
  return Text();
}

bool CommandAcceptsValue(const char* verb, ClientValue value) {
  return ConsoleInWorldState() && ParseVerbCommand(verb, value, true) != 0xFFFF;
}

// Builds the command for a match already found, with d as its index from ParseVerbCommand. An open
// quote in verb is closed first: say "hi with index 3 becomes say "hi" followed by the value's
// text, ".3" and a blank.
const char* CommandTextForMatch(const char* verb, ClientValue value, uint32_t d) {
  Restart();
  Add(verb ? verb : "");
  // The first unfinished word gets its closing: its opening quote and a blank, or a blank.
  for (const char* word = Text(); *word;) {
    while (*word == ' ' || *word == '\t') word++;
    if (!*word) break;
    if (!IsWordComplete(word)) {
      if (*word == '"') Add("\" ");
      else if (*word == '\'') Add("' ");
      else Add(" ");
      // word points into the buffer, which Add may have moved, so the walk has to end here.
      break;
    }
    const char* next = NextWord(word);
    // Guards against an endless loop when NextWord does not advance.
    if (next == word) break;
    word = next;
  }
  if (length && Text()[length - 1] != ' ') Add(" ");
  AddWord(ClientValueText(value));
  AddMatchIndex(d);
  Add(" ");
  return Text();
}

// Null means either that the console is not in the world state or that the value does not fit the
// verb.
const char* CommandWithValue(const char* verb, ClientValue value) {
  if (!ConsoleInWorldState()) return nullptr;
  uint32_t d = ParseVerbCommand(verb, value, true);
  if (d == 0xFFFF) return nullptr;
  return CommandTextForMatch(verb, value, d);
}

const char* StatCommandText(ClientValue value) {
  if (!ConsoleInWorldState()) return "";
  Restart();
  Add(".stat ");
  // The text built so far serves as the verb for the match; the value and its index are then
  // appended to that same text. Here null means no match only, since outside the world state a
  // text is returned.
  uint32_t d = ParseVerbCommand(Text(), value, true);
  if (d == 0xFFFF) return nullptr;
  AddWord(ClientValueText(value));
  AddMatchIndex(d);
  return Text();
}

const char* UrlHistoryCommand(uint32_t index) {
  const UrlHistoryItem* item = UrlHistoryEntry(index);
  if (!item) return nullptr;
  Restart();
  AddWord(item->keyName ? item->keyName : "");
  Add(" ");
  // The address goes in as it stands, while the key name is added as a command word.
  Add(item->address ? item->address : "");
  return Text();
}

// ---- mouse messages ----

namespace {

// An argument chain on the stack: the console only reads it during the call.
struct ArgChain {
  // Nine is the longest message, the drag form for versions before 365; a further node would be
  // dropped silently. The nodes point at each other inside this array, so a chain is passed by
  // reference and not copied.
  ArgNode nodes[9];
  uint16_t count = 0;
  void Value(ClientValue v) { Add(ArgNode{0, v.type, v.datum, 0, nullptr, 0, nullptr}); }
  void Number(int32_t n) { Add(ArgNode{1, 0, 0, (float)n, nullptr, 0, nullptr}); }
  // The text is not copied and must outlive the call. Its length is capped at 32767 to fit the
  // 16-bit field.
  void Text(const char* t) { Add(ArgNode{2, 0, 0, 0, t, (int16_t)std::min<size_t>(strlen(t), 0x7FFF), nullptr}); }
  void None() { Add(ArgNode{6, 0, 0, 0, nullptr, 0, nullptr}); }
  void TextOrNone(const char* t) {
    if (t) Text(t);
    else None();
  }
  void Add(const ArgNode& node) {
    if (count == 9) return;
    nodes[count] = node;
    if (count) nodes[count - 1].next = &nodes[count];
    count++;
  }
};

bool Unsendable(uint8_t type) { return type == 6 || type == 7 || type == 14 || type == 18; }

// Drops one leading semicolon: ";a=1;b=2" becomes "a=1;b=2". Null stays null.
const char* WithoutSemicolon(const char* parameters) {
  return parameters && *parameters == ';' ? parameters + 1 : parameters;
}

void Run(uint8_t command, ArgChain& chain) {
  CommandCandidate c{};
  c.command = ConsoleCommandValueRef(command);
  c.source = NullValueRef();
  c.args = chain.count ? &chain.nodes[0] : nullptr;
  c.argCount = chain.count;
  ConsoleRunCommand("", &c, false);
}

}  // namespace

// Returns 0 when nothing was sent and 1 once the command has run. Without a target value only
// commands 5 and 9 are sent, with an empty argument in its place.
int32_t MouseTargetMessage(uint8_t command, ClientValue value, const char* textA, int32_t x, int32_t y, int32_t n1,
                           int32_t n2, int32_t n3, const char* parameters, const char* textB) {
  parameters = WithoutSemicolon(parameters);
  ArgChain chain;
  if (value.type == kCvNull) {
    if (command != 5 && command != 9) return 0;
    chain.None();
  } else if (Unsendable(value.type)) {
    return 0;
  } else {
    chain.Value(value);
  }
  bool second = true;
  // The second argument is textA if given, otherwise the turf at x, y packed into one number: x 5,
  // y 3 gives 196613. With neither, versions above 364 get a placeholder, while older ones get the
  // target alone.
  if (textA) chain.Text(textA);
  else if (x >= 0) chain.Value(TurfValueRef(((uint32_t)y << 16) + (uint32_t)x));
  else if (infoVersion > 364) chain.None();
  else second = false;
  if (second) {
    if (infoVersion > 364) {
      chain.TextOrNone(textB);
      chain.TextOrNone(parameters);
    } else {
      chain.Number(n1);
      chain.Number(n2);
      chain.Number(n3);
      chain.TextOrNone(textB);
    }
  }
  // The input mode has to be set before the command runs and is put back to 0 afterwards.
  if (command == 5) SetConsoleInputMode(0xC2, 1, true);
  else if (command == 6) SetConsoleInputMode(0x42, 1, true);
  else SetConsoleInputMode(0x42, 0, true);
  Run(command, chain);
  SetConsoleInputMode(0, 0, true);
  return 1;
}

int32_t MouseDragMessage(ClientValue value, uint8_t command, ClientValue second, const char* textA, ClientValue third,
                         const char* textB, int32_t n1, int32_t n2, int32_t n3, const char* parameters,
                         const char* textC, const char* textD) {
  parameters = WithoutSemicolon(parameters);
  if (value.type == kCvNull || Unsendable(value.type)) return 0;
  ArgChain chain;
  chain.Value(value);
  // A missing second value is accepted only with textA or for command 7. The placeholder keeps the
  // later arguments at their positions.
  if (second.type != kCvNull && second.type != kCvFreeText) chain.Value(second);
  else if (textA || command == 7) chain.None();
  else return 0;
  if (textB) chain.Text(textB);
  else if (third.type != kCvNull && third.type != kCvFreeText) chain.Value(third);
  else chain.None();
  chain.TextOrNone(textA);
  // Versions before 365 get the three numbers and no parameters, nine arguments in all; later ones
  // get the parameters instead, seven in all.
  if (infoVersion < 365) {
    chain.Number(n1);
    chain.Number(n2);
    chain.Number(n3);
    chain.TextOrNone(textC);
    chain.TextOrNone(textD);
  } else {
    chain.TextOrNone(textC);
    chain.TextOrNone(textD);
    chain.TextOrNone(parameters);
  }
  SetConsoleInputMode(0x42, 0, true);
  Run(command, chain);
  return 1;
}
