// The lexer's table of the built-in words as it stands after adding each word of words.def in
// order, made at compile time: loading it is a copy of the index and of the entry pointers
// instead of hashing and allocating every word at each start of a lexer.
#pragma once

#include <cstdint>

struct QZWordEntry;

// Index slots of the made table: the size the index has after its first growth.
constexpr uint32_t kQZBuiltinWordSlots = 1024;

// Writes the kQZBuiltinWordCount entries (in id order) to entries and the kQZBuiltinWordSlots
// index slots to slots. The entries are constant: they are never freed or written.
void CopyBuiltinWordTable(QZWordEntry** entries, uint32_t* slots);
