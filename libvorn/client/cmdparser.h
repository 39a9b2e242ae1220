// The typed-command parser: one typed line read word by word against every command its first word
// can mean, each later word's interpretations pooled, one chosen by the word's dot index and given
// to every candidate still alive. At the end of the line it executes the command meant, reports
// what is missing or wrong, or completes the word being typed. A word only the server can settle
// sends a query and the parse waits for the reply; typed lines that come meanwhile wait behind it.
//
// Entry points and the options each sets (every other option is 0):
//
//   entry point            line / given command     options
//   RunCommandLine         text / none              executeAtEnd, addToHistory, promptOptional,
//                                                   noConsoleCommands (as given)
//   RunCommandWith         text / the command       executeAtEnd, addToHistory, promptOptional
//   ReportCommandLine      text / none              showMessages, promptFrontEnd
//   ReportCommandWith      text / the command       showMessages, promptFrontEnd
//   CompletePromptInput    text / prompt (23, id)   mark at the first unfinished word,
//                                                   frontEndCompletion
//   CompleteCommandLine    text / none              mark, frontEndCompletion, completionContinue,
//                                                   noConsoleCommands (as given)
//   RunMacroByName         rest / macro (26, n)     as RunCommandWith, promptOptional set
//   CommandHelpText        text / none              returnMessages, keep (local)
//   ParseLine              text + thing / given     stopBeforeLastWord, keep (local)
//   prompt-all (choice)    "" / the prompt          mark at the start, promptAll, executeAtEnd,
//                                                   addToHistory (copied)
//
// Heap parsers delete themselves at their end unless keep is set; a local parser (keep) never
// sends a server query.
#pragma once

#include <cstdint>
#include <vector>

#include "libvorn/client/ccommand.h"
#include "libvorn/client/clientvalue.h"
#include "libvorn/client/parserrecord.h"
#include "libvorn/utils/inlinearray.h"

class CmdParser {
public:
  CmdParser();
  virtual ~CmdParser();
  CmdParser(const CmdParser&) = delete;
  CmdParser& operator=(const CmdParser&) = delete;

  // Frees the line, the tokens, the candidates with their arguments, the owned words and the
  // message; every pointer, counter and option back to 0.
  void Reset();
  // Reset, then a copy of text as the line with the cursor at its start.
  void SetLine(const char* text);
  // SetLine, then one candidate for command unless it is null; a verb's, console command's or
  // alias's name is the first word and is consumed at once.
  void Begin(const char* text, ClientValue command);
  // Runs the parse; nothing while waiting.
  void Start();

  // A world or parameter query's answers: a list of names, or one resolved value.
  void ResumeWithWords(const char* const* words, uint16_t count);
  void ResumeWithValue(uint8_t type, uint32_t data, uint32_t position);

  // Set-up forms for a front end that keeps its own parser (see the table above). The first
  // answers the message after the run.
  const char* SetupReturnMessages(const char* text);
  void SetupShowMessages(const char* text, ClientValue command);
  void SetupExecute(const char* text, bool addToHistory, bool promptOptional, bool noConsoleCommands);
  void SetupPromptAll(ClientValue command, bool addToHistory);
  void SetupCompletion(const char* text, ClientValue command, bool completionContinue, bool noConsoleCommands);

  // Which argument of the typed text would take the thing: its embedded reference for a world or
  // parameter argument, else the dot index that selects it; 0 for an empty text, 0xFFFF when none.
  uint32_t ParseLine(const char* text, ClientValue thing, bool checkType, ClientValue command);

  // The text of a type-22 token (a listed word or a word of a server reply), or none.
  const char* TokenWord(ClientValue token) const;

  // ---- state (read by the choice and completion steps and by tests) ----
  char* line = nullptr;
  const char* cur = nullptr;
  const char* mark = nullptr;
  const char* prev = nullptr;
  uint32_t wordIndex = 0;
  uint32_t wordsBeforeMark = 0;
  uint32_t dotIndex = 0;
  InlineArray<ClientValue> tokens;
  InlineArray<CommandCandidate> candidates;
  InlineArray<char*> ownedWords;        // words of server replies, owned
  std::vector<const char*> words;       // type-22 token data - 1 indexes this table

  uint8_t promptOptional = 0, addToHistory = 0, executeAtEnd = 0, promptFrontEnd = 0, showMessages = 0,
          returnMessages = 0, keep = 0, frontEndCompletion = 0, stopBeforeLastWord = 0, promptAll = 0,
          completionContinue = 0, noConsoleCommands = 0;

  char* message = nullptr;
  uint16_t messageCapacity = 0, messageLength = 0;

  CmdParser* next = nullptr;            // waits until this one is destroyed
  uint8_t waiting = 0;

  // ---- steps (public for the choice and completion code) ----
  // Collects the tokens of the current word for every candidate.
  void CollectWordTokens();
  // Applies token to one candidate (its next argument, or its failure).
  void ApplyToken(CommandCandidate* candidate, ClientValue token);
  // End of the parse: deleted unless keep.
  void Finish();
  // Registers a word for a type-22 token and answers the token.
  ClientValue WordToken(const char* word);
  bool Typing() const { return mark && cur == mark; }
  // Set when the parse ended (finished, or waiting for a server reply).
  uint8_t ended = 0;
  // Completion splices made into the line (bounded).
  uint8_t splices = 0;

private:
  // Each step answers the next; kStop once the parser may be gone.
  int DecideWord();
  int ApplyWord();
  int AdvanceWord();
  int EndOfLine();
  void Run(int step);
  void CollectCandidateTokens(CommandCandidate* candidate, bool typing);
  void SelectCommands();
  // True when the parse stopped here (a query was sent, or nothing could carry it).
  bool SendQuery(ClientValue token, uint32_t n);
};

// The one parser that waits for a server reply (none when none).
extern CmdParser* PendingCmdParser;
// Drops the waiting parser and the one behind it without running them (link closed, world reset).
void DropPendingCmdParser();
// The parser state back to its start: pending parsers dropped, the help text freed.
void ResetCmdParserState();
// Hands a query reply to the waiting parser; false when none waits.
bool ResumePendingParserWords(const char* const* words, uint16_t count);
bool ResumePendingParserValue(uint8_t type, uint32_t data, uint32_t position);

// ---- entry points ----
void RunCommandLine(const char* text, bool addToHistory, int promptOptional, int noConsoleCommands);
void RunCommandWith(const char* text, ClientValue command, bool addToHistory, bool promptOptional);
void ReportCommandLine(const char* text);
void ReportCommandWith(const char* text, ClientValue command);
void CompletePromptInput(const char* text, uint32_t promptId);
void CompleteCommandLine(const char* text, bool completionContinue, bool noConsoleCommands);
bool RunMacroByName(const char* text);
// The messages of a parse of text (usage lines), kept until the next call; none when empty.
const char* CommandHelpText(const char* text);
uint32_t ParseVerbCommand(const char* text, ClientValue thing, bool checkType);
// The commands that apply to a thing.
void ContextCommands(ClientValue thing, std::vector<ClientValue>* out);

// ---- choice and reports ----
void ChooseAndExecute(CmdParser* parser);
void ReportCommand(CmdParser* parser);
// Appends one usage line of candidate; notAccessible is the report-wide position.
void UsageLine(CmdParser* parser, CommandCandidate* candidate, int16_t* notAccessible);
// The completion step at the mark; true when the completion is done.
bool CompleteAtMark(CmdParser* parser);

// A console mouse or drag command as it goes to the world: the header and its arguments, linked
// in order (at most 12).
struct MouseCommandRecord {
  ClientCommandHeader header;
  ArgNode args[12];
};
// The record of a mouse command of kind 3-6 or 8 (.click, .dblclick, .mouse up, .mouse down,
// .mouse over) from the command's arguments, laid out for the world's versions; false when there
// is no object (a .mouse up or .mouse over without one still goes, naming none).
bool BuildMouseCommand(uint16_t kind, const CommandCandidate& command, MouseCommandRecord* record);
// The record of a drop (sub-code 146) or a drag (147); false without a first object.
bool BuildDragCommand(uint16_t subCode, const CommandCandidate& command, MouseCommandRecord* record);

// Runs a command the parser chose (a null candidate: an empty line).
bool ConsoleRunCommand(const char* line, const CommandCandidate* command, bool recordHistory);
// For tests: when set, receives each chosen command instead of running it.
extern void (*ParsedCommandCapture)(const char* line, const CommandCandidate* command);
