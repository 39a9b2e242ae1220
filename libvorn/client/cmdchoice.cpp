// The end of a typed line: choosing the one command meant and running it, or telling the player
// what is missing or wrong (a front-end prompt for the missing argument, usage lines, messages).
#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/client/catommsg.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clientflags.h"
#include "libvorn/client/clientverb.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmdparser.h"
#include "libvorn/client/cmdref.h"
#include "libvorn/client/console.h"
#include "libvorn/client/consolecmds.h"
#include "libvorn/client/facade_services.h"
#include "libvorn/client/frontend.h"
#include "libvorn/client/prompts.h"
#include "libvorn/client/verbsource.h"
#include "libvorn/script/cmdalias.h"
#include "libvorn/utils/cmdwords.h"

namespace {

// Takes a typed line's candidate commands to their end: one is run, or a prompt or message says
// what is missing. ChooseAndExecute marks candidates in their state bits (0x400 dropped, 0x800
// incomplete) and picks the best of those with neither. When there is none, a blank line gets its
// own handling and the rest goes to ReportCommand, which tries a front-end prompt first and
// otherwise builds usage lines in the parser's message buffer. Each path calls Finish on the
// parser and does not touch it afterwards.
constexpr uint8_t kCvClient = 16;

bool Live(const CommandCandidate& c) { return !(c.state & 0x400); }

const char* DisplayName(ClientValue v) { return ClientValueText(v); }

// Null equals only null, so candidates without a name count as having the same one.
bool SameName(const char* a, const char* b) {
  if (!a || !b) return a == b;
  return strcmp(a, b) == 0;
}

bool LineEmpty(const char* line) {
  for (const char* p = line; p && *p; p++)
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return false;
  return true;
}

void AppendArgNode(CommandCandidate* c, uint8_t kind) {
  ArgNode* node = new ArgNode{};
  node->kind = kind;
  ArgNode** tail = &c->args;
  while (*tail) tail = &(*tail)->next;
  *tail = node;
  c->argCount++;
}

// Position in the inventory: objs by their index in the obj list, mobs by theirs in the mob list
// after all the objs; each list searched from its end; -1 outside it.
int InventoryPosition(ClientValue v) {
  const ClientIdList& objs = ClientIdLists[kIdListInventory];
  const ClientIdList& l = v.type == kCvObj ? objs : ClientInventoryMobs;
  if (v.type != kCvObj && v.type != kCvMob) return -1;
  // With 5 objs, the mob at index 2 answers 7. The signed i lets an empty list fall through to -1.
  for (int i = (int)l.count - 1; i >= 0; i--)
    if (l.ids[i] == v.datum) return v.type == kCvObj ? i : i + objs.count;
  return -1;
}
int EyePosition(ClientValue v) {
  int list = v.type == kCvObj ? kIdListEyeObjs : v.type == kCvMob ? kIdListEyeMobs : -1;
  if (list < 0) return -1;
  const ClientIdList& l = ClientIdLists[list];
  for (int i = (int)l.count - 1; i >= 0; i--)
    if (l.ids[i] == v.datum) return i;
  return -1;
}

// -1 when a beats b, 1 when b beats a, 0 when the rules do not separate them.
int CompareCandidates(const CommandCandidate& a, const CommandCandidate& b) {
  // Each test decides only when the two sides differ, so an earlier one outweighs all later ones:
  // alias first, then verb, then no implicit source (0x200), then a source set beforehand (0x100).
  bool aa = a.command.type == kCvAlias, ba = b.command.type == kCvAlias;
  if (aa != ba) return aa ? -1 : 1;
  bool av = a.command.type == kCvVerb, bv = b.command.type == kCvVerb;
  if (av != bv) return av ? -1 : 1;
  bool a2 = a.state & 0x200, b2 = b.state & 0x200;
  if (a2 != b2) return a2 ? 1 : -1;
  bool a1 = a.state & 0x100, b1 = b.state & 0x100;
  if (a1 != b1) return a1 ? -1 : 1;
  // The cast makes a byte of 255 count as -1, and a negative distance ranks ahead of 0.
  int da = (int8_t)ThingDistanceFromPlayer(a.source), db = (int8_t)ThingDistanceFromPlayer(b.source);
  if (da != db) return da < db ? -1 : 1;
  // Both distances are the same negative value here. The client and then the player's own mob give
  // way to other sources, and after that the lower inventory position wins.
  if (da < 0) {
    bool ac = a.source.type == kCvClient, bc = b.source.type == kCvClient;
    if (ac != bc) return ac ? 1 : -1;
    bool am = a.source.type == kCvMob && a.source.datum == ClientPlayerMob;
    bool bm = b.source.type == kCvMob && b.source.datum == ClientPlayerMob;
    if (am != bm) return am ? 1 : -1;
    int ia = InventoryPosition(a.source), ib = InventoryPosition(b.source);
    if (ia >= 0 && (ib < 0 || ia < ib)) return -1;
    if (ib >= 0 && (ia < 0 || ib < ia)) return 1;
    return 0;
  }
  int ea = EyePosition(a.source), eb = EyePosition(b.source);
  if (ea >= 0 && eb >= 0 && ea != eb) return ea < eb ? -1 : 1;
  int ca = ThingCellOrder(a.source), cb = ThingCellOrder(b.source);
  if (ca >= 0 && cb >= 0 && ca != cb) return ca < cb ? -1 : 1;
  return 0;
}

}  // namespace

void ChooseAndExecute(CmdParser* p) {
  const char* lastIncomplete = nullptr;
  bool haveIncomplete = false;
  const CommandCandidate* lastExamined = nullptr;
  for (uint32_t i = 0; i < p->candidates.size; i++) {
    CommandCandidate* c = &p->candidates[i];
    if (!Live(*c)) continue;
    lastExamined = c;
    if (c->command.type == kCvVerb && !(c->state & 0x100)) {
      ClientValue source = ImplicitVerbSource(c->command);
      // The 0x200 mark counts as having a source in the completeness test below, but makes the
      // verb lose to one without it in CompareCandidates.
      if (!IsNullClientValue(source)) {
        c->state |= 0x200;
        c->source = source;
      }
    }
    bool complete = false;
    if (c->command.type == kCvFreeText) {
      complete = true;
    } else if (c->command.datum == kClientNone || (c->command.type == kCvVerb && !(c->state & 0x300))) {
      complete = false;
    } else if (const CommandArgList* list = ArgListOf(c->command)) {
      if (c->argCount >= list->count) {
        complete = true;
      } else if (!(list->args[c->argCount].types & 0x80) || p->promptOptional) {
        complete = false;
      } else {
        complete = true;
        // One optional argument (0x80) next is not enough: with a required one after it the
        // command is still incomplete.
        for (int k = c->argCount; k < list->count; k++) {
          if (!(list->args[k].types & 0x80)) {
            complete = false;
            break;
          }
          // Each optional argument left out gets a node, so that a complete prompt command has its
          // full number of arguments when it runs.
          if (c->command.type == kCvPrompt) AppendArgNode(c, 6);
        }
      }
    } else {
      // A command without an argument list is dropped, but it has already been noted in
      // lastExamined, which the blank-line test below reads.
      c->state |= 0x400;
      continue;
    }
    const char* name = DisplayName(c->command);
    if (!complete) {
      c->state |= 0x800;
      lastIncomplete = name;
      haveIncomplete = true;
    } else if (haveIncomplete && !SameName(name, lastIncomplete)) {
      // An incomplete command shuts out complete ones of another name that come after it:
      // following an incomplete say, a complete save is dropped and a complete say stays.
      // Candidates before it are not affected.
      c->state |= 0x400;
    }
  }
  CommandCandidate* best = nullptr;
  const char* bestName = nullptr;
  for (uint32_t i = 0; i < p->candidates.size; i++) {
    CommandCandidate* c = &p->candidates[i];
    if (c->state & 0xC00) continue;
    const char* name = DisplayName(c->command);
    if (!best) {
      best = c;
      bestName = name;
      continue;
    }
    // The first usable candidate fixes the name; only others of that name compete with it, and a
    // tie keeps the earlier one.
    if (!SameName(name, bestName)) continue;
    if (CompareCandidates(*best, *c) > 0) {
      best = c;
      bestName = name;
    }
  }
  if (best) {
    ConsoleRunCommand(p->line, best, p->addToHistory);
    p->Finish();
    return;
  }
  bool empty = LineEmpty(p->line);
  if (p->candidates.size == 1 && p->candidates[0].command.type == kCvPrompt && empty) {
    bool more;
    const CommandCandidate* last;
    int index = -1;
    if (!(ExpectedArgBitsAll(p->candidates, &more, &last, &index) & 0x80)) {
      // The new parser takes its command and history setting from p, so it is set up before
      // p->Finish() and started only after it.
      CmdParser* ask = new CmdParser();
      ask->Begin("", p->candidates[0].command);
      ask->mark = ask->line;
      ask->wordsBeforeMark = 0;
      ask->promptAll = ask->executeAtEnd = 1;
      ask->addToHistory = p->addToHistory;
      p->Finish();
      ask->Start();
      return;
    }
  } else if ((empty && (!lastExamined || lastExamined->command.type != kCvPrompt)) ||
             (!p->candidates.size && empty)) {
    // A blank line is passed on with no candidate, unless the last one examined was a prompt.
    ConsoleRunCommand(p->line, nullptr, p->addToHistory);
    p->Finish();
    return;
  }
  // Both flags are needed: the first lets ReportCommand prompt, the second lets it show its text.
  p->promptFrontEnd = p->showMessages = 1;
  ReportCommand(p);
}

namespace {

void Append(CmdParser* p, const char* text) { GrowBufAppend(&p->message, &p->messageCapacity, &p->messageLength, text); }

// The help source of a candidate's command.
const char* HelpSource(ClientValue command) {
  // Null stands for a kind of command without help, for which ReportCommand labels the prompt with
  // the command's name; an empty string means only that no description is set.
  switch (command.type) {
    case kCvVerb: {
      const ClientVerb* v = command.datum < 0xFFFF ? ClientVerbTable[command.datum] : nullptr;
      return v && v->description ? v->description : "";
    }
    case kCvConsoleCommand: return ConsoleWorldCommandHelp(command.datum);
    case kCvAlias: case kCvMacro: {
      const CommandAlias* a = ScriptCommandRecord(command);
      return a && a->desc ? a->desc : "";
    }
    default: return nullptr;
  }
}

// The help text after a description's label list, leading blanks dropped.
const char* HelpAfterLabels(const char* help) {
  if (!help) return "";
  if (*help == '(') {
    const char* close = strchr(help, ')');
    // From "(who, what) Gives it" this leaves "Gives it"; without a closing bracket the whole text
    // counts as labels and nothing is left.
    help = close ? close + 1 : help + strlen(help);
  }
  while (*help == ' ') help++;
  return help;
}

uint8_t ShowPrompt(uint32_t b, const char* typed, const char* label, const char* help) {
  uint8_t optional = (b & 0x80) ? 1 : 0;
  if (b & kParseCommandText) return 0;
  uint32_t kinds = b & ~0x80u;
  if ((kinds & kArgFileKinds) && !(kinds & ~kArgFileKinds))
    return FrontEndPromptFile(typed, label, "", help, optional, (b & 0x200) ? 1 : 0, (b & 0x400) ? 1 : 0,
                              (b & 0x10) ? 1 : 0);
  // These are exact matches, so a mix of kinds such as 0x8 with 0x4, that is 0xC, gets the general
  // value prompt.
  switch (kinds) {
    case 0x20000: return FrontEndPromptColor(typed, label, "", help, optional);
    case 0x8: return FrontEndPromptNumber(typed, label, "", help, optional, 0, 0);
    case 0x4: return FrontEndPromptText(typed, label, "", help, optional);
    case 0x8000: return FrontEndPromptPassword(typed, label, "", help, optional);
    case 0x800: return FrontEndPromptMessage(typed, label, "", help, optional);
    default: return FrontEndPromptValue(typed, label, "", help, optional);
  }
}

// The typed text a prompt starts from: the line, and an unclosed quote of the word before an
// empty cursor word followed by a blank.
std::string TypedText(const CmdParser* p) {
  std::string typed = p->line ? p->line : "";
  if (p->cur && !*p->cur && p->prev && (*p->prev == '"' || *p->prev == '\'')) {
    bool closed = false;
    ScanToken(p->prev, &closed);
    if (!closed) {
      typed += *p->prev;
      typed += ' ';
    }
  }
  return typed;
}

}  // namespace

void ReportCommand(CmdParser* p) {
  p->messageLength = 0;
  if (p->message) p->message[0] = 0;
  bool more = false;
  const CommandCandidate* last = nullptr;
  int index = -1;
  uint32_t b = ExpectedArgBitsAll(p->candidates, &more, &last, &index);
  bool prompted = false, restore = false, failureLines = false;
  if (p->promptFrontEnd && (b || more) && last) {
    const char* help = HelpSource(last->command);
    std::string typed = TypedText(p);
    // The message buffer serves as scratch space here: the label is built from start on, copied
    // out and cut off again, so it does not show among the messages.
    uint16_t start = p->messageLength;
    if (!help) {
      Append(p, DisplayName(last->command));
    } else {
      const char* cursor = nullptr;
      if (*help == '(') {
        cursor = help + 1;
        // Moves cursor to the label of argument index: in "(who, what)" an index of 1 stops after
        // the comma. With too few labels it ends at the bracket or the end of the text, and -1
        // leaves it at the first label.
        for (int k = 0; k < index && *cursor && *cursor != ')'; k++) {
          while (*cursor && *cursor != ',' && *cursor != ')') cursor++;
          if (*cursor == ',') cursor++;
        }
      }
      const CommandArgList* list = ArgListOf(last->command);
      uint8_t kind = list && index >= 0 && index < list->count ? list->args[index].option2 : 0;
      VerbArgTypeText(b, kind, &p->message, &p->messageCapacity, &p->messageLength, cursor ? &cursor : nullptr);
    }
    std::string label = p->message ? std::string(p->message + start, p->messageLength - start) : "";
    size_t lead = label.find_first_not_of(' ');
    label = lead == std::string::npos ? "" : label.substr(lead);
    p->messageLength = start;
    if (p->message) p->message[start] = 0;
    uint8_t result = ShowPrompt(b, typed.c_str(), label.c_str(), help ? HelpAfterLabels(help) : "");
    // With 0 the messages below take over; with 2 the typed text can be put back in the command
    // line afterwards.
    if (result) {
      prompted = true;
      restore = result == 2;
    }
  }
  if (!prompted) {
    // Shared by all the UsageLine calls, so that verbs out of reach take up one line between them.
    int16_t notAccessible = 0;
    bool anyLive = false;
    for (uint32_t i = 0; i < p->candidates.size; i++)
      if (Live(p->candidates[i])) {
        anyLive = true;
        UsageLine(p, &p->candidates[i], &notAccessible);
      }
    // Also reached with no candidates at all. A failing word that matches the one reported before
    // it is not named again, and usage lines follow even for dropped candidates.
    if (!anyLive) {
      bool notValid = false;
      std::string previous;
      for (uint32_t i = 0; i < p->candidates.size; i++) {
        CommandCandidate* c = &p->candidates[i];
        if (c->failWord && *c->failWord) {
          std::string word(c->failWord, (size_t)(TokenEnd(c->failWord) - c->failWord));
          if (previous.empty() || !MatchWholeCommandPattern(word.c_str(), previous.c_str())) {
            Append(p, "Sorry, the following is not valid: ");
            Append(p, word.c_str());
            Append(p, "\n");
            previous = word;
            notValid = true;
          }
        }
        UsageLine(p, c, &notAccessible);
      }
      failureLines = true;
      if (!notValid && !LineEmpty(p->line)) {
        const char* first = p->line;
        while (*first == ' ' || *first == '\t') first++;
        std::string word(first, (size_t)(TokenEnd(first) - first));
        Append(p, "Unrecognized or inaccessible verb: ");
        Append(p, word.c_str());
        Append(p, "\n");
      }
    }
  }
  if (p->message) RemoveDuplicateLines(p->message);
  // Measured again, since removing lines can shorten the text.
  if (p->message) p->messageLength = (uint16_t)strlen(p->message);
  if (p->showMessages) {
    if (p->message && *p->message) FrontEndOutputText(p->message, 0);
    if ((failureLines || restore) && p->promptFrontEnd) {
      if (p->candidates.size == 1 && p->candidates[0].command.type == kCvPrompt) {
        if (ConsoleState != 9) ConsoleShowHeadPrompt();
      } else if ((consoleInputMode.mode & 0x0F) == 0) {
        std::string typed = TypedText(p);
        FrontEndSetCommandText(typed.c_str());
      }
    }
  }
  p->Finish();
}

void UsageLine(CmdParser* p, CommandCandidate* c, int16_t* notAccessible) {
  if (c->command.type == kCvFreeText) return;
  uint16_t lineStart = p->messageLength;
  Append(p, "usage: ");
  AppendCommandWord(&p->message, &p->messageCapacity, &p->messageLength, DisplayName(c->command));
  if (c->command.type == kCvVerb && !VerbSourceFindable(c->command)) {
    if (c->state & 0x100) {
      Append(p, " ");
      AppendCommandWord(&p->message, &p->messageCapacity, &p->messageLength, DisplayName(c->source));
    } else {
      InlineArray<ClientValue> sources;
      CollectVerbSources(FindCommandPattern, "", c->command, &sources, 0);
      if (!sources.size) {
        // The variable holds 0 at first, then the position where this ending starts, and -1 once a
        // verb with sources has been written. The position cannot be 0, as "usage: " stands before
        // it.
        if (*notAccessible == 0) {
          *notAccessible = (int16_t)p->messageLength;
          Append(p, " is not accessible\n");
        } else {
          // A further verb without sources adds nothing, so the line begun for it is taken back.
          p->messageLength = lineStart;
          if (p->message) p->message[lineStart] = 0;
        }
        return;
      }
      if (*notAccessible > 0) {
        // This candidate's text continues the earlier line in place of its ending.
        uint16_t at = (uint16_t)*notAccessible;
        // If the earlier line's command word ends at 11, the length goes back to 11: the old
        // ending and this verb's own "usage: " and name are both cut off.
        p->messageLength = at;
        if (p->message) p->message[at] = 0;
      }
      *notAccessible = -1;
      uint32_t kinds = 0;
      for (uint32_t i = 0; i < sources.size; i++) {
        switch (sources[i].type) {
          case kCvMob: kinds |= 0x1; break;
          case kCvObj: kinds |= 0x2; break;
          case kCvTurf: kinds |= 0x20; break;
          case kCvArea: kinds |= 0x100; break;
          default: break;
        }
      }
      const ClientVerb* v = ClientVerbTable[c->command.datum];
      VerbArgTypeText(kinds, v ? v->source : 0, &p->message, &p->messageCapacity, &p->messageLength, nullptr);
    }
  }
  const char* help = HelpSource(c->command);
  const char* cursor = help && *help == '(' ? help + 1 : nullptr;
  // The same cursor is handed to each call, so the arguments must be taken in the order of their
  // labels.
  if (const CommandArgList* list = ArgListOf(c->command))
    for (int k = 0; k < list->count; k++)
      VerbArgTypeText(list->args[k].types, list->args[k].option2, &p->message, &p->messageCapacity, &p->messageLength,
                      cursor ? &cursor : nullptr);
  // A null help comes back as an empty string, so commands without help get no brackets.
  const char* after = HelpAfterLabels(help);
  if (after && *after) {
    Append(p, " (");
    Append(p, after);
    Append(p, ")");
  }
  Append(p, "\n");
}
