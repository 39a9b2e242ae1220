// Front-end actions and command texts.
#include "libvorn/client/cactions.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "libvorn/client/client_services.h"
#include "libvorn/client/console.h"
#include "libvorn/client/cvaluetext.h"
#include "libvorn/client/mwglobalcon.h"
#include "libvorn/utils/cmdwords.h"

bool (*ClientActionLineCapture)(const char* line) = nullptr;

namespace {

bool Enter(const char* line) { return ClientActionLineCapture ? ClientActionLineCapture(line) : ConsoleEnterLine(line); }

char* buffer = nullptr;
uint16_t capacity = 0, length = 0;

const char* Restart() {
  length = 0;
  GrowBufAppend(&buffer, &capacity, &length, "");
  return buffer ? buffer : "";
}
void Add(const char* text) { GrowBufAppend(&buffer, &capacity, &length, text); }
void AddWord(const char* word) { AppendCommandWord(&buffer, &capacity, &length, word); }
const char* Text() { return buffer ? buffer : ""; }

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
  if (ConsoleInWorldState())
    if (const char* name = DirectionCommandName(direction)) Enter(name);
  return Enter(".walk");
}

bool RunVerbText(const char* verb) {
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

const char* CommandWithText(const char* verb, const char* text) {
  Restart();
  Add(verb ? verb : "");
  AppendCommandWordRaw(&buffer, &capacity, &length, text);
  Add(" ");
  return Text();
}

bool CommandAcceptsValue(const char* verb, ClientValue value) {
  return ConsoleInWorldState() && ParseVerbCommand(verb, value.type, value.datum, true) != 0xFFFF;
}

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
      break;
    }
    const char* next = NextWord(word);
    if (next == word) break;
    word = next;
  }
  if (length && Text()[length - 1] != ' ') Add(" ");
  AddWord(ClientValueText(value));
  AddMatchIndex(d);
  Add(" ");
  return Text();
}

const char* CommandWithValue(const char* verb, ClientValue value) {
  if (!ConsoleInWorldState()) return nullptr;
  uint32_t d = ParseVerbCommand(verb, value.type, value.datum, true);
  if (d == 0xFFFF) return nullptr;
  return CommandTextForMatch(verb, value, d);
}

const char* StatCommandText(ClientValue value) {
  if (!ConsoleInWorldState()) return "";
  Restart();
  Add(".stat ");
  uint32_t d = ParseVerbCommand(Text(), value.type, value.datum, true);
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
  Add(item->address ? item->address : "");
  return Text();
}
