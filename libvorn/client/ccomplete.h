// Completion of the word being typed among candidate names (commands, the texts of the values an
// argument may take, the files of a directory), the help texts of verb arguments, and the tokens
// a file argument offers. Results live in process-wide buffers until the next completion.
#pragma once

#include <cstdint>

#include "libvorn/client/clientvalue.h"
#include "libvorn/client/client_services.h"
#include "libvorn/utils/inlinearray.h"

// FrontEndCompletionCount (client_services.h): while non-zero, candidate lists go to the front end
// (CompletionChoices_CIO) and no text is returned.

// The completion text for word among names (reordered in place: duplicates ignoring case removed,
// sorted byte-wise; *count updated), or null. dotIndex is the ".N" the word ends with (0 none).
const char* CompleteWord(const char* word, const char** names, uint32_t* count, int dotIndex);
const char* ClientParseCommandLength(const char* word, const char** names, uint32_t* count);
// Completion of one argument word among the values it may take (their texts), free input (types
// 6, 7, 18, 27 and 29) or a file (type 8, the datum a mask of allowed kinds).
// CompleteArgument (client_services.h) takes the dot index given.
const char* CompleteArgumentWord(const char* word, const ClientValue* list, uint16_t count);
// Among the names the word matches at some word start ('.' names only for a '.' word).
const char* CompleteFromNames(const char* word, const char* const* names, uint32_t count);
// As CompleteFromNames, then the first name that matches the completion to its end, if any.
const char* CompleteToName(const char* word, const char* const* names, uint32_t count);

// Appends the description of one argument (type bits, list kind) to a growable buffer; with a
// label cursor, the next label of the definition's label list stands for it.
// (VerbArgTypeText, client_services.h.) The tokens a file, icon or sound argument offers for the
// typed word: ClientFileArgTokens, client_services.h.
class CmdParser;
// CompleteArgument with the parser's current word (up to its end), its tokens and dot index; the
// listed words (type 22) offered by their texts. With the parser's front-end-completion flag the
// counter is raised during the call, so the front end gets the candidates and none comes back.
const char* CompleteParserArgument(CmdParser* parser);
// Hands a completion to the front end's input line at the parser's mark; nothing for a null text.
void ClientInsertCompletion(const CmdParser* parser, const char* text);

// Frees the completion buffers (the engine's cleanup and tests).
void ClientFreeCompletionBuffers();
