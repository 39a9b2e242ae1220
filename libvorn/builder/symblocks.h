// Two small readers that run the compiler's lexer over something other than source code: the
// blocks of the public-symbol file (".sym", which pins the ids of public types and procs across
// builds) and path texts such as "/atom/movable", turned into path ids. The back end calls both.
#pragma once

#include <cstdint>

struct ObjTreeNode;

// Opens the symbol file as a held input of the global lexer, switches it to map mode and reads
// the first token. False (nothing read, lexer unchanged) when the file cannot be opened, which is
// no error. Until EndSymbolFile the file's lines carry no indentation structure.
bool BeginSymbolFile(const char* path);
// Reads one block "{ path id ... }" at the current token and hands each entry whose path names
// a node to SymbolBlockSink (AddSym) with its id. Errors are reported and reading goes on, except
// at a missing "}", which ends the block.
void ReadSymbolBlock();
// Ends map mode, restores the lexer's block state and pops the inputs down to and including the
// file opened by BeginSymbolFile with this same path pointer.
void EndSymbolFile(const char* path);

// Where ReadSymbolBlock registers entries; AddSym unless a test redirects it.
extern void (*SymbolBlockSink)(ObjTreeNode* node, uint16_t id);

// The path id of the path written in text (interned when new), read with the source parser's
// path reader. The current token, the lexer's mode, inputs and block state are as before, so it
// may be called in the middle of a parse. 0 for a null text.
uint16_t ParsePathText(const char* text);
