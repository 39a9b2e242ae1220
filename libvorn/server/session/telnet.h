// TelnetLink: a player on a plain telnet connection. The world port accepts every connection as
// a binary link; one whose first bytes are text is switched to a telnet link on the same
// descriptor. The link logs the user in under a name made from the address, turns typed lines
// into the messages a graphical client sends (commands, answers to questions) and renders the
// server messages a text user can follow through the telnet text printer; everything else the
// server sends is dropped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libvorn/script/scriptparser.h"
#include "libvorn/server/session/slink.h"
#include "libvorn/utils/telnetprn.h"

class TelnetLink;

// Script texts (message 141) of a telnet user: their HTML is printed, aliases and macros are
// dropped (telnet has neither).
class TelnetScriptParser : public ScriptParser {
public:
  explicit TelnetScriptParser(TelnetLink* owner) : link(owner) {}
  void PrintErr(const char* text) override;
  void PrintText(const char* text) override;
  void EmitAlias(CommandAlias* alias) override;
  void EmitMacro(CommandAlias* macro) override;

  TelnetLink* link;
};

// A question the next typed line answers: an input request (message 98) or an alert (146).
struct TelnetPrompt {
  uint32_t key = 0xFFFFFFFF;
  std::string prompt;
  std::string second;
  std::string defaultAnswer;
  std::vector<std::string> choices;
  uint8_t alert = 0;
  uint32_t typeMask = 0;
  uint8_t settingKind = 0;
  uint8_t range = 0;
};

class TelnetLink : public ServerSideLink {
public:
  TelnetLink() : parser(this) {}
  explicit TelnetLink(uint16_t index) : ServerSideLink(index), parser(this) {}

  ClientSocket* New(uint16_t slot, ServerSocket* server) override;
  void Event_NetUp() override;
  bool ReadMsg() override;
  bool WriteMsg(NetMsg* msg) override;
  void PollPrompt() override;

  // Prints a formatted text to the user ("\n" as "\r\n", 0xFF doubled).
  void TelnetPrint(const char* text);
  // Runs the byte and line passes over bytes received (tests feed them directly).
  void TakeInput(const char* bytes, size_t count);

  void AppendTelnetPrompt(TelnetPrompt prompt);
  void UpdateTelnetEcho();
  void AnswerTelnetPrompt(const std::string& line);
  void HandleTelnetMatch(NetMsg* msg);
  void ShowTelnetPrompt();

  static TelnetLink& TelnetPrototype();

  std::string raw;        // bytes not yet through the byte pass
  std::string input;      // bytes through it, not yet taken as lines
  TelnetTextPrinter printer;
  TelnetScriptParser parser;
  std::vector<TelnetPrompt> questions;
  uint8_t echoOff = 0;
  uint8_t promptDue = 0;
  uint8_t subReported = 0;
  std::string terminator;

private:
  void BytePass();
  void LinePass();
  void HandTo(NetMsg* msg);
};

// The most input a telnet user may have pending without a line end.
inline constexpr size_t kTelnetLineLimit = 64 * 1024;
