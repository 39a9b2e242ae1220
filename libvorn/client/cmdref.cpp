/*
 * Works out what argument a candidate command can take next. A command value is first resolved to
 * its argument list, either the command's own or one of the shared lists built on first use. That
 * list is then set against the arguments the candidate already holds, giving the accepted type
 * bits for one candidate or pooled over the live ones, or telling whether the live candidates'
 * lists differ. Candidates are only read here. Two separate helpers pack a thing reference into 32
 * bits and read a number word.
 */
#include "libvorn/client/cmdref.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "libvorn/client/clientverb.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/prompts.h"
#include "libvorn/client/verbsource.h"
#include "libvorn/utils/debugio.h"

namespace {

// Each list is filled only when Resize reached the wanted count, so no entry past the end is
// written.
struct BuiltinArgLists {
  CommandArgList host, click, drag, script, empty;

  BuiltinArgLists() {
    host.Init();
    click.Init();
    drag.Init();
    script.Init();
    empty.Init();
    static const char* const kHostWords[] = {"public", "private", "invisible"};
    host.Resize(2);
    if (host.count == 2) {
      Set(host.args[0], 0x1080, kListWords);
      host.args[0].words = static_cast<char**>(calloc(3, sizeof(char*)));
      if (host.args[0].words) {
        // wordCount grows only after a successful copy, so the counted words are non-null even
        // when strdup fails midway.
        for (const char* w : kHostWords) {
          char* copy = strdup(w);
          if (!copy) break;
          host.args[0].words[host.args[0].wordCount++] = copy;
        }
      }
      Set(host.args[1], 0x84, 0);
    }
    click.Resize(5);
    if (click.count == 5) {
      Set(click.args[0], 0x2123, kListKnown);
      Set(click.args[1], 0xA4, kListKnown);
      for (int i = 2; i < 5; i++) Set(click.args[i], 0x88, 0);
    }
    drag.Resize(7);
    if (drag.count == 7) {
      Set(drag.args[0], 0x2123, kListKnown);
      Set(drag.args[1], 0x1A3, kListKnown);
      Set(drag.args[2], 0xA4, kListKnown);
      Set(drag.args[3], 0xA4, kListKnown);
      for (int i = 4; i < 7; i++) Set(drag.args[i], 0x88, 0);
    }
    script.Resize(1);
    if (script.count == 1) Set(script.args[0], 0x10, 0);
  }
  ~BuiltinArgLists() {
    host.Free();
    click.Free();
    drag.Free();
    script.Free();
  }
  BuiltinArgLists(const BuiltinArgLists&) = delete;
  BuiltinArgLists& operator=(const BuiltinArgLists&) = delete;

  static void Set(CommandArg& arg, uint32_t types, uint8_t listKind) {
    arg.types = types;
    arg.option2 = listKind;
  }
};

// Built on the first call and kept until program exit, so pointers into it may be handed out
// freely.
BuiltinArgLists& Builtins() {
  static BuiltinArgLists lists;
  return lists;
}

// The bits an empty last argument stands for, or 0 when the last argument is not empty.
uint32_t EmptyLastArgBits(const CommandCandidate& c, const CommandArgList* list) {
  const ArgNode* last = c.args;
  if (!last) return 0;
  while (last->next) last = last->next;
  // Only a zero-length last argument of kind 2, 3 or 8 counts as still open; other arguments are
  // complete.
  if (last->textLength != 0 || (last->kind != 2 && last->kind != 3 && last->kind != 8)) return 0;
  if (last->kind == 8) return kParseCommandText;
  // argCount already includes the empty argument, so its definition sits one place back.
  int at = (int)c.argCount - 1;
  uint32_t defined = list && at >= 0 && at < list->count ? list->args[at].types : 0;
  if (last->kind == 3) return defined & kArgFileKinds;
  // The order is a priority: an argument defined as both text and color answers the text bit
  // alone.
  for (uint32_t bit : {(uint32_t)kParseText, (uint32_t)kParsePassword, (uint32_t)kParseMessage, (uint32_t)kParseColor})
    if (defined & bit) return bit;
  return kParseText;
}

}  // namespace

// An index without a case gets the empty list, never null.
const CommandArgList* BuiltinArgListFor(uint32_t index) {
  BuiltinArgLists& b = Builtins();
  switch (index) {
    case 2: return &b.host;
    case 3: case 4: case 5: case 6: case 9: return &b.click;
    case 7: case 8: return &b.drag;
    case 10: return &b.script;
    default: return &b.empty;
  }
}

// The list is borrowed, not copied. Null means that the command has none or no longer resolves,
// which callers must tell apart from a list of count 0.
const CommandArgList* ArgListOf(ClientValue command) {
  switch (command.type) {
    case kCvVerb: {
      if (command.datum > 0xFFFF) return nullptr;
      const ClientVerb* verb = ClientVerbTable[command.datum];
      if (!verb || verb->id == 0xFFFF || !verb->name) return nullptr;
      return &verb->args;
    }
    case kCvConsoleCommand:
      return command.datum <= 27 ? BuiltinArgListFor(command.datum) : nullptr;
    case kCvFreeText:
      return &Builtins().empty;
    case kCvPrompt:
      return HeadPromptArgs();
    case kCvAlias:
    case kCvMacro: {
      const CommandAlias* a = ScriptCommandRecord(command);
      return a ? &a->args : nullptr;
    }
    default:
      return nullptr;
  }
}

// An empty last argument is asked for again before the next one: with argCount 2 the index is 1 if
// the second argument is empty, otherwise 2. index is written only when a position is known, so
// the caller must preset it.
uint32_t ExpectedArgBits(const CommandCandidate& c, bool* more, int* index) {
  *more = false;
  const CommandArgList* list = ArgListOf(c.command);
  if (uint32_t bits = EmptyLastArgBits(c, list)) {
    *more = true;
    *index = (int)c.argCount - 1;
    return bits;
  }
  // more with zero bits says that something is still expected but its types can't be told yet.
  if (c.command.type == kCvVerb && !(c.state & 0x100)) {
    *more = true;
    return 0;
  }
  if (list && c.argCount < list->count) {
    *more = true;
    *index = c.argCount;
    return list->args[c.argCount].types;
  }
  return 0;
}

// The bits are a union over live candidates, but last and index describe only the final live one,
// with index -1 if it has no position. With no live candidate, index is left untouched.
uint32_t ExpectedArgBitsAll(const InlineArray<CommandCandidate>& candidates, bool* more,
                            const CommandCandidate** last, int* index) {
  uint32_t bits = 0;
  *more = false;
  *last = nullptr;
  for (uint32_t i = 0; i < candidates.size; i++) {
    const CommandCandidate& c = candidates.data[i];
    if (c.state & 0x400) continue;
    bool m = false;
    int at = -1;
    bits |= ExpectedArgBits(c, &m, &at);
    if (m) *more = true;
    *last = &c;
    *index = at;
  }
  return bits;
}

bool CandidatesDisagree(const InlineArray<CommandCandidate>& candidates, int wordsBeforeMark, int wordIndex) {
  const CommandArgList* first = nullptr;
  for (uint32_t i = 0; i < candidates.size; i++) {
    const CommandCandidate& c = candidates.data[i];
    if (c.state & 0x400) continue;
    const CommandArgList* list = ArgListOf(c.command);
    if (!list) continue;
    // Projects the argument position at the mark: argCount 1, wordsBeforeMark 4 and wordIndex 2
    // give p = 3, and the loop below then compares position 2 alone.
    int p = (int)c.argCount + wordsBeforeMark - wordIndex;
    if (list->count < p) continue;
    if (!first) {
      first = list;
      // A parameter-driven list at the mark counts as disagreement even with a single candidate;
      // only the first usable list is tested for it.
      if (p >= 0 && p < list->count && list->args[p].option2 == kListParameter) return true;
      continue;
    }
    // Equal counts also keep the index into first->args below within range.
    if (list->count != first->count) return true;
    for (int j = (int)c.argCount + 1; j <= p - 1; j++)
      if (j >= 0 && j < list->count && list->args[j].types != first->args[j].types) return true;
  }
  return false;
}

// The kind code goes in the top byte and the id in the low 24 bits. Codes start at 1, so no valid
// result can equal the failure value 0xFFFF.
uint32_t CidToEmbeddedDotNum(ClientValue thing) {
  int64_t id;
  uint32_t code;
  switch (thing.type) {
    case kCvMob: code = 3; id = thing.datum; break;
    case kCvObj: code = 2; id = thing.datum; break;
    case kCvArea: code = 4; id = thing.datum; break;
    case kCvCell: code = 1; id = thing.datum; break;
    case kCvTurf: {
      int64_t x = thing.datum & 0xFFFF, y = thing.datum >> 16;
      int64_t w = ClientMap.mapWidth, h = ClientMap.mapHeight;
      code = 1;
      // Numbers turfs row by row, then level by level: x 5, y 2, level 1 on a 100 by 100 map gives
      // 5 + 100 * (2 + 100) = 10205, packed as 0x010027DD. The 64-bit operands let the range check
      // see an oversized id before it is cut to 32 bits.
      id = x + w * (y + h * ClientMap.level);
      break;
    }
    default:
      BugPrintf("CidToEmbeddedDotNum: unexpected ref type %hu\n", (unsigned short)thing.type);
      return 0xFFFF;
  }
  if (id < 0 || id > 0xFFFFFF) {
    BugPrintf("CidToEmbeddedDotNum: reference %lld of type %hu does not fit 24 bits\n", (long long)id,
              (unsigned short)thing.type);
    return 0xFFFF;
  }
  return code << 24 | (uint32_t)id;
}

// Accepts plain decimal notation only, and the whole word must match: "5.", ".5" and "1.5e3" pass,
// while "." and "1e" fail. Scanning by hand keeps out the leading spaces, hex, "inf" and "nan"
// that strtof would take. out is written only on success.
bool ReadNumberWord(const char* word, int length, float* out) {
  if (!word || length <= 0 || length > 63) return false;
  int i = 0;
  if (word[i] == '-' || word[i] == '+') i++;
  int digits = 0;
  while (i < length && word[i] >= '0' && word[i] <= '9') i++, digits++;
  if (i < length && word[i] == '.') {
    i++;
    while (i < length && word[i] >= '0' && word[i] <= '9') i++, digits++;
  }
  if (!digits) return false;
  if (i < length && (word[i] == 'e' || word[i] == 'E')) {
    int j = i + 1;
    if (j < length && (word[j] == '-' || word[j] == '+')) j++;
    int expDigits = 0;
    while (j < length && word[j] >= '0' && word[j] <= '9') j++, expDigits++;
    if (!expDigits) return false;
    i = j;
  }
  if (i != length) return false;
  // The word need not be terminated at length, so strtof gets a terminated copy; the limit of 63
  // leaves room for the zero.
  char copy[64];
  memcpy(copy, word, (size_t)length);
  copy[length] = 0;
  *out = strtof(copy, nullptr);
  return true;
}
