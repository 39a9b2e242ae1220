/*
 * Turns the flat record list of a skin's text into owned groups of elements, and writes those
 * groups back as text or XML. Parse clears the skin, stores the crc, has ParseParamList split the
 * text, then cuts the records into blocks at the macro, menu and window headers. A block goes to
 * the builder of its kind, which cuts it again at the "elem" headers and hands an element the
 * records up to the next one. The writers walk the three group arrays and leave the elements to
 * write themselves. Records live only during Parse, while groups live until Clear.
 */
#include "libvorn/interface/skin.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/utils/rscid.h"
#include "libvorn/utils/streditor.h"

namespace {

// The first three values index perWord in Parse, so they must stay 0 to 2 with kNoWord after them.
enum GroupWord { kMacroWord, kMenuWord, kWindowWord, kNoWord };

// The match is case-sensitive. An "elem" header gives kNoWord, which keeps it inside the block of
// the group before it.
GroupWord HeaderWord(const SkinParam& record) {
  if (record.name.kind != kSkinHeader || !record.name.text) return kNoWord;
  if (strcmp(record.name.text, "macro") == 0) return kMacroWord;
  if (strcmp(record.name.text, "menu") == 0) return kMenuWord;
  if (strcmp(record.name.text, "window") == 0) return kWindowWord;
  return kNoWord;
}

bool IsElemStart(const SkinParam& record) {
  return record.name.kind == kSkinHeader && record.name.text && strcmp(record.name.text, "elem") == 0;
}

// Takes pointer and count by reference and resets both, so a second Clear finds nothing to delete
// and Parse can append from index 0 again.
void FreeGroups(SkinGroup**& groups, int& count) {
  for (int i = 0; i < count; ++i) delete groups[i];
  delete[] groups;
  groups = nullptr;
  count = 0;
}

// Calls make(start record, records after it, their count) for each element start of a block;
// records before the first start belong to no element.
template <class Make>
void ForEachElement(SkinParam* records, int count, Make make) {
  // The starts are collected first because an element's end is known only from the next start.
  // With 7 records and starts at 0 and 3, make gets records 1 to 2 (n = 2), then records 4 to 6 (n
  // = 3). Two adjacent starts give n = 0.
  std::vector<int> starts;
  for (int i = 0; i < count; ++i)
    if (IsElemStart(records[i])) starts.push_back(i);
  for (size_t s = 0; s < starts.size(); ++s) {
    int first = starts[s] + 1;
    int end = s + 1 < starts.size() ? starts[s + 1] : count;
    make(records[starts[s]], records + first, end - first);
  }
}

// The array is allocated at the first append and never grows, so room must be at least the number
// of appends to this group. Later calls ignore room.
void AppendElem(SkinGroup* group, IElem* elem, int room) {
  if (!group->elems) group->elems = new IElem*[room];
  group->elems[group->count++] = elem;
}

// An upper bound for the group's elements: ParseWindow may skip some starts, which leaves unused
// slots past the group's count.
int CountElemStarts(SkinParam* records, int count) {
  int n = 0;
  for (int i = 0; i < count; ++i) n += IsElemStart(records[i]);
  return n;
}

void WriteGroupText(const char* word, SkinGroup* group, FILE* file) {
  // A group without a name still gets its header line, the word followed by a space.
  fprintf(file, "%s %s\n", word, group->name.Empty() ? "" : group->name.ToText());
  for (int i = 0; i < group->count; ++i) group->elems[i]->WriteText(file);
}

void WriteGroupXml(const char* tag, SkinGroup* group, StringEditor& out, const char* indent) {
  // The id line and the items sit one tab deeper than the group's own tag.
  std::string child = std::string(indent) + "\t";
  out.Append(indent);
  out.Format("<%s>\n", tag);
  out.Append(child.c_str());
  out.Append("<id>");
  SkinXmlEscaped(out, group->name.text);
  out.Append("</id>\n");
  for (int i = 0; i < group->count; ++i) group->elems[i]->WriteXmlItem(out, child.c_str());
  out.Append(indent);
  out.Format("</%s>\n", tag);
}

}  // namespace

SkinGroup::~SkinGroup() {
  // A group that got no element has count 0 and a null array, for which both steps do nothing.
  for (int i = 0; i < count; ++i) delete elems[i];
  delete[] elems;
}

void Skin::Clear() {
  FreeGroups(macros, macroCount);
  FreeGroups(menus, menuCount);
  FreeGroups(windows, windowCount);
}

char* ReadSkinFileText(FILE* file) {
  if (!file || fseek(file, 0, SEEK_END) != 0) return nullptr;
  long size = ftell(file);
  // The upper limit keeps size + 1 and the later text length within a 32-bit int.
  if (size < 0 || size >= INT32_MAX || fseek(file, 0, SEEK_SET) != 0) return nullptr;
  char* text = static_cast<char*>(malloc(static_cast<size_t>(size) + 1));
  if (!text) return nullptr;
  size_t got = fread(text, 1, static_cast<size_t>(size), file);
  // The terminator goes after the bytes really read, so a short read exposes no uninitialized
  // memory.
  text[got] = '\0';
  return text;
}

bool Skin::Load(FILE* file) {
  // Reading comes before Parse, because Parse clears the old content first.
  char* text = ReadSkinFileText(file);
  if (!text) return false;
  Parse(text);
  // The text is gone after this, so groups and elements must not point into it.
  free(text);
  return true;
}

void Skin::Parse(const char* text) {
  Clear();
  if (!text) text = "";
  size_t length = strlen(text);
  // The length is clamped because the crc function takes an int.
  crc = ResourceCrcText(kEmptyResourceId, text, length > INT32_MAX ? INT32_MAX : static_cast<int>(length));

  SkinParam* records = nullptr;
  int count = 0;
  ParseParamList(text, &records, &count);

  // First pass: note where the groups start and count them per kind, so that the arrays can be
  // allocated at their exact length.
  std::vector<int> headers;
  int perWord[3] = {0, 0, 0};
  for (int i = 0; i < count; ++i) {
    GroupWord word = HeaderWord(records[i]);
    if (word == kNoWord) continue;
    headers.push_back(i);
    ++perWord[word];
  }
  if (perWord[kMacroWord]) macros = new SkinGroup*[perWord[kMacroWord]];
  if (perWord[kMenuWord]) menus = new SkinGroup*[perWord[kMenuWord]];
  if (perWord[kWindowWord]) windows = new SkinGroup*[perWord[kWindowWord]];

  // Second pass: a block runs from after its header to the next header or the end. With 9 records
  // and headers at 0 and 5, the blocks are records 1 to 4 and 6 to 8. Records before the first
  // header are in no block.
  for (size_t h = 0; h < headers.size(); ++h) {
    int at = headers[h];
    int first = at + 1;
    int end = h + 1 < headers.size() ? headers[h + 1] : count;
    SkinGroup* group = new SkinGroup;
    group->name.SetText(records[at].value.text);
    switch (HeaderWord(records[at])) {
      case kMacroWord:
        macros[macroCount++] = group;
        ParseMacros(group, records + first, end - first);
        break;
      case kMenuWord:
        menus[menuCount++] = group;
        ParseMenu(group, records + first, end - first);
        break;
      // Only window headers get here, since headers holds no kNoWord record.
      default:
        windows[windowCount++] = group;
        ParseWindow(group, records + first, end - first);
        break;
    }
  }
  FreeParamList(records, count);
}

// The type must be known before the element can be made, as it selects the class. An element with
// no type, or one for which CreateSkinElem returns null, is dropped with its records.
void Skin::ParseWindow(SkinGroup* group, SkinParam* records, int count) {
  int room = CountElemStarts(records, count);
  ForEachElement(records, count, [&](SkinParam& start, SkinParam* own, int n) {
    const char* typeName = nullptr;
    // The loop does not stop at a match, so the last "type" record wins.
    for (int i = 0; i < n; ++i)
      if (own[i].name.kind != kSkinHeader && own[i].name.text && strcmp(own[i].name.text, "type") == 0)
        typeName = own[i].value.Text();
    if (!typeName) return;
    IWindowElem* elem = CreateSkinElem(SkinElemTypeByName(typeName), start.value.text);
    if (!elem) return;
    elem->SetParams(own, n);
    AppendElem(group, elem, room);
  });
}

// Menu elements are of one class, so no type is looked up and no start is skipped.
void Skin::ParseMenu(SkinGroup* group, SkinParam* records, int count) {
  int room = CountElemStarts(records, count);
  ForEachElement(records, count, [&](SkinParam& start, SkinParam* own, int n) {
    IMenuElem* elem = new IMenuElem(start.value.text);
    elem->SetParams(own, n);
    AppendElem(group, elem, room);
  });
}

void Skin::ParseMacros(SkinGroup* group, SkinParam* records, int count) {
  int room = CountElemStarts(records, count);
  ForEachElement(records, count, [&](SkinParam& start, SkinParam* own, int n) {
    IMacroElem* elem = new IMacroElem(start.value.text);
    elem->SetParams(own, n);
    AppendElem(group, elem, room);
  });
}

// Order is kept within a kind but not between kinds: a menu that stood before a macro group in the
// source comes out after it. Between the last macro group and the first menu there are two empty
// lines, one ending the group and one opening the menus.
void Skin::WriteText(FILE* file) {
  for (int i = 0; i < macroCount; ++i) {
    WriteMacroText(macros[i], file);
    fputs("\n", file);
  }
  if (menuCount) fputs("\n", file);
  for (int i = 0; i < menuCount; ++i) {
    WriteMenuText(menus[i], file);
    fputs("\n", file);
  }
  if (windowCount) fputs("\n", file);
  for (int i = 0; i < windowCount; ++i) {
    WriteWindowText(windows[i], file);
    fputs("\n", file);
  }
}

void Skin::WriteMacroText(SkinGroup* group, FILE* file) { WriteGroupText("macro", group, file); }

void Skin::WriteMenuText(SkinGroup* group, FILE* file) { WriteGroupText("menu", group, file); }

void Skin::WriteWindowText(SkinGroup* group, FILE* file) { WriteGroupText("window", group, file); }

void Skin::WriteXml(StringEditor& out) {
  out.Append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qorva-skin>\n");
  for (int i = 0; i < macroCount; ++i) WriteXmlMacros(macros[i], out, "\t");
  for (int i = 0; i < menuCount; ++i) WriteXmlMenu(menus[i], out, "\t");
  for (int i = 0; i < windowCount; ++i) WriteXmlWindow(windows[i], out, "\t");
  out.Append("</qorva-skin>\n");
}

void Skin::WriteXmlMacros(SkinGroup* group, StringEditor& out, const char* indent) {
  WriteGroupXml("qorva-macro", group, out, indent);
}

void Skin::WriteXmlMenu(SkinGroup* group, StringEditor& out, const char* indent) {
  WriteGroupXml("qorva-menu", group, out, indent);
}

void Skin::WriteXmlWindow(SkinGroup* group, StringEditor& out, const char* indent) {
  WriteGroupXml("qorva-window", group, out, indent);
}
