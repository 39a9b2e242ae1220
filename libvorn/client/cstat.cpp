// The stat panel set and its operations.
#include "libvorn/client/cstat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/client/cappear.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/csend.h"
#include "libvorn/client/cview.h"
#include "libvorn/client/facade_services.h"
#include "libvorn/client/frontend.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/inlinearray.h"

namespace {

// These counters are shared by all sets. Out-of-range adds and deletes are each logged ten times
// at most, so a stream of bad indexes cannot flood the log.
int addStatReports = 0;
int delStatReports = 0;
// The full-panel report is made once and then stays silent until ResetStatReportCounters.
bool fullReported = false;

char* CopyOrNone(const char* text) { return text ? strdup(text) : nullptr; }

// Overwrites the line without freeing its texts. The caller must pass memory that owns nothing,
// such as a new slot or one whose pointers have moved to another line.
void EmptyLine(StatLine* line) {
  *line = StatLine{nullptr, nullptr, 0xffff, nullptr, kCvNull, kClientNone};
}

// The pointers are nulled so that a second call does no harm: Clear frees the fixed lines and then
// calls ClearStatPanelNames, which frees them again. The value and the icon stay.
void FreeLineTexts(StatLine* line) {
  free(line->label);
  free(line->description);
  free(line->valueText);
  line->label = line->description = line->valueText = nullptr;
}

// Replaces *slot with a copy of text when the two differ; true when it changed.
bool ReplaceText(char** slot, const char* text) {
  // An empty text counts as none, so a slot holding null does not change when "" comes in.
  if (text && !*text) text = nullptr;
  if ((!*slot && !text) || (*slot && text && strcmp(*slot, text) == 0)) return false;
  // The old text is freed before the new one is copied, so text must not point into *slot.
  free(*slot);
  *slot = CopyOrNone(text);
  return true;
}

bool IsThing(uint8_t type) { return type == kCvMob || type == kCvObj || type == kCvArea; }

}  // namespace

void ResetStatReportCounters() {
  addStatReports = delStatReports = 0;
  fullReported = false;
}

StatPanelSet::StatPanelSet() {
  statObject = NullValueRef();
  // The fixed lines have no default values; without this the first FreeLineTexts would free
  // indeterminate pointers.
  for (StatLine& f : fixed) EmptyLine(&f);
}

StatPanelSet::~StatPanelSet() {
  FreeLines();
  for (StatLine& f : fixed) FreeLineTexts(&f);
  ClearStatPanelNames();
  FreeCommands();
}

// Relies on lineCount matching the array, and resets both together. Callers set linesChanged
// themselves.
void StatPanelSet::FreeLines() {
  for (uint16_t i = 0; i < lineCount; i++) FreeLineTexts(&lines[i]);
  free(lines);
  lines = nullptr;
  lineCount = 0;
}

void StatPanelSet::FreeCommands() {
  // Only the two arrays are owned. The name strings are borrowed from PanelCommandTexts and must
  // not be freed here.
  free(commandNames);
  free(commandData);
  commandNames = nullptr;
  commandData = nullptr;
  commandCount = 0;
}

// The serial is left alone, so ClientClearStatPanels resets it separately. The fixed lines lose
// their texts but keep their values, and RefreshStatHeaders builds the texts again.
void StatPanelSet::Clear() {
  FreeLines();
  linesChanged = 1;
  for (StatLine& f : fixed) FreeLineTexts(&f);
  ClearStatPanelNames();
  FreeCommands();
  statObject = NullValueRef();
}

// Finds or inserts a line. Only the line at index is compared; the label is not searched for
// elsewhere. With lines A, B, C: ("B", 1) returns 1 and changes nothing, ("X", 1) gives A, X, B,
// C, and ("Y", 9) appends Y and returns 3. Callers must go on with the returned index.
uint16_t StatPanelSet::AddStat(const char* label, uint16_t index) {
  const char* want = label ? label : "";
  // This test comes before the limit check, so the lines of a full panel can still be updated.
  if (index < lineCount && strcmp(lines[index].label ? lines[index].label : "", want) == 0) return index;
  // The count stays below 0xffff, the answer that means failure.
  if (lineCount >= kMaxStatLines) {
    if (!fullReported) BugPrintf("AddStat(%hu): the panel is full (%hu lines)\n", index, lineCount);
    fullReported = true;
    return 0xffff;
  }
  // The result goes into a separate pointer because a failed realloc leaves the old array
  // allocated, and FreeLines still needs it.
  StatLine* grown = (StatLine*)realloc(lines, sizeof(StatLine) * (size_t)(lineCount + 1));
  if (!grown) {
    DebugPrintf("Out of memory!\n");
    FreeLines();
    linesChanged = 1;
    return 0xffff;
  }
  lines = grown;
  uint16_t count = (uint16_t)(lineCount + 1);
  if (index > lineCount) {
    uint16_t asked = index;
    // An index past the end becomes an append. Equal to lineCount is a normal append and is not
    // reported.
    index = lineCount;
    if (addStatReports < 10) {
      addStatReports++;
      DebugPrintf("AddStat(%hu) out of bounds (%hu)\n", asked, count);
    }
  } else if (index < lineCount) {
    // Opens a gap by moving the lines from index on: inserting at 1 among 3 lines moves 2.
    memmove(&lines[index + 1], &lines[index], sizeof(StatLine) * (size_t)(lineCount - index));
  }
  lineCount = count;
  // After the move the gap still holds the bytes of the line that was there, whose pointers now
  // belong to its new place. They are overwritten, not freed.
  EmptyLine(&lines[index]);
  lines[index].label = strdup(want);
  linesChanged = 1;
  return index;
}

void StatPanelSet::SetStatLine(const char* label, const char* valueText, uint8_t valueType, uint32_t valueData,
                               uint16_t index) {
  uint16_t at = AddStat(label, index);
  if (at == 0xffff) return;
  // Taken only after AddStat, since its realloc may move the array and leave older line pointers
  // dangling.
  StatLine* line = &lines[at];
  free(line->valueText);
  // This text is final only for type 7. UpdateStatLine keeps it for a number if it matches the
  // value, and for other types replaces it with the client's own text.
  line->valueText = CopyOrNone(valueText);
  line->valueType = valueType;
  line->valueData = valueData;
  linesChanged = 1;
  UpdateStatLine(line);
}

void StatPanelSet::DelStat(uint16_t index) {
  if (index >= lineCount) {
    if (delStatReports < 10) {
      delStatReports++;
      DebugPrintf("DelStat(%hu) out of bounds (%hu)\n", index, lineCount);
    }
    return;
  }
  // The type has to be read before the memmove puts the next line in this place.
  if (lines[index].valueType == kCvList) panelListChanged = 1;
  FreeLineTexts(&lines[index]);
  memmove(&lines[index], &lines[index + 1], sizeof(StatLine) * (size_t)(lineCount - index - 1));
  lineCount--;
  linesChanged = 1;
}

// Derives the texts and the icon from the line's value again. linesChanged is set only when
// something differs, so refreshing an unchanged line does not cause a redraw by itself.
void StatPanelSet::UpdateStatLine(StatLine* line) {
  bool changed = false;
  ClientValue v = MakeClientValue(line->valueType, line->valueData);
  if (line->valueType == 7 || line->valueType == kCvNumber) {
    if (line->valueType == kCvNumber) {
      float number;
      // valueData carries the bits of a float, so they are copied, not converted as an integer.
      memcpy(&number, &line->valueData, sizeof number);
      bool keep = false;
      if (line->valueText && *line->valueText) {
        char* end = nullptr;
        double read = strtod(line->valueText, &end);
        // The text that came with the number is kept if all of it parses and it rounds to the same
        // float. For 1.5, "1.50" stays, while "1.5x" or an empty text becomes "1.5".
        keep = end && !*end && (float)read == number;
      }
      if (!keep) {
        // Six significant digits with sign, point and exponent, as in "-1.23457e-38", take 13
        // bytes with the NUL, so 16 are enough.
        char text[16];
        snprintf(text, sizeof text, "%.6g", (double)number);
        changed |= ReplaceText(&line->valueText, text);
        if (!line->valueText) line->valueText = strdup("");
      }
    }
    changed |= ReplaceText(&line->description, nullptr);
    if (line->icon != 0xffff) {
      line->icon = 0xffff;
      changed = true;
    }
  } else {
    changed |= ReplaceText(&line->valueText, ClientValueText(v));
    const ClientAppearance* a = nullptr;
    // Only mobs, objs and areas have an appearance to look up. For other types a stays null, which
    // clears the description and, with the flag below set, the icon.
    if (IsThing(line->valueType)) {
      uint32_t shown = ClientShownAppearance(line->valueType, line->valueData);
      a = ClientAppearanceOrFallback(shown, kClientNone);
    }
    changed |= ReplaceText(&line->description, a ? a->description : nullptr);
    // While this flag is clear the line keeps whatever icon it had.
    if (effectiveFlags & 0x02) {
      uint32_t icon = a ? a->icon : 0xffff;
      if (icon != line->icon) {
        line->icon = icon;
        changed = true;
      }
    }
  }
  if (changed) linesChanged = 1;
}

void StatPanelSet::MarkStatIconChanged(uint32_t icon) {
  // Looks at the panel's lines only, not the fixed ones, and compares the icon each line stored
  // when it was last updated.
  for (uint16_t i = 0; i < lineCount; i++)
    if (lines[i].icon == icon) linesChanged = 1;
}

void StatPanelSet::ClearStatPanelNames() {
  // Done before the early return, so the fixed lines lose their texts even when there are no
  // panels.
  for (StatLine& f : fixed) FreeLineTexts(&f);
  if (!panelNames && !panelCount) return;
  panelListChanged = 1;
  for (uint16_t i = 0; i < panelCount; i++) free(panelNames[i]);
  free(panelNames);
  panelNames = nullptr;
  panelCount = 0;
  // With panelCount at 0 too, this selects the command panel. Code that replaces the names must
  // save the selection first, as ClientMsgStatPanel does.
  currentPanel = 0;
}

// count is the total for the whole list, not the number of names in this call. A different count
// drops all names and starts an empty list; with the same count one name is replaced in place. For
// three new panels the first call allocates and the others fill in.
void StatPanelSet::SetStatPanelName(const char* name, uint16_t index, uint16_t count) {
  if (count != panelCount) {
    ClearStatPanelNames();
    // Zeroed entries let the names be freed or looked up before all have arrived. At least one
    // entry is requested because calloc of 0 may return null, which here would look like a
    // failure.
    panelNames = (char**)calloc(count ? count : 1, sizeof(char*));
    if (!panelNames) {
      ReportOutOfMemory();
      return;
    }
    panelCount = count;
  }
  if (index >= panelCount) return;
  free(panelNames[index]);
  panelNames[index] = strdup(name ? name : "");
  panelListChanged = 1;
}

uint16_t StatPanelSet::SelectStatPanelByName(const char* name) const {
  // No name stands for the command panel, matching CurrentStatPanelName, which returns null there.
  // An unknown name falls back to panel 0, and among duplicates the lowest index wins.
  if (!name) return panelCount;
  for (uint16_t i = 0; i < panelCount; i++)
    if (panelNames[i] && strcmp(panelNames[i], name) == 0) return i;
  return 0;
}

const char* StatPanelSet::CurrentStatPanelName() const {
  return currentPanel < panelCount && panelNames ? panelNames[currentPanel] : nullptr;
}

void StatPanelSet::SelectStatPanelFromServer(uint16_t index) {
  // The old lines go even if the same panel is selected again. The caller must therefore select
  // the panel before adding its lines.
  FreeLines();
  // An index past the panels selects the command panel.
  currentPanel = index > panelCount ? panelCount : index;
  linesChanged = 1;
  panelListChanged = 1;
}

void StatPanelSet::SetCurStatPanel(uint16_t index) {
  if (!ConsoleInWorldState()) return;
  // Between BeginStatUpdate and EndStatUpdate the message handler is filling the lines, which a
  // selection would free.
  if (updating) {
    DebugPrintf("SetCurStatPanel() called during stat update.\n");
    return;
  }
  if (index > panelCount) index = panelCount;
  FreeLines();
  linesChanged = 1;
  currentPanel = index;
  const char* name = CurrentStatPanelName();
  // ClientSendStatPanel adds one before writing, and the set then steps its own serial the same
  // way, so both end on the serial sent. With 4 here, 5 is sent and kept; with 255, it is 1.
  // BeginStatUpdate depends on this to recognize the answer.
  ClientSetStatPanelSerial(serial);
  ClientSendStatPanel(index, name ? name : "verbs");
  serial = (uint8_t)(serial == 255 ? 1 : serial + 1);
  if (index == panelCount) {
    commandsEnabled = 1;
    panelCommandsChanged = 1;
    RefreshPanelCommands();
  } else {
    statsEnabled = 1;
  }
}

void StatPanelSet::SetStatObject(ClientValue v) {
  statObject = v;
  statObjectSet = 1;
}

void StatPanelSet::SetLineValue(StatLine* line, ClientValue v) {
  line->valueType = v.type;
  line->valueData = v.datum;
}

void StatPanelSet::RefreshStatHeaders() {
  // Slots 0 and 2 follow the stat object and the player's mob. Slot 1 keeps the value from
  // SetSecondStatValue, and only its texts and icon are refreshed.
  SetLineValue(&fixed[0], statObject);
  SetLineValue(&fixed[2], PlayerMobValue());
  for (StatLine& f : fixed) UpdateStatLine(&f);
}

void StatPanelSet::RefreshStatLines() {
  RefreshStatHeaders();
  for (uint16_t i = 0; i < lineCount; i++) UpdateStatLine(&lines[i]);
  if (linesChanged) FrontEndStatPanelsChanged();
}

// The usage sweep calls this through MarkStatValues. A thing shown only in a stat line would
// otherwise count as unused and could be deleted.
void StatPanelSet::MarkValues(ClientMarkFn mark) const {
  mark(statObject.type, statObject.datum);
  for (const StatLine& f : fixed) mark(f.valueType, f.valueData);
  for (uint16_t i = 0; i < lineCount; i++) mark(lines[i].valueType, lines[i].valueData);
}

void StatPanelSet::RefreshPanelCommands() {
  // While disabled, the old command list stays as it is. EnablePanelCommands catches up when it is
  // switched on.
  if (!commandsEnabled) return;
  InlineArray<const char*> names, categories;
  // With commandsInPanels at 0 both lists stay empty, and the code below then removes the commands
  // held so far.
  if (commandsInPanels) PanelCommandTexts(&names, &categories);
  uint16_t count = (uint16_t)names.size;
  bool same = count == commandCount;
  // Names are compared by address, not by text, so an equal name at a new address causes a
  // rebuild. The count is compared first, which keeps the index inside the old arrays.
  for (uint16_t i = 0; same && i < count; i++) same = commandNames[i] == names.data[i] && commandData[i] == i;
  if (same) return;
  FreeCommands();
  if (count) {
    commandNames = (const char**)malloc(sizeof(const char*) * count);
    commandData = (uint32_t*)malloc(sizeof(uint32_t) * count);
    if (!commandNames || !commandData) {
      ReportOutOfMemory();
      // Releases whichever array was allocated. commandCount is set only after both are filled, so
      // it never promises entries that do not exist.
      FreeCommands();
    } else {
      for (uint16_t i = 0; i < count; i++) {
        commandNames[i] = names.data[i];
        commandData[i] = i;
      }
      commandCount = count;
    }
  }
  panelCommandsChanged = 1;
  FrontEndStatPanelsChanged();
}

void StatPanelSet::SetStatAliasFlag(uint32_t value) {
  if (value == aliasFlag) return;
  aliasFlag = value;
  panelListChanged = 1;
  RefreshPanelCommands();
}

void StatPanelSet::SetCommandsInPanels(uint8_t value) {
  if (value == commandsInPanels) return;
  commandsInPanels = value;
  panelListChanged = 1;
  RefreshPanelCommands();
}

void StatPanelSet::EnablePanelCommands(uint8_t value) {
  uint8_t was = commandsEnabled;
  commandsEnabled = value;
  if (!was && value) RefreshPanelCommands();
}

void StatPanelSet::EnableStatPanels(uint8_t value) {
  uint8_t was = statsEnabled;
  statsEnabled = value;
  // Only the step from off to on marks everything changed; setting a nonzero value again does
  // nothing more.
  if (!was && value) {
    panelListChanged = 1;
    linesChanged = 1;
    FrontEndStatPanelsChanged();
  }
}

void StatPanelSet::InvalidatePanelCommands() {
  panelListChanged = 1;
  linesChanged = 1;
  // Emptied first so that the comparison in RefreshPanelCommands cannot find the old list still
  // valid. If there are no commands to list, that call returns without telling the front end.
  FreeCommands();
  RefreshPanelCommands();
}

int StatPanelSet::BeginStatUpdate(uint8_t updateSerial) {
  // With serial 5, an update marked 4 answers an older selection and is refused, and one marked 5
  // is accepted. If either side is 0 there is nothing to compare and the update goes ahead.
  if (updateSerial && serial && updateSerial != serial) return 0;
  // An update without a serial restarts the count, so the next selection sends 2.
  if (!updateSerial) serial = 1;
  updating = 1;
  return 1;
}

void SetCurStatCid(ClientValue v) {
  switch (v.type) {
    case kCvNull: return;
    case kCvTurf:
    case kCvCell: break;
    case kCvMob:
    case kCvObj:
    case kCvArea:
      // 0xffff stands for no thing, so nothing is asked for. Turfs and cells are sent without this
      // check.
      if (v.datum == 0xffff) return;
      break;
    default: DebugPrintf("Unexpected type (%hu) in SetCurStatCid()\n", (unsigned short)v.type); return;
  }
  ClientSendStatObject(v.type, v.datum);
}

// ---- the engine's calls on the client's set ----

void RefreshStatLines() {
  if (CurrentStatPanels) CurrentStatPanels->RefreshStatLines();
}
void RefreshPanelCommands() {
  if (CurrentStatPanels) CurrentStatPanels->RefreshPanelCommands();
}
void ClientClearStatPanels() {
  if (!CurrentStatPanels) return;
  CurrentStatPanels->Clear();
  CurrentStatPanels->ResetSerial();
}
ClientValue StatObject() { return CurrentStatPanels ? CurrentStatPanels->statObject : NullValueRef(); }
ClientValue SecondStatValue() {
  if (!CurrentStatPanels) return NullValueRef();
  const StatLine& f = CurrentStatPanels->fixed[1];
  return MakeClientValue(f.valueType, f.valueData);
}
void MarkStatValues(ClientMarkFn mark) {
  if (CurrentStatPanels) CurrentStatPanels->MarkValues(mark);
}
ClientValue PlayerMobValue() {
  return ClientPlayerMob == kClientNone ? NullValueRef() : ClientValueRef(ClientPlayerMob);
}
void StatPanelsShowPlayer() {
  if (CurrentStatPanels) CurrentStatPanels->SetStatObject(PlayerMobValue());
}
StatPanelSet* RefreshedStatPanels() {
  if (CurrentStatPanels) CurrentStatPanels->RefreshStatHeaders();
  return CurrentStatPanels;
}

// ---- message 106: the stat panels ----

void ClientMsgStatPanel(NetMsg* msg) {
  StatPanelSet* set = CurrentStatPanels;
  if (!set) return;
  uint32_t cur = 0;
  uint8_t flags = 0, updateSerial = 0;
  msg->GetByte(flags, cur);
  // Servers up to version 292 send no serial byte. updateSerial then stays 0, which
  // BeginStatUpdate accepts.
  if (ClientServerVersion > 292) msg->GetByte(updateSerial, cur);
  if (flags & 0x01) {
    ClientValue v = ClientReadServerValue(*msg, cur, nullptr);
    set->Clear();
    set->SetStatObject(v);
  }
  if (flags & 0x02) {
    const char* current = set->CurrentStatPanelName();
    // A copy is needed because replacing the names below frees the string that current points to.
    std::string remembered = current ? current : "";
    bool hadName = current != nullptr;
    uint16_t n = 0;
    msg->GetShort(n, cur);
    // With no names the loop never calls SetStatPanelName, so the old list has to be dropped here.
    if (n == 0) set->ClearStatPanelNames();
    for (uint16_t i = 0; i < n; i++) {
      char* name = nullptr;
      msg->GetStringCopy(name, cur);
      if (msg->error) {
        free(name);
        set->EndStatUpdate();
        return;
      }
      StripFmtCodes(name);
      set->SetStatPanelName(name, i, n);
      free(name);
    }
    // The selection follows the name, not the position: a panel that moved from 2 to 0 stays
    // selected. If the command panel was selected it stays so, whatever the new count.
    set->currentPanel = set->SelectStatPanelByName(hadName ? remembered.c_str() : nullptr);
  }
  // A refused update has still applied the clearing and the panel names above; only the selection,
  // the second value and the lines are skipped.
  if (!set->BeginStatUpdate(updateSerial)) return;
  if (flags & 0x04) {
    uint16_t panel = 0;
    msg->GetShort(panel, cur);
    set->SelectStatPanelFromServer(panel);
  }
  if (flags & 0x08) set->SetSecondStatValue(ClientReadServerValue(*msg, cur, nullptr));
  uint16_t count = 0;
  msg->GetShort(count, cur);
  for (uint16_t i = 0; i < count && !msg->error; i++) {
    char* label = nullptr;
    msg->GetStringCopy(label, cur);
    StripFmtCodes(label);
    const char* text = nullptr;
    ClientValue v = ClientReadServerValue(*msg, cur, &text);
    std::string valueText = text ? text : "";
    uint16_t line = 0;
    msg->GetShort(line, cur);
    // A record cut short is not applied. Lines stored before the error stay in the set.
    if (!msg->error) set->SetStatLine(label, text ? valueText.c_str() : nullptr, v.type, v.datum, line);
    free(label);
  }
  if (msg->error) {
    set->EndStatUpdate();
    return;
  }
  msg->GetShort(count, cur);
  for (uint16_t i = 0; i < count && !msg->error; i++) {
    uint16_t line = 0;
    // Removals come after the additions, and each index refers to the list as the previous removal
    // left it: 2 followed by 2 removes the lines that were at 2 and 3.
    if (msg->GetShort(line, cur)) set->DelStat(line);
  }
  if (msg->error) {
    set->EndStatUpdate();
    return;
  }
  FrontEndStatPanelsChanged();
  set->EndStatUpdate();
}
