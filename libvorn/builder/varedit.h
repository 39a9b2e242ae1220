// Editing the variables of one map instance: the list of its built-in and user-defined vars with
// their values as source text and the limits each allows, and the map instance made from an
// edited list.
#pragma once

#include <cstdint>

struct VarEditEntry {
  char* name;          // malloc'ed
  char* value;         // malloc'ed source text, or none
  uint16_t* ids;       // an id-list entry's ids (malloc'ed), or none
  uint16_t idCount;
  bool modified;       // the instance sets it, or the user changed it
  bool readOnly;
  bool temporary;      // the var is tmp
  bool iconFile;       // the var takes an icon file (also the icon of a resource instance)
  bool soundFile;      // ... a sound file
  bool anyFile;        // ... any file
  bool quotedText;     // the value is a text
  bool number;         // the value is a number
  bool integerRange;   // the value is a number from rangeLow to rangeHigh
  int32_t rangeLow;
  int32_t rangeHigh;
  bool choice;         // the value is one of the choices
  uint16_t choiceCount;
  char** choices;      // malloc'ed source texts
  bool idList;         // the value is a list of map instances
};

struct VarEditList {
  uint16_t instanceId;
  uint16_t count;
  VarEditEntry* entries;   // malloc'ed, in the order their names were first added
};
