// The client's plain-text links: a telnet link (TelnetClient) and an IRC link (IrcClient). Both
// are the client's one link like the world link and reuse its class, but what the console sends
// as a typed line (message 58) goes out as raw bytes and what arrives becomes output text with
// HTML-like markup. The telnet link answers option negotiation and turns ANSI colour escapes into
// markup; the IRC link registers (NICK, USER), tracks the joined channels, answers PING, offers
// "MSG " for talking to its channels and turns the bold and underline codes into markup. Telnet
// triggers let a connection script react to texts such as a password request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libvorn/client/clink.h"

typedef void (*TelnetTriggerFn)(const char* pattern, uint32_t data);

// One text trigger; destroying a record frees its pattern and the rest of the chain behind it.
struct TelnetTrigger {
  TelnetTrigger(const char* text, uint32_t value, TelnetTriggerFn fn, TelnetTrigger* rest);
  ~TelnetTrigger();
  TelnetTrigger(const TelnetTrigger&) = delete;
  TelnetTrigger& operator=(const TelnetTrigger&) = delete;
  char* pattern;
  uint32_t data;
  TelnetTriggerFn callback;
  TelnetTrigger* next;
};

// The converter state of a text link's output: what a chunk left unfinished (an option sequence,
// an escape sequence or a tag) and the effects still open. One per link, so nothing of one link
// reaches the next.
struct TelnetTextState {
  std::string pendingSequence;   // the start of an option sequence cut off by a chunk's end
  std::string pendingEscape;     // the rest of an escape sequence or a tag cut off likewise
  uint8_t effects[3] = {0, 0, 0};   // 'c', 'u', 'b', innermost last
  uint8_t effectCount = 0;
  uint8_t inSubnegotiation = 0;  // skipping option data up to IAC SE
  void Reset();
};

class TelnetClient : public ClientNet {
public:
  TelnetClient();
  ~TelnetClient() override;

  void HandleMsg(NetMsg* msg) override;
  void Event_NetUp() override;
  void Event_NetDown() override;
  bool ReadMsg() override;
  // Message 58: its bytes go out raw, every 0xFF doubled (a typed 0xFF is no command); 0 closes
  // the link; any other message is not sent.
  bool WriteMsg(NetMsg* msg) override;

  // Writes bytes as they are (negotiation replies, the IRC lines).
  bool WriteRaw(const void* bytes, uint32_t count);

  TelnetTrigger* triggers;
  uint8_t goAheadSuppressed;
  TelnetTextState text;
};

class IrcClient : public TelnetClient {
public:
  IrcClient();
  ~IrcClient() override;

  void HandleMsg(NetMsg* msg) override;
  void Event_NetUp() override;
  // Message 58 (a typed line ending in CR LF): "MSG " talks to the joined channels, the first
  // "NICK " takes the nick and brings the USER line along, "USER " counts as sent.
  bool WriteMsg(NetMsg* msg) override;

  // One server line without its line end.
  void HandleLine(const std::string& line);
  // The USER line (without CR LF).
  std::string UserLine() const;
  // Sends a line with CR LF through this link's own typed-line road.
  void SendLine(const std::string& line);

  std::string partialLine;
  std::string serverName;
  std::string nick;
  std::vector<std::string> channels;
  std::string channelPrefix;      // "PRIVMSG #a,#b :", empty with no channel
  uint8_t nickSent, userSent, joined, firstJoinSeen, registered;
};

// Writes IAC, command, option on the current link when it is a telnet link.
void TelnetSendOption(uint8_t command, uint8_t option);
void TelnetSendOption(TelnetClient* link, uint8_t command, uint8_t option);
void TelnetAddTrigger(TelnetClient* link, const char* pattern, uint32_t data, TelnetTriggerFn callback);
void ClientAddTrigger(const char* pattern, uint32_t data, TelnetTriggerFn callback);
void TelnetRemoveTrigger(TelnetClient* link, const char* pattern);
void ClientRemoveTrigger(const char* pattern);
// Converts and shows a received text and fires the first trigger whose pattern it contains.
void TelnetShowText(TelnetClient* link, const char* text);
// The ANSI-to-markup conversion of one chunk (with the link's pending text in front), without
// "<CONTINUED>"; what must wait for the next chunk stays in state.
std::string TelnetConvertAnsi(TelnetTextState* state, const char* text);

// The channel list of the current IRC link.
void IrcJoined(IrcClient* link, const char* channel);
void IrcParted(IrcClient* link, const char* channel);
void IrcRebuildPrefix(IrcClient* link);
// One line's bold (2) and underline (31) codes as markup, the line's other bytes HTML-escaped.
std::string IrcConvertCodes(const std::string& text);

// The longest tag text kept for the next chunk; a longer one is shown with "&lt;".
inline constexpr size_t kTelnetPendingTagLimit = 4096;
// The longest incoming IRC line kept while its end has not come; a longer one is handled as is.
inline constexpr size_t kIrcLineLimit = 8192;
