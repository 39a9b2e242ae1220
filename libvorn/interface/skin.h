// An interface skin (.qzf): macro groups, menus and windows, each a named group of elements,
// read from and written to the skin's text form and written as an XML document. A client front
// end loads a skin here and works with its elements (skinelem.h); the compiler only scans skin
// files for the resource files they name (skinscan.h).
#pragma once

#include <cstdint>
#include <cstdio>

#include "libvorn/interface/skinelem.h"
#include "libvorn/interface/skinparam.h"

class StringEditor;

// A named group of elements; owns them.
struct SkinGroup {
  SkinGroup() = default;
  ~SkinGroup();
  SkinGroup(const SkinGroup&) = delete;
  SkinGroup& operator=(const SkinGroup&) = delete;

  SkinParamValue name;       // the word after "macro", "menu" or "window"
  IElem** elems = nullptr;
  int count = 0;
};

class Skin {
public:
  Skin() = default;
  ~Skin() { Clear(); }
  Skin(const Skin&) = delete;
  Skin& operator=(const Skin&) = delete;

  // Deletes every group and element; crc stays.
  void Clear();
  // Reads the whole file from its start (up to a NUL byte) and parses it. False, with the skin
  // left as it was, when the file cannot be read.
  bool Load(FILE* file);
  // Replaces the skin's content with the groups of the text and stores the text's crc. Every
  // text gives a skin: records that fit nowhere are ignored.
  void Parse(const char* text);

  // The text form: macro groups, then menus, then windows, every group followed by an empty
  // line and menus and windows preceded by one.
  void WriteText(FILE* file);
  static void WriteMacroText(SkinGroup* group, FILE* file);
  static void WriteMenuText(SkinGroup* group, FILE* file);
  static void WriteWindowText(SkinGroup* group, FILE* file);

  // The XML document, with only the values that differ from the defaults.
  void WriteXml(StringEditor& out);
  static void WriteXmlMacros(SkinGroup* group, StringEditor& out, const char* indent);
  static void WriteXmlMenu(SkinGroup* group, StringEditor& out, const char* indent);
  static void WriteXmlWindow(SkinGroup* group, StringEditor& out, const char* indent);

  // The builders of one group from the records of its block.
  static void ParseWindow(SkinGroup* group, SkinParam* records, int count);
  static void ParseMenu(SkinGroup* group, SkinParam* records, int count);
  static void ParseMacros(SkinGroup* group, SkinParam* records, int count);

  // Each array is exactly as long as its count; none for a count of 0.
  SkinGroup** macros = nullptr;
  int macroCount = 0;
  SkinGroup** menus = nullptr;
  int menuCount = 0;
  SkinGroup** windows = nullptr;
  int windowCount = 0;
  uint32_t crc = 0;   // of the text last parsed, carriage returns skipped; 0 until then
};

// The whole file from its start, ended at the bytes read or an earlier NUL; a malloc'ed text
// the caller frees, null when the file cannot be read.
char* ReadSkinFileText(FILE* file);
