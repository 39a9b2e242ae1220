// English words for world texts: pronouns by gender, articles by whether a name is proper or
// common, plural and ordinal suffixes. The world language's text printer and the client's text
// output call these when they expand the text macros of stored text.
#pragma once

#include <cstdint>

// Gender codes (the low byte of the argument). Any other code reads as neuter, so a bad value
// from world data picks a harmless word instead of reaching past the table.
enum : int { kGenderNeuter = 0, kGenderMale = 1, kGenderFemale = 2, kGenderPlural = 3 };

// Constant pronoun texts of the gender; never null, never freed by the caller.
const char* PronounHe(int gender);
const char* PronounHeCap(int gender);
const char* PronounHim(int gender);
const char* PronounHis(int gender);
const char* PronounHisCap(int gender);
const char* PronounHers(int gender);
const char* PronounHersCap(int gender);
const char* PronounHimself(int gender);

// A name is common (takes an article) when it begins with a lower-case ASCII letter or with the
// improper mark 0xFF 22; anything else, and null, is proper.
// "The "/"the " for a common name, "" otherwise. Constant texts.
const char* DefiniteArticle(const char* name);
const char* DefiniteArticleLower(const char* name);

// For a common name: "some " for the plural gender, "an " before a vowel letter, else "a ";
// "" for a proper or null name. The Cap form gives "Some ", "An ", "A ". Constant texts.
const char* IndefiniteArticle(const char* name, int gender);
const char* IndefiniteArticleCap(const char* name, int gender);

// "" for exactly one, "s" otherwise. Constant texts.
const char* PluralSuffix(int n);
const char* PluralSuffix(float n);

// n with its ordinal suffix ("1st", "12th", "-1th"), or "umpteenth" for the largest int.
// The text lies in one process-wide buffer that the next call overwrites.
const char* OrdinalText(int n);

// Number of equal leading bytes (case matters); 0 when either text is null or empty. Saturates
// at 65535 rather than wrapping.
uint16_t CommonPrefixLength(const char* a, const char* b);
