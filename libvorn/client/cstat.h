// The stat panels of the world: the panel tabs, the lines of the selected panel, three fixed lines
// (the stat object's, a second value's and the player's mob's) and the command panel's commands.
// The server fills them (message 106); the client keeps the lines' texts, descriptions and icons
// up to date, tells the front end of changes and reports the player's panel choice back.
#pragma once

#include <cstdint>

#include "libvorn/client/clientvalue.h"

typedef void (*ClientMarkFn)(uint8_t type, uint32_t id);

struct StatLine {
  char* label;          // owned
  char* description;    // owned or none
  uint32_t icon;        // 0xffff none
  char* valueText;      // owned or none
  uint8_t valueType;
  uint32_t valueData;
};

class StatPanelSet {
public:
  StatPanelSet();
  virtual ~StatPanelSet();
  StatPanelSet(const StatPanelSet&) = delete;
  StatPanelSet& operator=(const StatPanelSet&) = delete;

  void Clear();                       // ClearStatPanels
  void ResetSerial() { serial = 0; }

  // The line's index, or 0xffff when the lines cannot grow (or the panel is full).
  uint16_t AddStat(const char* label, uint16_t index);
  void SetStatLine(const char* label, const char* valueText, uint8_t valueType, uint32_t valueData, uint16_t index);
  void DelStat(uint16_t index);
  void UpdateStatLine(StatLine* line);
  void MarkStatIconChanged(uint32_t icon);

  void SetStatPanelName(const char* name, uint16_t index, uint16_t count);
  void ClearStatPanelNames();
  uint16_t SelectStatPanelByName(const char* name) const;
  const char* CurrentStatPanelName() const;
  void SelectStatPanelFromServer(uint16_t index);
  void SetCurStatPanel(uint16_t index);

  void SetStatObject(ClientValue v);
  void SetSecondStatValue(ClientValue v) { SetLineValue(&fixed[1], v); }
  void RefreshStatHeaders();
  void RefreshStatLines();
  void MarkValues(ClientMarkFn mark) const;

  void RefreshPanelCommands();
  void SetStatAliasFlag(uint32_t value);
  void SetCommandsInPanels(uint8_t value);
  void EnablePanelCommands(uint8_t value);
  void EnableStatPanels(uint8_t value);
  void InvalidatePanelCommands();

  // 0 for an answer to an older selection; else the update starts and 1.
  int BeginStatUpdate(uint8_t updateSerial);
  void EndStatUpdate() { updating = 0; }

  StatLine* lines = nullptr;
  uint16_t lineCount = 0;
  uint8_t linesChanged = 0;
  char** panelNames = nullptr;
  uint16_t panelCount = 0;
  uint16_t currentPanel = 0;          // panelCount: the command panel ("verbs")
  uint8_t panelListChanged = 0;
  const char** commandNames = nullptr;
  uint32_t* commandData = nullptr;
  uint16_t commandCount = 0;
  uint32_t aliasFlag = 0;
  uint8_t commandsInPanels = 0;
  uint8_t panelCommandsChanged = 0;
  ClientValue statObject;
  uint8_t statObjectSet = 0;
  StatLine fixed[3];                  // the stat object's, the second value's, the player's mob's
  uint8_t updating = 0;
  uint8_t statsEnabled = 1;
  uint8_t commandsEnabled = 1;
  uint8_t serial = 0;

private:
  void FreeLines();
  void FreeCommands();
  static void SetLineValue(StatLine* line, ClientValue v);
};

// The most lines one panel holds.
inline constexpr uint16_t kMaxStatLines = 65534;

// Equal when both the type and the data are equal.
inline bool ClientValueEquals(ClientValue a, ClientValue b) { return a.type == b.type && a.datum == b.datum; }
inline bool ClientValueDiffers(ClientValue a, ClientValue b) { return !ClientValueEquals(a, b); }

// Asks the server for the stat panel of a thing (client message 106).
void SetCurStatCid(ClientValue v);
// Tests only: the out-of-bounds report counters start again.
void ResetStatReportCounters();
