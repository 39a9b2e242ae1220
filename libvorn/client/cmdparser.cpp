// The typed-command parser: selecting the candidate commands, collecting and deciding each word's
// tokens, applying the chosen token to every candidate, server queries and their replies.
//
// The steps run in a loop (Run) rather than calling one another, so a line of many words needs no
// deep stack; a step that ends the parser (which may delete it) answers kStop and nothing after it
// touches the parser.
#include "libvorn/client/cmdparser.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientverb.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmdref.h"
#include "libvorn/client/csend.h"
#include "libvorn/client/facade_services.h"
#include "libvorn/client/keystore.h"
#include "libvorn/client/verbsource.h"
#include "libvorn/utils/cmdwords.h"
#include "libvorn/utils/debugio.h"

// Parses a line word by word against a shrinking set of candidate commands. Start picks the
// candidates, then Run drives the steps: tokens are collected for a word, DecideWord settles what
// can be settled locally or asks the server, ApplyWord gives the chosen token to the candidates,
// and AdvanceWord moves on. A candidate that fails stays in the list with state bit 0x400 and is
// passed over. A query parks the parser in PendingCmdParser until a Resume call replaces the query
// token and re-enters at DecideWord. Finish deletes a parser without keep, and the destructor
// starts the parser waiting in next.
CmdParser* PendingCmdParser = nullptr;

namespace {

enum Step { kCollect, kDecide, kApply, kAdvance, kEndOfLine, kStop };

bool IsThingToken(uint8_t t) { return t == kCvMob || t == kCvObj || t == kCvTurf || t == kCvArea; }
bool IsQueryToken(uint8_t t) { return t == kCvArgMask || t == kCvArgMaskCount; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The word at p: p up to its token end.
std::string WordAt(const char* p) {
  if (!p) return std::string();
  const char* e = TokenEnd(p);
  return std::string(p, e ? (size_t)(e - p) : 0);
}

// The number of words of a command name.
int NameWordCount(const char* name) {
  // Answers at least 1, even for a null or empty name, so Begin steps over one word or more.
  int n = 0;
  for (const char* p = name; p && *p; p = NextWord(p)) {
    while (*p && IsBlank(*p)) p++;
    if (!*p) break;
    n++;
  }
  return n ? n : 1;
}

const char* CommandName(ClientValue command) {
  switch (command.type) {
    case kCvVerb: return ClientVerbName((uint16_t)command.datum);
    case kCvAlias: case kCvMacro: {
      const CommandAlias* a = ScriptCommandRecord(command);
      return a ? a->name : nullptr;
    }
    default: return ClientValueText(command);
  }
}

void Fail(CommandCandidate* c, const char* word) {
  c->state |= 0x400;
  // The first word that failed is kept, so later failures don't move the place a report can point
  // at.
  if (!c->failWord) c->failWord = word;
}

ArgNode* AppendNode(CommandCandidate* c) {
  ArgNode* node = new (std::nothrow) ArgNode{};
  // On failure the candidate's arguments are freed and null comes back, so callers must not fill
  // in the node. A new node is zeroed and goes to the tail, because arguments match definitions by
  // position.
  if (!node) {
    ReportOutOfMemory();
    FreeCandidateArgs(*c);
    return nullptr;
  }
  ArgNode** tail = &c->args;
  while (*tail) tail = &(*tail)->next;
  *tail = node;
  c->argCount++;
  return node;
}

// Exactly one kind out of the text kinds, 0x80 aside.
bool OnlyTextKinds(uint32_t bits) {
  uint32_t b = bits & ~0x80u;
  return b && !(b & ~kArgTextKinds);
}
bool OnlyFileKinds(uint32_t bits) {
  uint32_t b = bits & ~0x80u;
  return (b & kArgFileKinds) && !(b & ~kArgFileKinds);
}

// Each kind of thing also suits bit 0x1000. Queries and texts pass here because the type bits say
// nothing about them.
bool TypeSuits(uint8_t type, uint32_t bits) {
  switch (type) {
    case kCvMob: return bits & 0x1001;
    case kCvObj: return bits & 0x1002;
    case kCvTurf: case kCvCell: return bits & 0x1020;
    case kCvArea: return bits & 0x1100;
    // A server text is the entry of a list the world offers (the answer to a query).
    case kCvArgMask: case kCvArgMaskCount: case kCvServerRef: case kCvServerText: case kCvText:
      return true;
    default: return false;
  }
}

}  // namespace

// ---- construction and line ----

CmdParser::CmdParser() = default;

CmdParser::~CmdParser() {
  // Clears the global before the memory goes, so a later server reply can't resume a deleted
  // parser.
  if (PendingCmdParser == this) PendingCmdParser = nullptr;
  // The waiter is unlinked first and started last, when this parser has released its own data. Its
  // waiting flag must be cleared before Start, which returns at once while the flag is set.
  CmdParser* waiter = next;
  next = nullptr;
  Reset();
  if (waiter) {
    bool was = waiter->waiting;
    waiter->waiting = 0;
    if (was) waiter->Start();
  }
}

// Clears the set-up flags along with the data, which is why the set-up forms set theirs after
// Begin. The next and waiting fields are left alone, so the queue isn't disturbed.
void CmdParser::Reset() {
  free(line);
  line = nullptr;
  cur = mark = prev = nullptr;
  tokens.Release();
  candidates.Clear();
  ownedWords.FreeAll();
  words.clear();
  free(message);
  message = nullptr;
  messageCapacity = messageLength = 0;
  wordIndex = wordsBeforeMark = dotIndex = 0;
  promptOptional = addToHistory = executeAtEnd = promptFrontEnd = showMessages = returnMessages = keep =
      frontEndCompletion = stopBeforeLastWord = promptAll = completionContinue = noConsoleCommands = 0;
  ended = 0;
}

void CmdParser::SetLine(const char* text) {
  // Reset frees the old line, so text must not point into it.
  Reset();
  line = strdup(text ? text : "");
  if (!line) {
    ReportOutOfMemory();
    // If the copy fails, an empty line stands in, so line isn't null in the code that follows;
    // without even that one byte the program aborts.
    line = static_cast<char*>(calloc(1, 1));
    if (!line) abort();
  }
  cur = line;
  dotIndex = (uint32_t)ParseDotIndex(cur);
}

void CmdParser::Begin(const char* text, ClientValue command) {
  SetLine(text);
  if (IsNullClientValue(command)) return;
  CommandCandidate* c = candidates.PushDefault();
  c->command = command;
  // These commands have their name in the line, and it is stepped over as a unit. For an alias
  // named "go to" and the line "go to door", cur ends on "door" and wordIndex is 1, although two
  // words were passed. Macros and prompts stay at word 0.
  if (command.type == kCvVerb || command.type == kCvConsoleCommand || command.type == kCvAlias) {
    int n = NameWordCount(CommandName(command));
    // On an empty line cur doesn't move and equals prev, which Start takes as the end of the line.
    prev = cur;
    for (int i = 0; i < n && *cur; i++) cur = NextWord(cur);
    wordIndex = 1;
    dotIndex = (uint32_t)ParseDotIndex(cur);
    c->state = (c->state & ~0xFFu) | 1;
  }
  if (command.type == kCvVerb) SetImplicitSource(c, cur);
}

ClientValue CmdParser::WordToken(const char* word) {
  // The token's datum is the position counted from 1, so 0 never names a word and TokenWord
  // subtracts one. Just the pointer is stored, so the string must live as long as the token.
  words.push_back(word);
  return MakeClientValue(kCvText, (uint32_t)words.size());
}

const char* CmdParser::TokenWord(ClientValue token) const {
  if (token.type != kCvText || token.datum == 0 || token.datum > words.size()) return nullptr;
  return words[token.datum - 1];
}

void CmdParser::Finish() {
  ended = 1;
  // After this the parser may be gone, so a step that calls it must answer kStop without reading a
  // member.
  if (!keep) delete this;
}

// ---- the loop ----

void CmdParser::Start() {
  if (waiting) return;
  ended = 0;
  int step;
  if (candidates.size) {
    // A prompt's word is collected even on an empty line, since an empty answer is possible. Other
    // commands go straight to the end when nothing is left and the mark isn't there.
    if (candidates[0].command.type == kCvPrompt) {
      CollectWordTokens();
      step = kDecide;
    } else if (cur == prev || (!*cur && cur != mark)) {
      step = kEndOfLine;
    } else {
      CollectWordTokens();
      step = kDecide;
    }
  } else {
    // The first word is used up by choosing the candidates, so the loop begins by advancing past
    // it.
    SelectCommands();
    step = kAdvance;
  }
  Run(step);
}

void CmdParser::Run(int step) {
  // Each call may end (and delete) the parser; then it answers kStop and nothing here reads it.
  CmdParser* p = this;
  while (step != kStop) {
    switch (step) {
      case kDecide: step = p->DecideWord(); break;
      case kApply: step = p->ApplyWord(); break;
      case kAdvance: step = p->AdvanceWord(); break;
      case kEndOfLine: step = p->EndOfLine(); break;
      default: step = kStop; break;
    }
  }
}

void CmdParser::SelectCommands() {
  std::string word = WordAt(cur);
  bool typing = Typing();
  CommandMatchFn match = typing ? FindCommandPattern : MatchCommandPatternTail;
  tokens.Release();
  CollectCommandMatches(match, word.c_str(), &tokens, noConsoleCommands ? 1 : 0);
  for (uint32_t i = 0; i < tokens.size; i++) {
    ClientValue command = tokens[i];
    // Unusable commands are left out while completing; a full line keeps them as candidates.
    if (typing && !CommandUsable(command)) continue;
    CommandCandidate* c = candidates.PushDefault();
    c->command = command;
    if (command.type == kCvVerb) SetImplicitSource(c, cur);
  }
}

// ---- step 3: tokens of the current word ----

void CmdParser::CollectWordTokens() {
  bool typing = Typing();
  // The candidates add to one shared token list, so a token found for one of them is later offered
  // to the others too.
  for (uint32_t i = 0; i < candidates.size; i++) CollectCandidateTokens(&candidates[i], typing);
}

void CmdParser::CollectCandidateTokens(CommandCandidate* c, bool typing) {
  if (c->state & 0x400) return;
  if (c->command.type == kCvFreeText) {
    tokens.Push(kTokWordAny, kClientNone);
    return;
  }
  std::string wordText = WordAt(cur);
  const char* word = wordText.c_str();
  bool empty = wordText.empty();
  CommandMatchFn match = typing ? FindCommandPattern : MatchCommandPatternTail;
  // A verb without bit 0x100 has no source yet, and word 1 is searched for one before any argument
  // is considered.
  if (c->command.type == kCvVerb && !(c->state & 0x100)) {
    if (wordIndex == 1) CollectVerbSources(match, word, c->command, &tokens, 0);
    return;
  }
  const CommandArgList* list = ArgListOf(c->command);
  if (!list) {
    Fail(c, cur);
    return;
  }
  // A null token leaves out the candidate's current argument: it stands only for definitions
  // before the first one that took the word.
  const uint16_t ownStart = tokens.size;
  // Starts at the first argument not yet filled and goes on through optional definitions up to the
  // first required one, since the word may belong to any of these.
  for (int i = c->argCount; i < list->count; i++) {
    const CommandArg& def = list->args[i];
    uint32_t bits = def.types;
    bool optional = bits & 0x80;
    bool last = i == list->count - 1;
    uint16_t before = tokens.size;
    bool skipKinds = false;
    if (bits & 0x8) {
      float f;
      if (ReadNumberWord(word, (int)wordText.size(), &f)) {
        uint32_t raw;
        // The number travels as its raw bits in the 32-bit datum: 1.0 is stored as 0x3F800000.
        memcpy(&raw, &f, sizeof raw);
        tokens.Push(kCvNumber, raw);
      }
    }
    if (bits & 0x40) TheKeyStore().CollectMatching(match, word, &tokens);
    if (bits & kArgFileKinds) ClientFileArgTokens(match, word, bits, &tokens, 0);
    if (bits & kArgTextKinds) {
      // An empty word at the mark is offered an opening quote. A word that already starts with one
      // is text, and the other kinds aren't tried for it.
      if (empty && typing) {
        tokens.Push(kCvQuote, '"');
      } else if (word[0] == '"') {
        tokens.Push(kCvFreeText, 0);
        skipKinds = true;
      }
    }
    if ((bits & ~0x80u) == kParseCommandText) tokens.Push(kTokCommandText, 0);
    if (!skipKinds) {
      // A definition with no type bits beyond 0x80 and no list takes any word that isn't empty.
      if (!empty && !(bits & ~0x80u) && def.option2 == 0) tokens.Push(kTokWordAny, kClientNone);
      if (word[0] != '"' && word[0] != '\'') {
        if (def.option2 == kListWorld) {
          tokens.Push(kCvArgMask, bits & kArgThingBits);
        } else if (def.option2 == kListParameter) {
          // The top byte names the parameter and the low bits its types; SendQuery splits them
          // again with a shift by 24 and a mask of 0xFFF.
          tokens.Push(kCvArgMaskCount, ((uint32_t)def.option1 << 24) | (bits & kArgThingBits));
        } else if (def.option2 == kListWords) {
          for (int w = 0; w < def.wordCount; w++) {
            const char* listed = def.words ? def.words[w] : nullptr;
            // Listed words that begin with a dot show up only once a dot has been typed.
            if (!listed || (listed[0] == '.' && word[0] != '.')) continue;
            if (match(word, listed)) {
              ClientValue t = WordToken(listed);
              tokens.Push(t.type, t.datum);
            }
          }
        } else if (bits & kArgThingOrAnyBits) {
          CollectArgThings(match, word, bits, PlaceCheck{bits, def.option1, def.option2}, &tokens);
        }
      }
    }
    // The word matched nothing here. As unquoted text or a file name it is accepted only by the
    // last definition, and only while the shared list is empty, so a match found by an earlier
    // candidate takes precedence.
    if (!empty && tokens.size == before) {
      if (tokens.size > 0 || !last) {
        if (!optional) break;
        // With an optional number followed by a key, a key's name yields a null token and then the
        // key token. DecideWord uses the first to mark the number absent, so the key lands on the
        // second definition.
        if (!last && tokens.size == ownStart) tokens.Push(kCvNull, kClientNone);
      } else if (OnlyTextKinds(bits)) {
        tokens.Push(kCvFreeText, 0);
      } else if (OnlyFileKinds(bits)) {
        ClientFileArgTokens(match, word, bits, &tokens, '\'');
      }
    }
    if (!optional) break;
  }
}

// ---- step 4: deciding ----

int CmdParser::DecideWord() {
  // Counts the dot number down over the things found locally. With dotIndex 2 and the tokens mob,
  // obj, query, n falls to 0 and the query is reached; with dotIndex 1 the walk stops at obj and
  // no query is sent.
  uint32_t n = dotIndex;
  bool typing = Typing();
  uint32_t i = 0;
  while (i < tokens.size) {
    ClientValue t = tokens[i];
    if (t.type == kCvNull) {
      // The next token moves into this position, so i isn't increased.
      tokens.RemoveAt(i);
      for (uint32_t c = 0; c < candidates.size; c++)
        if (!(candidates[c].state & 0x400)) ApplyToken(&candidates[c], t);
      continue;
    }
    if (t.type == kCvQuote) {
      i++;
      continue;
    }
    if (IsThingToken(t.type)) {
      // A completion without a dot number needs all matches, so local things don't stop the walk
      // from reaching a query.
      if (typing && dotIndex == 0) {
        i++;
        continue;
      }
      if (n == 0) break;
      // Values above 0xFFFE aren't counted down, and SendQuery doesn't write them into the word.
      if (n <= 0xFFFE) n--;
      i++;
      continue;
    }
    if (IsQueryToken(t.type)) {
      // On true the parser is parked or already deleted, so nothing may be read from it here.
      if (SendQuery(t, n)) return kStop;
      break;
    }
    break;
  }
  return kApply;
}

bool CmdParser::SendQuery(ClientValue token, uint32_t n) {
  // The owner of a kept parser reads its result as soon as Start returns and can't wait for a
  // reply.
  if (keep) return false;
  // A word before the mark is worth asking about only if the candidates disagree on it.
  if (mark && cur != mark && !CandidatesDisagree(candidates, (int)wordsBeforeMark, (int)wordIndex)) return false;
  std::string text = WordAt(cur);
  if (dotIndex && n <= 0xFFFE && n != dotIndex) {
    // The word's dot number becomes the count left over by the walk.
    size_t dot = text.rfind('.');
    if (dot != std::string::npos) {
      size_t end = dot + 1;
      while (end < text.size() && text[end] != ' ') end++;
      // If dotIndex 3 came from "lamp.3" and one local thing was counted, the server is asked for
      // "lamp.2".
      text = text.substr(0, dot + 1) + std::to_string(n) + text.substr(end);
    } else {
      size_t blank = text.find(' ');
      if (blank != std::string::npos) text = text.substr(0, blank + 1) + std::to_string(n);
    }
  }
  // A whole word is checked for one thing; a word being typed without a dot number is expanded
  // into its possible endings.
  bool full = !Typing() || dotIndex != 0;
  InlineArray<CommandCandidate> copies;
  // The token is tried on copies, so the real candidates don't gain an argument before the reply
  // comes. The first copy that gains exactly one node, of kind 5, decides which query is sent.
  copies.Assign(candidates);
  for (uint32_t i = 0; i < copies.size; i++) {
    CommandCandidate* c = &copies[i];
    if (c->state & 0x400) continue;
    uint16_t countBefore = c->argCount;
    ApplyToken(c, token);
    if ((c->state & 0x400) || c->argCount != countBefore + 1) continue;
    const ArgNode* lastNode = c->args;
    while (lastNode && lastNode->next) lastNode = lastNode->next;
    if (!lastNode || lastNode->kind != 5) continue;
    if (token.type == kCvArgMask) {
      if (full)
        ClientSendMaskCheck(token.datum, text.c_str());
      else
        ClientSendMaskExpand(token.datum, text.c_str());
    } else if (c->command.type == kCvPrompt) {
      if (full)
        ClientSendPromptCheck(text.c_str(), c->command.datum, token.datum & 0xFFF);
      else
        ClientSendPromptExpand(text.c_str(), c->command.datum, token.datum & 0xFFF);
    } else {
      uint8_t count = (uint8_t)(token.datum >> 24);
      if (full)
        ClientSendArgCheck(count, token.datum & 0xFFF, c->source, c->args, countBefore, text.c_str());
      else
        ClientSendArgExpand(count, token.datum & 0xFFF, c->source, c->args, countBefore, text.c_str());
    }
    copies.Clear();   // the copies own their argument lists
    // The parser isn't deleted here: it stays whole, tokens included, until one of the Resume
    // functions takes it up.
    PendingCmdParser = this;
    ended = 1;
    return true;
  }
  copies.Clear();
  // Nothing could carry the query: the parse ends without a message.
  Finish();
  return true;
}

// ---- step 5: applying the word ----

int CmdParser::ApplyWord() {
  std::string wordText = WordAt(cur);
  bool empty = wordText.empty();
  if (stopBeforeLastWord) {
    const char* after = NextWord(cur);
    if (!after || !*after) {
      // Ends with the last word's tokens collected but not applied, which is what ParseLine
      // examines.
      Finish();
      return kStop;
    }
  }
  bool dropped = false;
  bool immediate = false;
  ClientValue chosen = NullValueRef();
  for (uint32_t i = 0; i < tokens.size;) {
    ClientValue t = tokens[i];
    if (IsQueryToken(t.type)) {
      // Queries still in the list weren't sent. Remembering that one was dropped turns a word
      // without a match into an absent argument instead of a failure.
      tokens.RemoveAt(i);
      dropped = true;
      continue;
    }
    // These kinds stand for the word as it is written, so the first of them wins without regard to
    // the dot number.
    if (t.type == kCvNull || t.type == kCvWholeNumber || t.type == kCvFreeText || t.type == kTokFile ||
        t.type == kCvNumber || t.type == kTokWordAny || t.type == kTokCommandText) {
      chosen = t;
      immediate = true;
      break;
    }
    i++;
  }
  if (!immediate) {
    if (promptAll) {
      // With tokens to choose from, or more or fewer than one candidate, the request is reported;
      // otherwise the single candidate runs at once.
      if (tokens.size || candidates.size != 1) {
        promptFrontEnd = showMessages = 1;
        ReportCommand(this);
        return kStop;
      }
      ConsoleRunCommand(line, &candidates[0], addToHistory);
      Finish();
      return kStop;
    }
    if (!Typing()) SortTokens(wordText.c_str(), tokens.data, tokens.size);
    // With two tokens, dotIndex 1 takes the second. With dotIndex 2 an empty word gives the null
    // token, and a typed one gives the "any" value, which fails the candidates it is applied to.
    if (dotIndex < tokens.size)
      chosen = tokens[dotIndex];
    else if (empty)
      chosen = NullValueRef();
    else if (dropped)
      chosen = MakeClientValue(kTokNoMatchQuery, 0);
    else
      chosen = AnyValueRef();
  }
  if (chosen.type == kCvQuote && chosen.datum == '\'' && wordText == "'") {
    // A lone quote where a file may go: ask the front end for the file instead.
    executeAtEnd = 0;
    showMessages = promptFrontEnd = 1;
    for (uint32_t i = 0; i < candidates.size; i++)
      if (!(candidates[i].state & 0x400)) ApplyToken(&candidates[i], chosen);
    *const_cast<char*>(cur) = 0;
    if (mark && mark > cur) mark = cur;
    return kAdvance;
  }
  for (uint32_t i = 0; i < candidates.size; i++)
    if (!(candidates[i].state & 0x400)) ApplyToken(&candidates[i], chosen);
  bool tookRest = ((chosen.type == kCvFreeText || chosen.type == kTokCommandText) && cur[0] != '"') ||
                  (chosen.type == kTokFile && cur[0] != '\'');
  // Unquoted text has swallowed the rest of the line, so without a mark cur jumps to the end and
  // its words aren't parsed again as arguments. With a mark, the mark is pulled back to this word
  // instead.
  if (tookRest) {
    if (mark)
      mark = cur;
    else
      cur = line + strlen(line);
  }
  return kAdvance;
}

// ---- step 6: advancing ----

int CmdParser::AdvanceWord() {
  if (Typing()) {
    if (CompleteAtMark(this)) {
      Finish();
      return kStop;
    }
  }
  prev = cur;
  cur = NextWord(cur);
  // No next word counts as no headway, and the test for cur equal to prev then ends the line.
  if (!cur) cur = prev;
  wordIndex++;
  dotIndex = (uint32_t)ParseDotIndex(cur);
  tokens.Release();
  // An empty rest ends the line unless the mark is there; at the mark the empty word is still
  // collected so that it can be completed.
  if (cur == prev || (!*cur && cur != mark)) return kEndOfLine;
  CollectWordTokens();
  return kDecide;
}

// ---- step 2: the end of the line ----

int CmdParser::EndOfLine() {
  // Reporting takes precedence over running when both are asked for. The parser may be gone after
  // any of these calls.
  if (showMessages || returnMessages)
    ReportCommand(this);
  else if (executeAtEnd)
    ChooseAndExecute(this);
  else
    Finish();
  return kStop;
}

// ---- step 7: one token to one candidate ----

void CmdParser::ApplyToken(CommandCandidate* c, ClientValue t) {
  if (c->state & 0x400) return;
  // The low byte of state records the last word applied to this candidate.
  c->state = (c->state & ~0xFFu) | (wordIndex & 0xFF);
  if (c->command.type == kCvVerb && !(c->state & 0x100)) {
    if (wordIndex == 1 && IsThingToken(t.type)) {
      PlaceCheck check = VerbPlaceCheck((uint16_t)c->command.datum);
      bool carries = ThingCarriesVerb(t, (uint16_t)c->command.datum);
      if (carries && SourceAdmits(t, check)) {
        // The source is kept apart from the arguments, so argCount doesn't change and the next
        // word meets the first definition.
        c->source = t;
        c->state |= 0x100;
        return;
      }
    }
    if (wordIndex <= 1) {
      Fail(c, cur);
      return;
    }
  }
  if (c->command.type == kCvFreeText) return;
  const CommandArgList* list = ArgListOf(c->command);
  if (!list) {
    Fail(c, cur);
    return;
  }
  if (c->argCount >= list->count) {
    // A surplus word fails the candidate, but a null token at the end of a full list does no harm.
    if (t.type != kCvNull) Fail(c, cur);
    return;
  }
  const CommandArg& def = list->args[c->argCount];
  uint32_t bits = def.types;
  bool optional = bits & 0x80;
  const char* wordEnd = TokenEnd(cur);
  if (!wordEnd) wordEnd = cur;
  const char* lineEnd = line + strlen(line);
  bool empty = wordEnd == cur;

  if (t.type == kCvAny) {
    Fail(c, cur);
    return;
  }
  if (t.type == kTokNoMatchQuery) {
    if (ArgNode* node = AppendNode(c)) node->kind = 6;
    return;
  }
  const char* listed = nullptr;
  uint8_t asType = t.type;
  if (t.type == kCvText) {
    // The node will point at the listed word and not at what was typed: if "gr" matched "green",
    // the argument is "green" with length 5.
    listed = TokenWord(t);
    asType = kCvFreeText;
  }
  // Text.
  bool textDef = (bits & kArgTextKinds) || (!empty && !(bits & ~0x80u)) || (listed && (bits & 0x1000));
  if (textDef && (asType == kCvFreeText || asType == kTokWordAny || (t.type == kCvQuote && t.datum == '"'))) {
    ArgNode* node = AppendNode(c);
    if (!node) return;
    node->kind = 2;
    if (listed) {
      node->text = listed;
      node->textLength = (int16_t)std::min<size_t>(strlen(listed), 0x7FFF);
      return;
    }
    const char* start = cur;
    const char* end;
    // A quoted text ends with its word and loses both quotes; a lone opening quote gives length 0.
    // Unquoted, the text kinds run to the end of the line and other definitions stop at the word.
    // Lengths are cut to 0x7FFF because the field has 16 bits.
    if (*start == '"') {
      start++;
      end = wordEnd;
      if (end > start && end[-1] == '"') end--;
    } else {
      end = (bits & kArgTextKinds) ? lineEnd : wordEnd;
    }
    if (end < start) end = start;
    node->text = start;
    node->textLength = (int16_t)std::min<ptrdiff_t>(end - start, 0x7FFF);
    return;
  }
  // Number.
  if ((bits & 0x8) && (t.type == kCvWholeNumber || t.type == kCvNumber)) {
    ArgNode* node = AppendNode(c);
    if (!node) return;
    node->kind = 1;
    node->number = ClientValueNumber(t);
    return;
  }
  // File.
  if ((bits & kArgFileKinds) && (t.type == kTokFile || (t.type == kCvQuote && t.datum == '\''))) {
    ArgNode* node = AppendNode(c);
    if (!node) return;
    node->kind = 3;
    const char* start = cur;
    const char* end;
    if (*start == '\'') {
      start++;
      end = wordEnd;
      if (end - start > 1 && end[-1] == '\'') end--;
    } else {
      end = lineEnd;
    }
    if (end < start) end = start;
    node->text = start;
    node->textLength = (int16_t)std::min<ptrdiff_t>(end - start, 0x7FFF);
    return;
  }
  // Key.
  if ((bits & 0x40) && t.type == kCvKey) {
    ArgNode* node = AppendNode(c);
    if (!node) return;
    node->kind = 4;
    node->refType = kCvKey;
    node->refData = t.datum;
    return;
  }
  // Thing.
  if ((bits & kArgThingOrAnyBits) || def.option2 == kListParameter) {
    if (t.type != kCvNull && t.type != kTokCommandText && TypeSuits(t.type, bits) &&
        SourceAdmits(t, PlaceCheck{bits, def.option1, def.option2})) {
      ArgNode* node = AppendNode(c);
      if (!node) return;
      node->refType = t.type;
      node->refData = t.datum;
      // Kind 5 marks a place that the server has still to fill and keeps the typed word; SendQuery
      // looks for this kind. Kind 0 holds the thing itself.
      if (IsQueryToken(t.type)) {
        node->kind = 5;
        node->text = cur;
        node->textLength = (int16_t)std::min<ptrdiff_t>(wordEnd - cur, 0x7FFF);
      } else {
        node->kind = 0;
      }
      return;
    }
  }
  // Fallback.
  if (bits & kParseCommandText) {
    ArgNode* node = AppendNode(c);
    if (!node) return;
    node->kind = 8;
    const char* start = cur;
    int blanks = 0;
    while (start - blanks > line && IsBlank(start[-blanks - 1])) blanks++;
    // One blank is the separator and the others belong to the text. With three blanks before the
    // word, start moves back by two.
    if (blanks > 1) start -= blanks - 1;
    node->text = start;
    node->textLength = (int16_t)std::min<ptrdiff_t>(lineEnd - start, 0x7FFF);
    return;
  }
  if (optional) {
    // The absent argument takes up a node, so later arguments keep their positions.
    if (ArgNode* node = AppendNode(c)) node->kind = 6;
    return;
  }
  Fail(c, cur);
}

// ---- step 8: server replies ----

void CmdParser::ResumeWithWords(const char* const* replyWords, uint16_t count) {
  for (uint32_t i = 0; i < tokens.size; i++) {
    if (!IsQueryToken(tokens[i].type)) continue;
    // The reply's words take the query's place in their own order: for a query at 2, two words go
    // to 2 and 3. An empty reply just removes the query. A second query stays in the list for
    // DecideWord.
    tokens.RemoveAt(i);
    for (uint16_t k = 0; k < count; k++) {
      char* copy = StrDup(replyWords && replyWords[k] ? replyWords[k] : "");
      if (!copy) continue;
      ownedWords.Push(copy);
      // The list must own the copy before a token refers to it; if the push didn't take, the copy
      // is freed and the word skipped.
      if (!ownedWords.size || ownedWords[ownedWords.size - 1] != copy) {
        free(copy);
        continue;
      }
      ClientValue t = WordToken(copy);
      tokens.InsertAt(t.type, t.datum, i + k);
    }
    break;
  }
  ended = 0;
  Run(kDecide);
}

void CmdParser::ResumeWithValue(uint8_t type, uint32_t data, uint32_t position) {
  for (uint32_t i = 0; i < tokens.size; i++) {
    if (!IsQueryToken(tokens[i].type)) continue;
    uint32_t n = 0;
    // Counts the things before the query, so that dotIndex can be set to reach the answer. After
    // mob and obj n is 2, and DecideWord's countdown hits 0 exactly at the replaced token.
    for (uint32_t k = 0; k < i; k++)
      if (IsThingToken(tokens[k].type)) n++;
    tokens[i] = MakeClientValue(type, data);
    bool more;
    const CommandCandidate* last;
    int index = -1;
    if (type == kCvNull && (ExpectedArgBitsAll(candidates, &more, &last, &index) & 0x80)) {
      // A null answer to an optional argument keeps the remaining queries, and the count goes on
      // from the position given: position 1 with n 2 makes dotIndex 3.
      if (dotIndex <= 0xFFFE) dotIndex = position + n;
    } else {
      dotIndex = n;
      // Runs downwards, because RemoveAt shifts the tokens behind it.
      for (uint32_t k = tokens.size; k-- > i + 1;)
        if (IsQueryToken(tokens[k].type)) tokens.RemoveAt(k);
    }
    break;
  }
  ended = 0;
  Run(kDecide);
}

// ---- the parser's process-wide state ----

void DropPendingCmdParser() {
  CmdParser* p = PendingCmdParser;
  PendingCmdParser = nullptr;
  if (!p) return;
  CmdParser* waiter = p->next;
  // Unlinked first, since the destructor of p would otherwise start the waiter. Both are then
  // deleted without running.
  p->next = nullptr;
  delete waiter;
  delete p;
}

bool ResumePendingParserWords(const char* const* replyWords, uint16_t count) {
  CmdParser* p = PendingCmdParser;
  if (!p) return false;
  // Cleared before resuming, because the parse may send another query and park itself here again.
  // False means that no parser was waiting for the reply.
  PendingCmdParser = nullptr;
  p->ResumeWithWords(replyWords, count);
  return true;
}

bool ResumePendingParserValue(uint8_t type, uint32_t data, uint32_t position) {
  CmdParser* p = PendingCmdParser;
  if (!p) return false;
  PendingCmdParser = nullptr;
  p->ResumeWithValue(type, data, position);
  return true;
}
