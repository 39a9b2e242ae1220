// Ready-made Bag items and the functions around them: StrBagItem maps a name to a pointer (name
// sets, ban lists, host settings, cookie and query parameters); u4cExBagItem maps a 32-bit id to
// a text pointer (id lists stored as comma-separated hexadecimal). Callers deal only in names,
// ids and values: the key items are built here, on the stack.
#pragma once

#include <cstdint>

#include "libvorn/utils/bag.h"

class StrBagItem : public BagItemT<StrBagItem> {
public:
  StrBagItem() = default;
  StrBagItem(const StrBagItem&) = delete;   // the name is owned
  StrBagItem& operator=(const StrBagItem&) = delete;
  ~StrBagItem() override;
  // Byte order as strcmp, case-sensitive; a none name before every string.
  int Compare(BagItem* other) override;
  // Takes a copy of other's name (none stays none; a name this slot still held is freed) and
  // other's value pointer.
  void Copy(BagItem* other) override;
  // Frees the name; name and value become none.
  void AfterRemoval() override;

  char* name = nullptr;    // the item's own malloc'ed copy
  void* value = nullptr;   // not owned by the item; the "free" functions treat it as a malloc'ed string
};

class u4cExBagItem : public BagItemT<u4cExBagItem> {
public:
  int Compare(BagItem* other) override;   // unsigned order of the ids
  void Copy(BagItem* other) override;

  uint32_t id = 0;
  char* text = nullptr;    // not owned
};

// ---- name lists: a Bag of StrBagItem ----

// Empties the bag.
void StrBagInit(Bag& bag);
// True when the name is listed; its value goes through the out pointer when that is not none.
bool StrBagGet(Bag& bag, const char* name, void** value);
bool StrBagFind(Bag& bag, const char* name);
// An existing name gets the new value pointer (the old value is not touched) and answers false;
// a new name is inserted with a copy of the name and answers true (false when insertion fails).
bool StrBagSet(Bag& bag, const char* name, void* value);
// Removes the name (the value is not touched); true when it was listed.
bool StrBagRemove(Bag& bag, const char* name);
// Frees the name's value, then removes it.
void StrBagRemoveFree(Bag& bag, const char* name);
// Frees the name's old value, then sets a malloc'ed copy of text (which must not be none).
bool StrBagSetCopy(Bag& bag, const char* name, const char* text);
// Frees every value (slot order), then empties the bag.
void StrBagFreeValuesAndClear(Bag& bag);
// As StrBagFreeValuesAndClear; the bag is left holding nothing, ready for its destructor.
void StrBagFreeAll(Bag& bag);
// Empties the bag and fills it from a comma-separated list, each piece optionally URL-decoded
// and reduced to its canonical key form; values none, repeated names once. An empty last piece
// (after a final ',') is not taken.
void StrBagParseList(const char* text, Bag& bag, bool urlDecode, bool canonical);
// Frees the values, empties the bag and fills it from name=value pairs separated by '&' or ';':
// names URL-decoded, values kept as written (malloc'ed, owned by the list); a later pair of the
// same name replaces (and frees) the earlier value; a piece without '=' has value none.
void StrBagParseParams(Bag& bag, const char* text);
// The names in slot order joined with ',' (form-encoded when asked); the pairs as a query string
// (names form-encoded, values as stored, '=' only for a value). The text lives in a buffer shared
// by the three join functions, valid until the next call of any of them.
const char* StrBagJoinNames(Bag& bag, bool formEncode);
const char* StrBagJoinParams(Bag& bag);

// ---- id lists: a Bag of u4cExBagItem ----

bool u4cExBagGet(Bag& bag, uint32_t id, char** text);
// As StrBagSet: true only when the id was inserted.
bool u4cExBagSet(Bag& bag, uint32_t id, char* text);
bool u4cExBagRemove(Bag& bag, uint32_t id);
// Adds (without emptying the bag first) the ids of a comma-separated hexadecimal list; a piece
// that is not hexadecimal reads as 0, an empty last piece adds nothing.
void u4cExBagParseList(const char* text, Bag& bag);
// The ids in slot order as eight upper-case hexadecimal digits joined with ','; shared buffer.
const char* u4cExBagJoinIds(Bag& bag);
