// The typed-command parser's entry points: running, reporting and completing a line, macros by
// name, help texts, which argument would take a thing, the commands for a thing; the completion
// step at the mark; the console's world commands as candidates and the running of a chosen
// command.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/hublink.h"
#include "libvorn/client/clientflags.h"
#include "libvorn/client/clientverb.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/ccommand.h"
#include "libvorn/client/ccomplete.h"
#include "libvorn/client/cmdparser.h"
#include "libvorn/client/cmdref.h"
#include "libvorn/client/centry.h"
#include "libvorn/client/cscript.h"
#include "libvorn/client/cvaluetext.h"
#include "libvorn/client/cview.h"
#include "libvorn/client/console.h"
#include "libvorn/client/consolecmds.h"
#include "libvorn/client/csend.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/facade_services.h"
#include "libvorn/client/frontend.h"
#include "libvorn/client/hostedworld.h"
#include "libvorn/client/mwglobalcon.h"
#include "libvorn/client/prompts.h"
#include "libvorn/client/verbsource.h"
#include "libvorn/script/cmdalias.h"
#include "libvorn/utils/cmdwords.h"
#include "libvorn/utils/debugio.h"

namespace {

// Sets up parsers for typed lines, completes at the mark, and carries out the command that a parse
// settles on. The heap entry points configure a CmdParser and give it to Launch, which starts it
// or parks it behind PendingCmdParser; a started parser may delete itself, so callers let go of it
// there. The synchronous entry points hold a parser on the stack with keep set and read its
// message or tokens after Start returns. ConsoleRunCommand takes the chosen candidate and either
// acts on the spot, builds a mouse or drag record, or forwards to the verb, prompt, alias and text
// senders. The globals here last between calls until ResetCmdParserState.
char* gHelpText = nullptr;     // the last help request's text
uint8_t gWalkMode = 0;         // .walk: moves are walks
ClientValue gPreviousMouseOver = NullValueRef();   // the object of the last .mouse over

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A heap parser starts now, or waits behind the parser that waits for the server (a parser that
// waited there already is dropped without running).
void Launch(CmdParser* p) {
  p->frontEndCompletion = p->frontEndCompletion ? 1 : 0;
  if (CmdParser* pending = PendingCmdParser) {
    CmdParser* dropped = pending->next;
    // The link is overwritten before the old waiter is deleted, so the pending parser's destructor
    // will later start p and can't reach the dropped one.
    pending->next = p;
    p->waiting = 1;
    if (dropped) {
      dropped->waiting = 0;
      delete dropped;
    }
    return;
  }
  // Parsers that come here have keep clear, because Begin resets it, so Start may delete p.
  // Nothing may read p after this call.
  p->Start();
}

// The offset of the first unfinished word of text and the number of finished words before it.
size_t MarkOffset(const char* text, uint32_t* complete) {
  // If ScanToken reports "get" finished and "lamp" unfinished, and NextWord lands on the "l", the
  // text "get lamp" gives offset 4 and a count of 1.
  const char* p = text;
  *complete = 0;
  while (*p && IsBlank(*p)) p++;
  while (*p) {
    bool finished = false;
    ScanToken(p, &finished);
    if (!finished) break;
    (*complete)++;
    const char* next = NextWord(p);
    // When NextWord makes no headway the offset stays at the start of the last word, although the
    // count already includes it. Without this test the loop would not end.
    if (!next || next == p) break;
    p = next;
  }
  return (size_t)(p - text);
}

// The mark is a pointer into the parser's own line, so the line must be set first. The offset is
// measured on text and cut to the length of that line, which keeps the mark at or before the
// terminating zero.
void SetMark(CmdParser* p, const char* text) {
  uint32_t complete = 0;
  size_t at = MarkOffset(text, &complete);
  size_t length = strlen(p->line);
  p->mark = p->line + (at <= length ? at : length);
  p->wordsBeforeMark = complete;
}

}  // namespace

// Frees the parser waiting for the server together with the one queued behind it, neither of which
// runs on. Pointers that CommandHelpText returned earlier are dead after this.
void ResetCmdParserState() {
  DropPendingCmdParser();
  free(gHelpText);
  gHelpText = nullptr;
  gWalkMode = 0;
  gPreviousMouseOver = NullValueRef();
}

// ---- set-up forms ----

const char* CmdParser::SetupReturnMessages(const char* text) {
  // Begin resets the flags, so they are set after it. The keep flag stops Finish from deleting
  // this parser, whose message is still to be read.
  Begin(text, NullValueRef());
  returnMessages = keep = 1;
  Start();
  // The text belongs to the parser and lasts until its next Reset or its destruction, so a caller
  // that needs it longer must copy it.
  return message ? message : "";
}

void CmdParser::SetupShowMessages(const char* text, ClientValue command) {
  Begin(text, command);
  showMessages = promptFrontEnd = 1;
}

// With executeAtEnd set and both message flags clear, EndOfLine hands the parse to
// ChooseAndExecute.
void CmdParser::SetupExecute(const char* text, bool history, bool optional, bool noConsole) {
  Begin(text, NullValueRef());
  addToHistory = history;
  promptOptional = optional;
  noConsoleCommands = noConsole;
  executeAtEnd = 1;
}

void CmdParser::SetupPromptAll(ClientValue command, bool history) {
  Begin("", command);
  // A mark on the empty line makes Start's test for "nothing left and not at the mark" false, so a
  // macro's empty first word is still collected. A prompt is collected in either case.
  mark = line;
  wordsBeforeMark = 0;
  promptAll = executeAtEnd = 1;
  addToHistory = history;
}

void CmdParser::SetupCompletion(const char* text, ClientValue command, bool cont, bool noConsole) {
  Begin(text, command);
  // The mark has to follow Begin, whose Reset clears it. Measuring on the parser's own copy means
  // the offset needs no cutting.
  SetMark(this, line);
  frontEndCompletion = FrontEndCompletionCount ? 1 : 0;
  completionContinue = cont;
  noConsoleCommands = noConsole;
}

// ---- heap entry points ----

void RunCommandLine(const char* text, bool addToHistory, int promptOptional, int noConsoleCommands) {
  if (!text) return;
  CmdParser* p = new CmdParser();
  p->SetupExecute(text, addToHistory, promptOptional != 0, noConsoleCommands != 0);
  Launch(p);
}

// For a verb, alias or console command the text must still start with the command's name, since
// Begin steps over as many words as the name has. For a macro or prompt the text starts at the
// first argument.
void RunCommandWith(const char* text, ClientValue command, bool addToHistory, bool promptOptional) {
  if (!text) return;
  CmdParser* p = new CmdParser();
  p->Begin(text, command);
  p->addToHistory = addToHistory;
  p->promptOptional = promptOptional;
  p->executeAtEnd = 1;
  Launch(p);
}

void ReportCommandLine(const char* text) {
  if (!text) return;
  CmdParser* p = new CmdParser();
  p->SetupShowMessages(text, NullValueRef());
  Launch(p);
}

void ReportCommandWith(const char* text, ClientValue command) {
  if (!text) return;
  CmdParser* p = new CmdParser();
  p->SetupShowMessages(text, command);
  Launch(p);
}

void CompletePromptInput(const char* text, uint32_t promptId) {
  if (!text) return;
  CmdParser* p = new CmdParser();
  p->SetupCompletion(text, PromptValueRef(promptId), false, false);
  Launch(p);
}

void CompleteCommandLine(const char* text, bool completionContinue, bool noConsoleCommands) {
  if (!text) return;
  CmdParser* p = new CmdParser();
  p->SetupCompletion(text, NullValueRef(), completionContinue, noConsoleCommands);
  Launch(p);
}

// Looks for an exact name first and for a pattern match only if that fails. With macros "look" at
// 0 and "lookup" at 1, the word "look" takes 0 in the first pass, before the second pass could
// consider 1. Both passes run downwards, so of two equal names at 0 and 2 the one at 2 wins.
bool RunMacroByName(const char* text) {
  if (!text) return false;
  uint16_t count = ScriptCommandCount(kCvMacro);
  if (!count) return false;
  const char* end = TokenEnd(text);
  size_t length = end ? (size_t)(end - text) : 0;
  int found = -1;
  for (int i = (int)count - 1; i >= 0 && found < 0; i--) {
    const CommandAlias* m = ScriptCommandRecord(MacroValueRef((uint16_t)i));
    if (m && m->name && strlen(m->name) == length && strncmp(m->name, text, length) == 0) found = i;
  }
  for (int i = (int)count - 1; i >= 0 && found < 0; i--) {
    const CommandAlias* m = ScriptCommandRecord(MacroValueRef((uint16_t)i));
    if (m && m->name && MatchCommandPatternTail(text, m->name)) found = i;
  }
  if (found < 0) return false;
  // The text after the macro's name becomes its arguments. The line isn't added to the history
  // from here.
  RunCommandWith(NextWord(text), MacroValueRef((uint16_t)found), false, true);
  return true;
}

// ---- synchronous entry points ----

const char* CommandHelpText(const char* text) {
  // The answer is null when there is no text or the parse leaves no message. Otherwise it is a
  // copy held in gHelpText, because the parser's own message dies on return, and it lasts until
  // the next call or ResetCmdParserState.
  if (!text) return nullptr;
  CmdParser p;
  p.SetupReturnMessages(text);
  free(gHelpText);
  gHelpText = nullptr;
  if (p.message && *p.message) gHelpText = StrDup(p.message);
  return gHelpText;
}

// Appends the thing's name as the last word and parses up to it without applying it, so the tokens
// collected for that word can be examined. Returns 0 for empty text, 0xFFFF when the thing doesn't
// fit, the thing's embedded number when a server list would decide, and otherwise its index among
// the tokens. Index 0 is therefore a success.
uint32_t CmdParser::ParseLine(const char* text, ClientValue thing, bool checkType, ClientValue command) {
  if (!text || !*text) return 0;
  const char* name = ClientValueText(thing);
  if (!name || !*name) return 0xFFFF;
  std::string nameCopy = name;
  char* buffer = nullptr;
  uint16_t capacity = 0, length = 0;
  GrowBufAppend(&buffer, &capacity, &length, text);
  GrowBufAppend(&buffer, &capacity, &length, " ");
  AppendCommandWord(&buffer, &capacity, &length, nameCopy.c_str());
  Begin(buffer ? buffer : text, command);
  free(buffer);
  // With stopBeforeLastWord, ApplyWord ends the parse while the last word's tokens are still in
  // place. With keep, the parser survives that end and SendQuery sends nothing, so query tokens
  // stay in the list for the loop below.
  stopBeforeLastWord = keep = 1;
  Start();
  for (uint32_t i = 0; i < tokens.size; i++) {
    ClientValue t = tokens[i];
    if (t.type != kCvArgMask && t.type != kCvArgMaskCount) continue;
    // A kCvArgMaskCount datum carries an option in its top byte and the type bits in its low 12
    // bits. For 0x03000002 the bits are 2, which suits a kCvObj (0x1002) but not a kCvMob
    // (0x1001).
    uint32_t d = t.type == kCvArgMaskCount ? t.datum & 0xFFF : t.datum;
    if (IsNullClientValue(thing) && !(d & 0x80)) return 0xFFFF;
    // Without checkType, a mask that has no thing bits accepts the thing whatever its type.
    if (checkType || (d & kArgThingBits)) {
      bool suits;
      switch (thing.type) {
        case kCvMob: suits = d & 0x1001; break;
        case kCvObj: suits = d & 0x1002; break;
        case kCvTurf: case kCvCell: suits = d & 0x1020; break;
        case kCvArea: suits = d & 0x1100; break;
        case kCvArgMask: case kCvArgMaskCount: case kCvServerRef: case kCvText: suits = true; break;
        default: suits = false; break;
      }
      if (!suits) return 0xFFFF;
    }
    // The first query token settles the answer, as the loop returns on it either way.
    return CidToEmbeddedDotNum(thing);
  }
  // ApplyWord sorts its tokens in the same way before it indexes them with dotIndex, so a returned
  // 2 means the token that dotIndex 2 picks there.
  SortTokens(nameCopy.c_str(), tokens.data, tokens.size);
  for (uint32_t i = 0; i < tokens.size; i++)
    if (ClientRefsSamePlace(tokens[i], thing)) return i;
  return 0xFFFF;
}

uint32_t ParseVerbCommand(const char* text, ClientValue thing, bool checkType) {
  CmdParser p;
  return p.ParseLine(text, thing, checkType, NullValueRef());
}

// Collects what the empty word offers, then tries the thing as the last word of each verb or
// alias. Verbs with flag 0x40 and aliases without popupMenu are passed over, and other kinds of
// command are left out.
void ContextCommands(ClientValue thing, std::vector<ClientValue>* out) {
  InlineArray<ClientValue> offered;
  CollectCommandMatches(FindCommandPattern, "", &offered, 0);
  for (uint32_t i = 0; i < offered.size; i++) {
    ClientValue c = offered[i];
    const char* name = nullptr;
    if (c.type == kCvVerb) {
      const ClientVerb* v = c.datum < 0xFFFF ? ClientVerbTable[c.datum] : nullptr;
      if (!v || !v->name || (v->flags & 0x40)) continue;
      name = v->name;
    } else if (c.type == kCvAlias) {
      const CommandAlias* a = ScriptCommandRecord(c);
      if (!a || !a->name || !a->popupMenu) continue;
      name = a->name;
    } else {
      continue;
    }
    char* word = nullptr;
    uint16_t capacity = 0, length = 0;
    AppendCommandWord(&word, &capacity, &length, name);
    CmdParser p;
    uint32_t r = p.ParseLine(word ? word : name, thing, true, c);
    free(word);
    // An index of 0 is a fit, so the comparison must be with 0xFFFF and not with zero.
    if (r != 0xFFFF) out->push_back(c);
  }
}

// ---- completion at the mark ----

bool CompleteAtMark(CmdParser* p) {
  // Returns true when the parser should end, and false when the completion went into the line and
  // the parse can go on past the mark.
  const char* wordEnd = TokenEnd(p->cur);
  const char* result = CompleteParserArgument(p);
  std::string text = result ? result : "";
  bool have = result != nullptr;

  if (have) {
    const char* end = TokenEnd(text.c_str());
    if (end && IsBlank(*end)) {
      bool more;
      const CommandCandidate* last;
      int index = -1;
      uint32_t b = ExpectedArgBitsAll(p->candidates, &more, &last, &index);
      // A completion that ended in a blank gets the opening quote of the next argument, so "say "
      // becomes say followed by a blank and a quote. The comparison is exact: 0x84, an optional
      // 0x4, gets no quote.
      if (b == 0x4 || b == 0x800 || b == 0x8000 || b == 0x20000)
        text += '"';
      else if ((b & kArgFileKinds) && !(b & ~kArgFileKinds))
        text += '\'';
    }
  }
  // The mark stands directly behind a finished word, as after a closing quote. A blank must come
  // first or the completion would run into that word; with nothing to complete, the blank alone is
  // inserted.
  if ((!wordEnd || wordEnd == p->cur) && p->prev && p->prev < p->cur) {
    bool finished = false;
    const char* prevEnd = ScanToken(p->prev, &finished);
    if (finished && prevEnd == p->cur) {
      if (!have)
        text = " ";
      else if (text[0] != ' ')
        text = " " + text;
      have = true;
    }
  }
  if (!have) return true;
  ClientInsertCompletion(p, text.c_str());
  bool onlyFinished = !text.empty() && IsBlank(text.back());
  // The parse goes on only behind a trailing blank, when the inserted word is whole. The limit of
  // 16 splices bounds how often the line can grow.
  if (!p->completionContinue || !onlyFinished || p->splices >= 16) return true;

  // The completion goes into the line at the mark and the parse goes on past it.
  p->splices++;
  const char* oldLine = p->line;
  size_t oldLength = strlen(oldLine);
  size_t at = (size_t)(p->mark - oldLine);
  // The unfinished word from the mark to its end is replaced. With "get la", the mark at 4 and the
  // completion "lamp ", the new line is "get lamp " and the mark moves to 4 + 5 = 9.
  std::string rebuilt = std::string(oldLine, at) + text + std::string(wordEnd ? wordEnd : oldLine + oldLength);
  char* fresh = StrDup(rebuilt.c_str());
  if (!fresh) return true;
  size_t freshLength = rebuilt.size();
  auto move = [&](const char* ptr) -> const char* {
    // Pointers outside the old line, such as listed words or words from a server reply, stay as
    // they are. Those inside keep their offset, cut to the new length.
    if (!ptr || ptr < oldLine || ptr > oldLine + oldLength) return ptr;
    size_t offset = (size_t)(ptr - oldLine);
    return fresh + (offset <= freshLength ? offset : freshLength);
  };
  for (uint32_t i = 0; i < p->candidates.size; i++) {
    CommandCandidate& c = p->candidates[i];
    c.failWord = move(c.failWord);
    for (ArgNode* n = c.args; n; n = n->next) {
      const char* moved = move(n->text);
      if (moved != n->text && moved) {
        // An argument may not reach past the new end: in a line of 9 characters, one starting at
        // offset 4 keeps at most 5.
        size_t room = freshLength - (size_t)(moved - fresh);
        if ((size_t)n->textLength > room) n->textLength = (int16_t)room;
      }
      n->text = moved;
    }
  }
  for (const char*& w : p->words) w = move(w);
  p->cur = move(p->cur);
  p->prev = move(p->prev);
  p->line = fresh;
  p->mark = fresh + at + text.size();
  // The old line is compared against in each move above, so it is freed only when no pointer
  // refers to it any longer.
  free(const_cast<char*>(oldLine));
  return false;
}

// ---- the console's world commands as candidates ----

void CollectWorldCommands(bool (*match)(const char*, const char*), const char* word, InlineArray<ClientValue>* out,
                          bool skip) {
  // World commands are offered for a word that starts with a dot, in console states 3, 10 and 13;
  // states 10 and 13 leave out numbers 3 to 8.
  bool textLink = ConsoleState == 10 || ConsoleState == 13;
  if (!skip && (ConsoleState == 3 || textLink) && word && word[0] == '.') {
    for (int i = 0; i < kWorldCommandCount; i++) {
      if (textLink && i >= 3 && i <= 8) continue;
      if (match(word, kWorldCommands[i])) out->Push(kCvConsoleCommand, (uint32_t)i);
    }
  }
  // Free text is a last resort: one match already in the list keeps the line from being taken as
  // plain text. The skip argument doesn't hold this back.
  if ((textLink || freeTextWorld) && out->size == 0) out->Push(kCvFreeText, 0);
}

const char* ConsoleVerbHelp(const char* text) {
  if (!text) return nullptr;
  for (const char* general : kGeneralCommands)
    if (MatchCommandPatternTail(text, general)) return nullptr;
  if (!ConsoleInWorldState()) return nullptr;
  return CommandHelpText(text);
}

// ---- mouse and drag commands ----

namespace {

// The world's announcement (message 59) that it handles the mouse event of a world command.
bool WorldHandlesMouse(uint32_t n) {
  // Numbers 5 to 9 use one bit each of the flag word, 0x200000 shifted left by n - 5, so 9 tests
  // 0x2000000. Numbers 3 and 4 have bytes of their own.
  switch (n) {
    case 3: return ClientWorldRunFlags[0] != 0;
    case 4: return ClientWorldRunFlags[1] != 0;
    case 5: return ClientWorldFlagWord & 0x200000;
    case 6: return ClientWorldFlagWord & 0x400000;
    case 7: return ClientWorldFlagWord & 0x800000;
    case 8: return ClientWorldFlagWord & 0x1000000;
    case 9: return ClientWorldFlagWord & 0x2000000;
    default: return false;
  }
}

// Kind 8 is what world command 9 is queued as.
bool MouseOverQueued() {
  for (const QueuedCommand* q = CommandQueueHead(); q; q = q->next)
    if (q->header.kind == 8) return true;
  return false;
}

bool IsTurf(ClientValue v) { return v.type == kCvTurf || v.type == kCvCell; }

// Fills a record's argument slots one after another and links them.
class RecordArgs {
public:
  explicit RecordArgs(MouseCommandRecord* record) : record_(record) {}
  void Thing(ClientValue v) { Add(ArgNode{0, v.type, v.datum, 0, nullptr, 0, nullptr}); }
  void Number(float n) { Add(ArgNode{1, 0, 0, n, nullptr, 0, nullptr}); }
  void Absent() { Add(ArgNode{6, kCvNull, kClientNone, 0, nullptr, 0, nullptr}); }
  // Borrows the text of the parsed argument without copying it, so the record must be used while
  // the parser's line still exists.
  void Text(const ArgNode* a) { Add(ArgNode{2, 0, 0, 0, a->text, a->textLength, nullptr}); }
  void TextOrAbsent(const ArgNode* a) {
    if (a && a->kind == 2 && a->text) Text(a);
    else Absent();
  }
  // A number argument clamped to [-limit, limit]; 0 for anything else.
  void Clamped(const ArgNode* a, float limit) {
    float n = a && a->kind == 1 ? a->number : 0;
    if (!(n >= -limit)) n = -limit;   // NaN too
    if (n > limit) n = limit;
    Number(n);
  }
  // A location: a text or a turf the command names, else the object's own turf, else absent.
  void Location(const ArgNode* given, ClientValue object) {
    if (given && given->kind == 2 && given->text) return Text(given);
    if (given && given->kind == 0 && IsTurf(MakeClientValue(given->refType, given->refData)))
      return Thing(MakeClientValue(given->refType, given->refData));
    if (IsTurf(object)) return Thing(object);
    if (object.type != kCvNull) {
      ClientValue loc = ClientRefLocation(object.type, object.datum);
      if (IsTurf(loc)) return Thing(loc);
    }
    Absent();
  }
  uint16_t count() const { return count_; }

private:
  void Add(const ArgNode& node) {
    // There are 12 slots and further arguments are dropped. The links point into this record's own
    // array, so a plain copy of the record would still point into the first one.
    if (count_ == 12) return;
    record_->args[count_] = node;
    if (count_) record_->args[count_ - 1].next = &record_->args[count_];
    count_++;
  }
  MouseCommandRecord* record_;
  uint16_t count_ = 0;
};

// The command's arguments by position (none past its list).
void ArgsByPosition(const CommandCandidate& command, const ArgNode* out[12]) {
  const ArgNode* a = command.args;
  for (int i = 0; i < 12; i++) {
    out[i] = a;
    if (a) a = a->next;
  }
}

ClientValue ThingOf(const ArgNode* a) {
  return a && a->kind == 0 ? MakeClientValue(a->refType, a->refData) : NullValueRef();
}

bool NoObject(ClientValue v) { return v.type == kCvNull || v.datum == kClientNone; }

void FillHeader(MouseCommandRecord* record, uint16_t kind, uint16_t code, ClientValue source, uint16_t argc) {
  InitCommandHeader(record->header);
  record->header.kind = kind;
  record->header.verb = code;
  record->header.srcType = CidTypeToComType(source.type);
  record->header.srcData = CidToComData(source.type, source.datum);
  record->header.argc = (uint8_t)argc;
}

}  // namespace

bool BuildMouseCommand(uint16_t kind, const CommandCandidate& command, MouseCommandRecord* record) {
  const ArgNode* a[12];
  ArgsByPosition(command, a);
  ClientValue object = ThingOf(a[0]);
  // Leaving everything and letting go over nothing are events of their own.
  if (NoObject(object)) {
    // Only kinds 5 and 8 make sense without an object; other kinds build nothing.
    if (kind != 5 && kind != 8) return false;
    object = NullValueRef();
  }
  RecordArgs args(record);
  args.Location(a[1], object);
  // The object travels in the header and the location is the first argument; what follows depends
  // on both versions. With infoVersion 364 and setupVersion 363 the record has six arguments:
  // location, two numbers, an absent one, a third number and one text. With both at 365 it has
  // three: location and two texts.
  if (infoVersion <= 364) {
    if (setupVersion > 310) {
      args.Clamped(a[2], 32767);
      args.Clamped(a[3], 32767);
    }
    if (setupVersion >= 360) {
      args.Absent();
      args.Clamped(a[4], 127);
    }
  }
  if (setupVersion > 362) args.TextOrAbsent(infoVersion >= 365 ? a[2] : a[5]);
  if (infoVersion >= 365) args.TextOrAbsent(a[3]);
  FillHeader(record, kind, 0xFFFF, object, args.count());
  return true;
}

bool BuildDragCommand(uint16_t subCode, const CommandCandidate& command, MouseCommandRecord* record) {
  const ArgNode* a[12];
  ArgsByPosition(command, a);
  ClientValue first = ThingOf(a[0]);
  // The first object is required, while the second may be missing and is then sent as absent. Both
  // travel as arguments, so the header's source stays null.
  if (NoObject(first)) return false;
  ClientValue second = ThingOf(a[1]);
  RecordArgs args(record);
  args.Thing(first);
  if (NoObject(second)) {
    second = NullValueRef();
    args.Absent();
  } else {
    args.Thing(second);
  }
  args.Location(a[2], first);
  args.Location(a[3], second);
  bool old = infoVersion <= 364;
  // The older layout fills the record exactly: with infoVersion 364 and setupVersion 363 there are
  // four leading arguments, three absent ones, three numbers and two texts, 12 in all. With both
  // versions at 365 there are seven.
  if (old && setupVersion >= 360) {
    for (int i = 0; i < 3; i++) args.Absent();
    args.Clamped(a[4], 32767);
    args.Clamped(a[5], 32767);
    args.Clamped(a[6], 127);
  }
  if (setupVersion > 362) {
    args.TextOrAbsent(old ? a[7] : a[4]);
    args.TextOrAbsent(old ? a[8] : a[5]);
  }
  if (infoVersion >= 365) args.TextOrAbsent(a[6]);
  FillHeader(record, 7, subCode, NullValueRef(), args.count());
  return true;
}

// ---- running a chosen command ----

void (*ParsedCommandCapture)(const char* line, const CommandCandidate* command) = nullptr;

bool ConsoleRunCommand(const char* line, const CommandCandidate* command, bool recordHistory) {
  // While a capture is set, the command goes there instead: nothing is run and no history is
  // recorded.
  if (ParsedCommandCapture) {
    ParsedCommandCapture(line, command);
    return true;
  }
  // Recording comes before the check for a command, so a line that matched nothing is recorded
  // too.
  if (recordHistory && line) ConsoleRecordHistory(line);
  if (!command) return false;
  switch (command->command.type) {
    case kCvConsoleCommand: {
      uint32_t n = command->command.datum;
      if (n == 0) {
        HubLinkJoin(nullptr);
        if (ClientLinkIsUp()) ClientLinkRequestClose();
        return true;
      }
      if (n == 1) {
        ClientPrintf("history:\n");
        if (MWGlobalCon* c = CurrentConnection)
          for (int k = 1; k <= 20; k++) {
            // The history is a ring of 20 and the walk starts one past the newest entry, which
            // prints the oldest first. With historyNewest 5 the order is 6 to 19, then 0 to 5;
            // empty slots are skipped.
            const char* h = c->history[(c->historyNewest + k) % 20];
            if (h && *h) ClientPrintf("%s\n", h);
          }
        return true;
      }
      if (n == 2) {
        if (!HostsWorldServer() || !HostedWorldRunning()) {
          ClientPrintf("You must run a world first.\n");
          return true;
        }
        HostedListing listing = HostedListing::kPublic;
        const ArgNode* first = command->args;
        if (first && first->kind == 2 && first->text) {
          // The argument's text points into the longer line and has no terminator of its own, so
          // it is cut out by its length.
          std::string word(first->text, (size_t)(first->textLength > 0 ? first->textLength : 0));
          if (MatchCommandPatternTail(word.c_str(), "private"))
            listing = HostedListing::kPrivate;
          else if (MatchCommandPatternTail(word.c_str(), "invisible"))
            listing = HostedListing::kInvisible;
        }
        // Without a second argument the channel in use is passed on, so changing the listing keeps
        // it.
        const ArgNode* second = first ? first->next : nullptr;
        std::string channel;
        if (second && second->kind == 2 && second->text)
          channel.assign(second->text, (size_t)(second->textLength > 0 ? second->textLength : 0));
        else if (const char* current = HostedWorldChannel())
          channel = current;
        SetHostedWorldListing(listing, channel.c_str());
        return true;
      }
      if (n == 10) {
        const ArgNode* a = command->args;
        if (a && a->kind == 3 && a->text) {
          std::string path(a->text, (size_t)(a->textLength > 0 ? a->textLength : 0));
          ClientRunScript(path.c_str(), nullptr, false);
        }
        return true;
      }
      if (n == 11) {
        gWalkMode = !gWalkMode;
        return true;
      }
      if (n >= 12 && n <= 20) {
        // Moves are refused in states 10 and 13. Otherwise 12 to 19 take their direction from
        // WorldCommandDirection, and 20 sends 0.
        if (ConsoleState == 10 || ConsoleState == 13) return false;
        uint8_t dir = n == 20 ? 0 : WorldCommandDirection((int)n);
        return SubmitConsoleRecord(gWalkMode ? 1 : 0, dir, NullValueRef(), nullptr, 0, false);
      }
      if (n >= 3 && n <= 9) {
        MouseCommandRecord record;
        bool built = false;
        if (n == 7 || n == 8) {
          if (WorldHandlesMouse(n)) {
            // A newer drag replaces the one still queued.
            if (n == 8) DropLastQueuedCommand(7, 147, consoleInputMode.mode);
            built = BuildDragCommand(n == 7 ? 146 : 147, *command, &record);
          }
        } else {
          ClientValue object = ThingOf(command->args);
          bool wanted = WorldHandlesMouse(n);
          // Leaving a flagged object must be reported even if the new one has no flag, so the
          // previous object counts as well. Moving from flagged A to plain B is sent; B to plain C
          // is then sent only if the world handles the event or a mouse-over is still queued.
          if (n == 9) {
            wanted = wanted || (object.type != kCvNull && ClientRefFlagBit11(object)) ||
                     (gPreviousMouseOver.type != kCvNull && ClientRefFlagBit11(gPreviousMouseOver)) ||
                     MouseOverQueued();
            // Remembered even when nothing is sent, and only after the test above has used the old
            // value.
            gPreviousMouseOver = object;
          }
          if (wanted) built = BuildMouseCommand(n == 9 ? 8 : (uint16_t)n, *command, &record);
        }
        if (!built) return false;
        // Commands 5 and 6 are submitted with the immediate flag set, the others without it.
        bool immediate = n == 5 || n == 6;
        SubmitVerbCommand(&record.header, record.args, immediate);
        return true;
      }
      // 21-27 are general commands.
      return false;
    }
    case kCvVerb: {
      const ClientVerb* v = command->command.datum < 0xFFFF ? ClientVerbTable[command->command.datum] : nullptr;
      bool immediate = v && (v->flags & 0x200);
      ClientCommandHeader record;
      BuildVerbCommand(*command, &record);
      SubmitVerbCommand(&record, command->args, immediate);
      return true;
    }
    case kCvPrompt: {
      bool sent;
      if (command->argCount > 1) {
        BugPrintf("%hu prompt arguments!\n", (unsigned short)command->argCount);
        sent = false;
      } else if (command->argCount == 1) {
        sent = SubmitParsedPromptAnswer(command->args, command->command.datum);
      } else {
        // An answer without arguments is sent as a reference that names no object.
        ArgNode none{};
        none.kind = 0;
        none.refType = kCvAny;
        none.refData = kClientNone;
        sent = SubmitParsedPromptAnswer(&none, command->command.datum);
      }
      // The prompt goes away whether or not an answer could be sent.
      RemoveServerPrompt(command->command.datum);
      return sent;
    }
    case kCvAlias:
    case kCvMacro:
      ClientRunAlias(*command);
      return true;
    case kCvFreeText: {
      const char* text = line ? line : "";
      // A leading quote marks the line as text and isn't sent: a quote followed by hello goes out
      // as hello.
      if (*text == '"') text++;
      ClientSendTextLine(text);
      return true;
    }
    default:
      return false;
  }
}
