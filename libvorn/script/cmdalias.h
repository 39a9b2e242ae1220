// Command aliases and macros of script files, and the typed-argument description that the command
// input of the client and the server shares. A CommandAlias is produced by the script parser
// (scriptparser.h) and handed to its subclass, which keeps or destroys it.
#pragma once

#include <cstdint>

#include "libvorn/builder/parsetypes.h"

// One accepted argument of a typed command.
struct CommandArg {
  CommandArg() { Clear(); }
  // Every field zero; the words are forgotten, not freed (the list that owns them frees them).
  void Clear();

  uint32_t types;    // CommandParseType bits
  uint8_t option1;   // the command input's range byte
  uint8_t option2;   // the command input's list-kind byte
  char** words;      // owned texts (malloc'ed) in a malloc'ed array, or none
  int wordCount;
};

// The arguments of one typed command: a count and a malloc'ed array of entries.
struct CommandArgList {
  void Init();                       // no entries
  void Free();                       // frees every entry's words (last first) and the array
  // Free, then n zeroed entries. On a failed allocation the count is 0 (ReportOutOfMemory).
  void Resize(int n);
  // Copies entry i field by field into out; the word array is shared, not copied. False (out
  // cleared) for an index outside the list.
  bool GetArg(int i, CommandArg* out) const;

  int count;
  CommandArg* args;
};

// The client's names for the list's set-up and teardown.
inline void ArgListInit(CommandArgList* list) { list->Init(); }
inline void ArgListFree(CommandArgList* list) { list->Free(); }

// One argument as the script declares it.
struct CommandArgDef {
  char* name;       // owned
  uint32_t types;   // CommandParseType bits
  uint8_t option;   // 0; the script syntax never sets it
};

// One alias or macro. Every text is malloc'ed and owned; the destructor frees them all.
class CommandAlias {
public:
  CommandAlias();
  ~CommandAlias();
  CommandAlias(const CommandAlias&) = delete;
  CommandAlias& operator=(const CommandAlias&) = delete;

  // A new zeroed argument appended to argDefs; null when memory is short.
  CommandArgDef* AddArgDef();

  char* name;
  char* desc;
  char* category;
  char* command;         // the compiled template of `return` (see ScriptParser::ExpandAlias)
  char* commandSource;   // the text operand of `return` before compilation
  uint8_t hidden;        // 0 unless set
  uint8_t popupMenu;     // 1 unless set
  CommandArgDef** argDefs;
  uint16_t argCount;
  int ownerTag;          // -1; the client stores its own number here
  CommandArgList args;   // built from argDefs when the definition is finished
};
