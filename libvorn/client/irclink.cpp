/*
 * Turns an IRC server's byte stream into world text, and the console's command text into IRC
 * lines. Received bytes are cut into lines by HandleMsg and passed to HandleLine, which answers
 * pings, follows the nick, the registration and the joined channels, and shows the other lines as
 * escaped markup. Sent text goes through WriteMsg, which completes the login after NICK and
 * addresses MSG text to the joined channels. IrcPromptPrefix reads the same login and channel
 * flags to offer the user's next step, so a flag has to change before the prompt is refreshed.
 */
#include "libvorn/client/textlink.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "libvorn/client/clientstate.h"
#include "libvorn/client/console.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/frontend.h"
#include "libvorn/client/keystore.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/streditor.h"

namespace {

// The host field of the USER line.
constexpr const char* kUserHostWord = "localhost";
// A server that keeps joining us to channels does not grow the prefix without end.
constexpr size_t kMaxChannels = 64;

bool StartsWith(const std::string& s, const char* prefix, bool anyCase) {
  size_t n = strlen(prefix);
  if (s.size() < n) return false;
  return anyCase ? strncasecmp(s.c_str(), prefix, n) == 0 : strncmp(s.c_str(), prefix, n) == 0;
}

// The first blank-separated word of text from at, and where the text after it (blanks skipped)
// begins.
std::string FirstWord(const std::string& text, size_t* rest) {
  // The position handed back is an index into text: "  JOIN  #a" gives "JOIN" and 8. With no
  // further word it is text.size(), which substr still accepts and turns into an empty string.
  size_t at = text.find_first_not_of(' ');
  if (at == std::string::npos) {
    *rest = text.size();
    return "";
  }
  size_t end = text.find(' ', at);
  if (end == std::string::npos) end = text.size();
  std::string word = text.substr(at, end - at);
  size_t next = text.find_first_not_of(' ', end);
  *rest = next == std::string::npos ? text.size() : next;
  return word;
}

// A leading colon marks the last IRC parameter, the one that may contain blanks; just that one
// colon is removed.
std::string NoColon(const std::string& s) { return !s.empty() && s[0] == ':' ? s.substr(1) : s; }

std::string Escaped(const std::string& s) {
  StringEditor e;
  e.AppendXmlEscaped(s.c_str());
  return e.length ? std::string(e.Terminate()) : std::string();
}

// Six digits at most keep atoi in range. "001" gives 1, while "000" is refused because 0 counts as
// no number.
bool IsNumeric(const std::string& word, int* number) {
  if (word.empty() || word.size() > 6) return false;
  for (char c : word)
    if (c < '0' || c > '9') return false;
  *number = atoi(word.c_str());
  return *number != 0;
}

void Show(const std::string& text) { FrontEndShowWorldText(text.c_str(), ""); }

// first and second go into the markup as they are, so callers escape them beforehand; text is
// escaped here through IrcConvertCodes.
void ShowSpan(const std::string& first, const std::string& second, const std::string& text) {
  std::string line = "<SPAN CLASS='system irc'>" + first;
  if (!first.empty() && !second.empty()) line += " ";
  line += second;
  line += "</SPAN> ";
  line += IrcConvertCodes(text);
  Show(line);
}

// Open effects form a stack, so that tags nest properly. With b and then u open, toggling b writes
// "</U></B>", and u is not opened again.
void ToggleEffect(TelnetTextState* st, uint8_t kind, std::string* out) {
  for (uint8_t i = 0; i < st->effectCount; ++i) {
    if (st->effects[i] != kind) continue;
    // Open: closed with everything inside it.
    while (st->effectCount > i) {
      uint8_t k = st->effects[--st->effectCount];
      *out += k == 'u' ? "</U>" : "</B>";
    }
    return;
  }
  if (st->effectCount >= 3) {
    BugPrintf("Too many effects!\n");
    return;
  }
  st->effects[st->effectCount++] = kind;
  *out += kind == 'u' ? "<U>" : "<B>";
}

}  // namespace

std::string IrcConvertCodes(const std::string& text) {
  TelnetTextState st;
  std::string out;
  std::string run;
  // Plain text is escaped before a tag is added after it, so the server's own "<" shows as text
  // while the tags made here remain markup.
  auto flush = [&] {
    out += Escaped(run);
    run.clear();
  };
  for (char c : text) {
    // Code 2 toggles bold and code 31 underline; effects still open at the end of the text are
    // closed there.
    if (c == 2 || c == 31) {
      flush();
      ToggleEffect(&st, c == 2 ? 'b' : 'u', &out);
    } else if (c != 0) {
      run += c;
    }
  }
  flush();
  while (st.effectCount) out += st.effects[--st.effectCount] == 'u' ? "</U>" : "</B>";
  return out;
}

// ---- IrcClient ----

IrcClient::IrcClient() : nickSent(0), userSent(0), joined(0), firstJoinSeen(0), registered(0) {}

IrcClient::~IrcClient() = default;

// A half line left from an earlier connection must not be joined to the first bytes of the new
// one.
void IrcClient::Event_NetUp() {
  text.Reset();
  partialLine.clear();
  ClientNet::Event_NetUp();
}

// The line has no line end; WriteMsg adds it. Without a current key both name fields are empty.
std::string IrcClient::UserLine() const {
  UserKeyStore& keys = TheKeyStore();
  const char* key = keys.KeyName(keys.currentKey);
  std::string name = key ? key : "";
  return "USER " + name + " " + kUserHostWord + " " + serverName + " :" + name;
}

void IrcClient::SendLine(const std::string& line) {
  NetMsg msg(kMsgCommandText);
  msg.PutBytes(line.data(), (uint32_t)line.size());
  msg.PutBytes("\r\n", 2);
  WriteMsg(&msg);
}

bool IrcClient::WriteMsg(NetMsg* msg) {
  if (msg->type != kMsgCommandText) return TelnetClient::WriteMsg(msg);
  std::string line((const char*)msg->body, msg->length);
  if (StartsWith(line, "MSG ", true)) {
    if (channelPrefix.empty()) {
      ClientPrintf("You must join a channel first!\n");
      // The text is dropped, but the answer tells whether the link is open, so a missing channel
      // does not look like a broken link.
      return state == kSockOpen;
    }
    // With the prefix "PRIVMSG #a,#b :" the text "MSG hi" becomes "PRIVMSG #a,#b :hi".
    line = channelPrefix + line.substr(4);
  } else if (StartsWith(line, "NICK ", false) && !nickSent) {
    nickSent = 1;
    // Once registered, the nick changes only when the server confirms it, in HandleLine.
    if (!registered) {
      size_t end = line.find_first_of(" \r\n", 5);
      nick = line.substr(5, end == std::string::npos ? std::string::npos : end - 5);
    }
    if (!userSent) {
      // USER travels in the same write as NICK, directly behind it, so the NICK text must already
      // end with its line break.
      line += UserLine() + "\r\n";
      userSent = 1;
      ClientPrintf("Waiting for response from host...\n");
    }
  } else if (StartsWith(line, "USER ", false) && !userSent) {
    userSent = 1;
    ClientPrintf("Waiting for response from host...\n");
  }
  // IRC has no commands inside the text: the bytes go as they are.
  return WriteRaw(line.data(), (uint32_t)line.size());
}

void IrcClient::HandleMsg(NetMsg* msg) {
  // Handling a line can mark this link for deletion, and the loop reads its members afterwards.
  SocketPin pin(this);
  std::string data;
  data.swap(partialLine);
  data.append((const char*)msg->body, msg->length);
  size_t start = 0;
  for (;;) {
    size_t lf = data.find('\n', start);
    if (lf == std::string::npos) break;
    std::string line = data.substr(start, lf - start);
    // Lines may end in CR LF or in a bare LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = lf + 1;
    HandleLine(line);
    if (markedForDeletion) return;
  }
  partialLine = data.substr(start);
  // An unfinished line over the limit is handled as if complete, so a server that sends no line
  // feed cannot make the buffer grow without end.
  if (partialLine.size() > kIrcLineLimit) {
    std::string line;
    line.swap(partialLine);
    HandleLine(line);
  }
}

void IrcClient::HandleLine(const std::string& raw) {
  std::string line;
  line.reserve(raw.size());
  for (char c : raw)
    if (c != 0) line += c;
  if (line.empty() || line[0] != ':') {
    // "PING :abc" is answered with "PONG abc", the echoed part cut to 50 characters; a ping is not
    // shown.
    if (StartsWith(line, "PING", true)) {
      size_t rest = 0;
      FirstWord(line, &rest);
      std::string after = line.substr(rest);
      std::string answer;
      if (!after.empty() && after[0] == ':')
        answer = "PONG " + after.substr(1, 50);
      else if (!nick.empty())
        answer = "PONG " + nick.substr(0, 50);
      else
        answer = "PONG";
      SendLine(answer);
      return;
    }
    Show(IrcConvertCodes(line));
    return;
  }
  size_t at = 0;
  std::string source = FirstWord(line.substr(1), &at);
  std::string rest = line.substr(1).substr(at);
  // A source such as "ann!user@host" is cut to "ann", the form that is compared with nick below.
  size_t bang = source.find('!');
  if (bang != std::string::npos) source.resize(bang);
  std::string command = FirstWord(rest, &at);
  std::string args = rest.substr(at);
  int number = 0;
  if (IsNumeric(command, &number)) {
    std::string target = FirstWord(args, &at);
    std::string text = NoColon(args.substr(at));
    // A numeric reply names us as its target, which supplies the nick when none is known; reply 1,
    // the welcome, replaces it with the name the server accepted.
    if (nick.empty() || number == 1) nick = NoColon(target);
    const char* label = "";
    if (number == 1 || number == 2) {
      registered = 1;
      serverName = source;
      // Registration proves that USER is done, so the prompt must stop offering it.
      if (!userSent) {
        userSent = 1;
        ConsoleRefreshPrompt();
      }
    } else if (number == 421) {
      label = "Error:";
    } else if (number == 433) {
      label = "Error:";
      // Reply 433 means the nick is taken. Before registration both flags are cleared, so the
      // prompt offers NICK again and the next NICK sends USER with it; afterwards the old nick
      // remains in force.
      if (!registered) {
        nickSent = userSent = 0;
        ConsoleRefreshPrompt();
      }
    }
    // Replies 375 and 376 begin and end the message of the day, which is set off by an empty text
    // on either side.
    if (number == 375) Show("");
    ShowSpan(label, source == serverName ? "" : Escaped(source), text);
    if (number == 376) Show("");
    return;
  }
  std::string word = command;
  std::string text = args;
  // The target word is skipped and the command is not shown, so ":ann PRIVMSG #a :hi" appears as
  // "ann" and "hi".
  if (command == "NOTICE" || command == "PRIVMSG") {
    FirstWord(args, &at);
    text = NoColon(args.substr(at));
    word.clear();
  } else if (command == "NICK") {
    if (!strcasecmp(source.c_str(), nick.c_str())) {
      std::string name = FirstWord(NoColon(args), &at);
      if (!name.empty()) nick = name;
    }
  } else if (command == "JOIN") {
    // Other people's joins are only shown; channels lists just those we are in ourselves.
    if (!strcasecmp(source.c_str(), nick.c_str())) {
      std::string channel = FirstWord(NoColon(args), &at);
      if (!channel.empty()) IrcJoined(this, channel.c_str());
    }
  } else if (command == "PART") {
    std::string channel = NoColon(FirstWord(args, &at));
    if (!strcasecmp(source.c_str(), nick.c_str())) IrcParted(this, channel.c_str());
  }
  ShowSpan(Escaped(source), Escaped(word), text);
}

// ---- channels ----

void IrcJoined(IrcClient* link, const char* channel) {
  if (!link || !channel) return;
  // Past the limit the channel is left out of the prefix, so MSG text does not go to it.
  if (link->channels.size() >= kMaxChannels) {
    BugPrintf("Too many IRC channels\n");
    return;
  }
  link->channels.emplace_back(channel);
  IrcRebuildPrefix(link);
}

void IrcParted(IrcClient* link, const char* channel) {
  if (!link || !channel) return;
  for (size_t i = 0; i < link->channels.size(); ++i) {
    if (link->channels[i] != channel) continue;
    link->channels.erase(link->channels.begin() + (long)i);
    break;
  }
  IrcRebuildPrefix(link);
}

void IrcRebuildPrefix(IrcClient* link) {
  if (!link) return;
  link->joined = link->channels.empty() ? 0 : 1;
  // The say prefix is switched on at the first join only, so leaving all channels and joining
  // again keeps the user's later choice. Another link being current leaves the console alone.
  if (link->joined && !link->firstJoinSeen) {
    link->firstJoinSeen = 1;
    if (CurrentClientLink == link) {
      SetSayPrefix(true);
      ConsoleRefreshPrompt();
    }
  }
  link->channelPrefix.clear();
  if (link->channels.empty()) return;
  // Channels #a and #b give "PRIVMSG #a,#b :". With none the prefix stays empty, which WriteMsg
  // takes as not joined.
  link->channelPrefix = "PRIVMSG ";
  for (size_t i = 0; i < link->channels.size(); ++i) {
    if (i) link->channelPrefix += ",";
    link->channelPrefix += link->channels[i];
  }
  link->channelPrefix += " :";
}

// The tests follow the order of the login: NICK, USER, JOIN, then MSG. The text sits in a static
// string, so the pointer holds only until the next call that builds a prefix; null means no
// prefix, also when the current link is not an IRC one.
const char* IrcPromptPrefix() {
  IrcClient* link = dynamic_cast<IrcClient*>(CurrentClientLink);
  if (!link) return nullptr;
  static std::string prefix;
  if (!link->nickSent)
    prefix = "NICK " + link->nick;
  else if (!link->userSent)
    prefix = link->UserLine();
  else if (!link->joined)
    prefix = "JOIN ";
  else if (IsSayPrefix())
    prefix = "MSG ";
  else
    return nullptr;
  return prefix.c_str();
}
