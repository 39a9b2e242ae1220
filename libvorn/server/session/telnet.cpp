/*
 * Serves a player on a plain telnet connection by translating between its byte stream and the
 * messages the server works with. Received bytes gather in raw; BytePass takes out the telnet
 * commands and moves the text to input, and LinePass cuts that into lines, each a command or,
 * while questions wait, the answer to the first one. The other way, WriteMsg turns messages into
 * printed text or queued questions. Handling a message can close the link, so state is tested
 * again before work goes on. promptDue asks PollPrompt to show the prompt.
 */
#include "libvorn/server/session/telnet.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/net/srvsock.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/login.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/utils/cmdwords.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/worldrsc.h"

namespace {

// Telnet protocol bytes: IAC starts a command, SB and SE enclose an option's payload, and NAWS is
// the window size option.
constexpr uint8_t kIac = 255, kSb = 250, kSe = 240, kNaws = 31;

std::string Stripped(const char* text) {
  std::string s = text ? text : "";
  StripFmtCodes(s.data());
  // The codes are stripped in place in the character buffer, which does not change the string's
  // own length, so it is cut to the new terminator.
  s.resize(strlen(s.c_str()));
  return s;
}

// Reads the number of a typed answer as a whole: "12", "-3.5".
bool ReadsAsNumber(const std::string& text, float* out) {
  // strtof leaves nothing unread in an empty text, which would then pass as 0.
  if (text.empty()) return false;
  char* end = nullptr;
  float f = strtof(text.c_str(), &end);
  // Text left after the number refuses the whole answer: "12 coins" stops at the space.
  if (!end || *end) return false;
  *out = f;
  return true;
}

}  // namespace

// ---- the script parser ----

void TelnetScriptParser::PrintErr(const char* text) { PrintText(text); }
void TelnetScriptParser::PrintText(const char* text) {
  NetMsg m(kMsgTextLine);
  m.PutString(text);
  link->WriteMsg(&m);
}
// The alias belongs to this call, and a telnet client has nowhere to keep aliases or macros, so
// both are freed.
void TelnetScriptParser::EmitAlias(CommandAlias* alias) { delete alias; }
void TelnetScriptParser::EmitMacro(CommandAlias* macro) { delete macro; }

// ---- the link ----

TelnetLink& TelnetLink::TelnetPrototype() {
  static TelnetLink* prototype = new TelnetLink;
  return *prototype;
}

ClientSocket* TelnetLink::New(uint16_t slot, ServerSocket*) {
  uint16_t index = NewClientRecord(slot);
  if (index == 0xFFFF) return nullptr;
  auto* link = new TelnetLink(index);
  link->messageSeen = 1;
  return link;
}

void TelnetLink::Event_NetUp() {
  SocketPin pin(this);
  if (Link* r = GetLink(clientIndex)) r->qorvaVersion = 493;
  if (descriptor >= 0) SocketLib::SetDelay(descriptor, false);
  delayMode = 1;
  outputLimit = ClientOutputLimit();
  SetClientAddress(clientIndex, GetAddressText());
  // Asks the terminal to report its window size, which BytePass picks up later, and clears the
  // screen.
  static const char greeting[] = "\xff\xfd\x1f\x1b[2J";
  QueueOutput(greeting, sizeof greeting - 1);
  addressCheckOn = 1;
  if (CheckAddressBan()) return;
  promptDue = 1;
  TelnetLogin(clientIndex);
  if (!raw.empty() && state == kSockOpen) {
    std::string first;
    // Bytes that came in before the login are moved out first, because TakeInput appends to raw
    // and would double them.
    first.swap(raw);
    TakeInput(first.data(), first.size());
  }
}

// Returns false on every path: the input is consumed here, and LinePass makes the messages from
// it.
bool TelnetLink::ReadMsg() {
  SocketPin pin(this);
  if (state != kSockOpen || descriptor < 0 || banned) return false;
  if (!addressChecked && addressCheckOn && CheckAddressBan()) return false;
  char buffer[4096];
  for (;;) {
    ssize_t n = recv(descriptor, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) {
      NoteEof();
      return false;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      // EAGAIN just means that nothing more is waiting; other errors are treated as the end of the
      // connection.
      if (errno != EAGAIN && errno != EWOULDBLOCK) NoteEof();
      break;
    }
    AddTrafficCounts(traffic.received, (uint32_t)n, 0, 0);
    TakeInput(buffer, (size_t)n);
    // A read that does not fill the buffer has emptied the socket, which saves another recv.
    if (state != kSockOpen || (size_t)n < sizeof buffer) break;
  }
  // What the commands produced leaves before the loop waits again, not at the next hold or
  // tick: once for all the lines that the loop's pass read (a link's held lines in one write).
  // Only the links that hold output are visited (the server's links are the only ones that hold).
  SocketLib::AfterPass(&ClientSocket::FlushAllHeld);
  return false;
}

void TelnetLink::TakeInput(const char* bytes, size_t count) {
  SocketPin pin(this);
  raw.append(bytes, count);
  BytePass();
  // Both buffers count, since an unfinished telnet command waits in raw and an unfinished line in
  // input. The test comes before LinePass, so whole lines not yet handled count too.
  if (raw.size() + input.size() > kTelnetLineLimit) {
    BugPrintf("Telnet line too long\n");
    raw.clear();
    input.clear();
    Shutdown();
    return;
  }
  LinePass();
}

// The index moves past a sequence once it is complete. A break leaves an unfinished one in raw
// from its IAC on, to be read again from the start when more bytes arrive.
void TelnetLink::BytePass() {
  size_t i = 0;
  while (i < raw.size()) {
    uint8_t c = (uint8_t)raw[i];
    if (c != kIac) {
      ++i;
      if (c == 0) continue;
      if (c == 8) {
        // Backspace takes the character before it, never the line end before it.
        bool atLineStart = input.empty() || (!terminator.empty() && input.size() >= terminator.size() &&
                                             !input.compare(input.size() - terminator.size(), terminator.size(), terminator));
        // The tests for CR and LF also cover the time before the terminator is known.
        if (!atLineStart && input.back() != '\r' && input.back() != '\n') input.pop_back();
        continue;
      }
      input.push_back((char)c);
      continue;
    }
    if (i + 1 >= raw.size()) break;   // IAC at the end waits for more
    uint8_t cmd = (uint8_t)raw[i + 1];
    // A doubled IAC is the data byte 255.
    if (cmd == kIac) {
      input.push_back((char)kIac);
      i += 2;
    } else if (cmd >= 251 && cmd <= 254) {
      // WILL, WONT, DO and DONT carry one option byte; they are skipped without a reply.
      if (i + 2 >= raw.size()) break;
      i += 3;
    } else if (cmd == kSb) {
      if (i + 2 >= raw.size()) break;
      uint8_t option = (uint8_t)raw[i + 2];
      size_t at = i + 3;
      if (option == kNaws) {
        uint8_t size[4];
        int got = 0;
        // Reads width and height, two bytes each, where a 255 arrives doubled: 0 255 255 0 24 is
        // width 255 and height 24.
        while (got < 4 && at < raw.size()) {
          uint8_t b = (uint8_t)raw[at];
          if (b == kIac) {
            if (at + 1 >= raw.size()) break;
            if ((uint8_t)raw[at + 1] != kIac) break;
            ++at;
          }
          size[got++] = b;
          ++at;
        }
        if (got < 4) {
          // Running out of bytes, or ending on an IAC whose next byte has not come, means waiting;
          // anything else is a broken payload, and reading resumes at the byte that broke it.
          if (at >= raw.size() || (at + 1 >= raw.size() && (uint8_t)raw[at] == kIac)) break;   // wait
          BugPrintf("TELNET SB incorrectly terminated\n");
          i = at;
          continue;
        }
        if (at + 1 >= raw.size()) break;
        if ((uint8_t)raw[at] == kIac && (uint8_t)raw[at + 1] == kSe) {
          int width = size[0] << 8 | size[1];
          // The high byte comes first: 1 and 44 make 300. A width of 0 means that no size was
          // given and becomes 80.
          printer.SetWidth(width ? width : 80);
          i = at + 2;
        } else {
          BugPrintf("TELNET SB incorrectly terminated\n");
          i = at;
        }
      } else {
        // Another option's payload is skipped to its IAC SE (reported once).
        size_t end = raw.find("\xff\xf0", at);
        if (end == std::string::npos) break;
        if (!subReported) BugPrintf("TELNET SB incorrectly terminated\n");
        subReported = 1;
        i = end + 2;
      }
    } else {
      i += 2;
    }
  }
  raw.erase(0, i);
}

void TelnetLink::LinePass() {
  SocketPin pin(this);
  while (!input.empty() && state == kSockOpen) {
    // The first line end seen settles the terminator for later lines: "look\r\n" gives the pair,
    // while "look\n\n" gives a single LF, because the two characters are the same.
    if (terminator.empty()) {
      size_t at = input.find_first_of("\r\n");
      if (at == std::string::npos) return;
      size_t end = input.find_first_not_of("\r\n", at);
      size_t run = (end == std::string::npos ? input.size() : end) - at;
      if (run >= 2 && input[at] != input[at + 1])
        terminator = input.substr(at, 2);
      else
        terminator = input.substr(at, 1);
    }
    size_t at = input.find(terminator);
    if (at == std::string::npos) return;
    std::string line = input.substr(0, at);
    size_t skip = at + terminator.size();
    // With a one-character terminator, the other half of a mixed pair is dropped, or it would
    // begin the next line.
    if (terminator == "\r" && skip < input.size() && input[skip] == '\n') ++skip;
    else if (terminator == "\n" && skip < input.size() && input[skip] == '\r') ++skip;
    input.erase(0, skip);
    promptDue = 1;
    if (!questions.empty()) {
      AnswerTelnetPrompt(line);
    } else {
      NetMsg m(kMsgCommandText);
      m.PutString((line + "\r\n").c_str());
      HandTo(&m);
    }
  }
}

// Passes the message on as if the client had sent it.
void TelnetLink::HandTo(NetMsg* msg) {
  SocketPin pin(this);
  HandleMsg(msg);
}

void TelnetLink::TelnetPrint(const char* text) {
  printer.Print(text ? text : "");
  const char* out = printer.GetText();
  std::string bytes;
  // Terminals expect CR LF, and a 255 in the text is doubled so that it is not taken for a telnet
  // command.
  for (const char* p = out; *p; ++p) {
    if (*p == '\n')
      bytes += "\r\n";
    else if ((uint8_t)*p == kIac)
      bytes += "\xff\xff";
    else
      bytes += *p;
  }
  if (!bytes.empty()) QueueOutput(bytes.data(), (uint32_t)bytes.size());
  printer.ClearOutput();
}

bool TelnetLink::WriteMsg(NetMsg* msg) {
  SocketPin pin(this);
  uint32_t cur = 0;
  switch (msg->type) {
    case kMsgTextLine:
    case kMsgBrowse:
    case kMsgControlText:
      TelnetPrint(msg->GetString(cur));
      break;
    case kMsgRefReply:
      HandleTelnetMatch(msg);
      break;
    case kMsgCompletions: {
      uint16_t n = 0;
      msg->GetShort(n, cur);
      std::vector<std::string> names;
      for (uint16_t i = 0; i < n && cur < msg->length; ++i) {
        // Duplicates are looked for after stripping, so names that differ in format codes alone
        // are listed once.
        std::string name = Stripped(msg->GetString(cur));
        bool seen = false;
        for (const std::string& s : names) seen = seen || s == name;
        if (!seen) names.push_back(name);
      }
      std::string text = "Possible entries: ";
      for (size_t i = 0; i < names.size(); ++i) text += (i ? "   " : "") + names[i];
      TelnetPrint((text + "\n").c_str());
      break;
    }
    case kMsgInputPrompt: {
      TelnetPrompt q;
      // Read just to move the cursor past the first string.
      msg->GetString(cur);
      q.defaultAnswer = Stripped(msg->GetString(cur));
      q.prompt = Stripped(msg->GetString(cur));
      msg->GetLong(q.typeMask, cur);
      msg->GetByte(q.settingKind, cur);
      msg->GetByte(q.range, cur);
      msg->GetLong(q.key, cur);
      AppendTelnetPrompt(std::move(q));
      break;
    }
    case kMsgScript: {
      std::string script = msg->GetString(cur);
      TextPrinterGlobals().keepTextStyles++;
      parser.ParseFile(nullptr, script.c_str());
      // The counter is global, so it must come down again straight after the parse.
      TextPrinterGlobals().keepTextStyles--;
      break;
    }
    case kMsgAlert: {
      TelnetPrompt q;
      q.alert = 1;
      msg->GetLong(q.key, cur);
      q.prompt = Stripped(msg->GetString(cur));
      q.second = Stripped(msg->GetString(cur));
      uint16_t n = 0;
      msg->GetShort(n, cur);
      for (uint16_t i = 0; i < n && i < 3 && cur < msg->length; ++i) {
        std::string choice = Stripped(msg->GetString(cur));
        if (!choice.empty()) q.choices.push_back(choice);
      }
      // With no choice to make there is nothing to ask, and the alert is printed as plain text.
      if (q.choices.empty()) {
        TelnetPrint((q.prompt + "\n").c_str());
        break;
      }
      q.defaultAnswer = q.choices[0];
      AppendTelnetPrompt(std::move(q));
      break;
    }
    default:
      break;
  }
  // Message types without a text form are dropped but still count as written.
  return true;
}

void TelnetLink::AppendTelnetPrompt(TelnetPrompt prompt) {
  questions.push_back(std::move(prompt));
  // One question is asked at a time; a later one waits, and UpdateTelnetEcho runs for it when it
  // reaches the front.
  if (questions.size() == 1) UpdateTelnetEcho();
}

void TelnetLink::UpdateTelnetEcho() {
  // For a question with bit 0x8000 the server offers to echo and then does not, so the typing
  // stays hidden; withdrawing the offer gives the echo back to the terminal. echoOff keeps either
  // from being sent twice in a row.
  if (!questions.empty() && (questions.front().typeMask & 0x8000)) {
    if (!echoOff) QueueOutput("\xff\xfb\x01", 3);
    echoOff = 1;
  } else if (echoOff) {
    QueueOutput("\xff\xfc\x01", 3);
    echoOff = 0;
  }
  if (!questions.empty()) promptDue = 1;
}

void TelnetLink::AnswerTelnetPrompt(const std::string& line) {
  SocketPin pin(this);
  // With echo off the player's Enter did not show, so the line is ended here.
  if (echoOff) TelnetPrint("\n");
  // A copy, because HandTo can change the queue while the answer is still in use.
  TelnetPrompt q = questions.front();
  const std::string* answer = nullptr;
  for (const std::string& c : q.choices)
    if (c == line) {
      answer = &c;
      break;
    }
  if (!answer)
    for (const std::string& c : q.choices)
      if (FindCommandPattern(line.c_str(), c.c_str()) && !line.empty()) answer = &c;
  if (!answer && line.empty() && !q.defaultAnswer.empty()) answer = &q.defaultAnswer;
  uint32_t key = q.key;
  if (q.alert) {
    if (!q.choices.empty() && !answer) {
      TelnetPrint("<BEEP>\n");
      // The question stays first, and LinePass has already set promptDue, so it is asked again.
      return;
    }
    NetMsg m(kMsgAlert);
    m.PutLong(key);
    m.PutString(answer ? answer->c_str() : line.c_str());
    HandTo(&m);
  } else {
    std::string text = answer ? *answer : line;
    if (q.settingKind == 16 || q.settingKind == 64) {
      NetMsg m(kMsgPromptMatch);
      m.PutString(text.c_str());
      m.PutLong(key);
      m.PutLong(q.typeMask);
      HandTo(&m);
      // The question stays queued until HandleTelnetMatch gets the reply to this lookup.
      return;
    }
    NetMsg m(kMsgInputPrompt);
    float number = 0;
    bool written = true;
    // A number is tried first: with mask 0xC, "12" goes out as a number and "abc" as text. The
    // float's bit pattern is what is sent, 0x3F800000 for 1.
    if ((q.typeMask & 0x8) && ReadsAsNumber(text, &number)) {
      uint32_t bits;
      memcpy(&bits, &number, 4);
      m.PutByte(1);
      m.PutLong(bits);
    } else if (q.typeMask & 0x20804) {
      m.PutByte(2);
      m.PutString(text.c_str());
    } else if (q.typeMask & 0x18000) {
      m.PutByte(4);
      m.PutString(text.c_str());
    } else {
      written = false;
    }
    if (written) {
      m.PutLong(key);
      HandTo(&m);
    }
  }
  if (state != kSockOpen) return;
  // The handler may already have changed the queue, so the first question goes only if it is still
  // the one answered.
  if (!questions.empty() && questions.front().key == key) questions.erase(questions.begin());
  UpdateTelnetEcho();
}

void TelnetLink::HandleTelnetMatch(NetMsg* msg) {
  SocketPin pin(this);
  if (questions.empty()) return;
  uint32_t cur = 0, id = 0;
  uint8_t kind = 0;
  msg->GetByte(kind, cur);
  msg->GetLong(id, cur);
  TelnetPrompt& q = questions.front();
  // Copied out, since q may no longer be valid after HandTo.
  uint32_t key = q.key, mask = q.typeMask;
  // Kind 0 means no match, which is an answer only if the mask has bit 0x80. Otherwise the
  // question stays and the possible entries are requested.
  if (kind != 0 || (mask & 0x80)) {
    NetMsg m(kMsgInputPrompt);
    m.PutByte(0);
    m.PutByte(kind);
    m.PutLong(id);
    m.PutLong(key);
    HandTo(&m);
    if (!questions.empty() && questions.front().key == key) {
      questions.erase(questions.begin());
      UpdateTelnetEcho();
    }
    return;
  }
  TelnetPrint("<BEEP>\n");
  NetMsg m(kMsgPromptCompletion);
  m.PutString("");
  m.PutLong(key);
  m.PutLong(mask);
  HandTo(&m);
}

void TelnetLink::PollPrompt() {
  ServerSideLink::PollPrompt();
  if (!promptDue) return;
  // However many lines were handled since the last poll, one prompt is shown.
  promptDue = 0;
  ShowTelnetPrompt();
}

void TelnetLink::ShowTelnetPrompt() {
  std::string text;
  if (!questions.empty()) {
    const TelnetPrompt& q = questions.front();
    text = q.prompt.empty() ? q.second : q.prompt;
    if (q.alert)
      for (const std::string& c : q.choices)
        text += c == q.defaultAnswer ? " [<B>" + c + "</B>]" : " [" + c + "]";
    // The second text is added when the first takes more than two thirds of the width: at width 80
    // the limit is 53, so 54 characters bring it in. An empty prompt has already been replaced by
    // it.
    if (!q.second.empty() && !q.prompt.empty() && printer.width * 2 / 3 < (int)text.size())
      text += "\n" + q.second;
  } else {
    WorldRecord* w = WorldCtx() ? WorldCtx()->resources : nullptr;
    if (w && w->command_prompt != 0xFFFF && IsLiveString(w->command_prompt)) text = GetStringText(w->command_prompt);
  }
  if (text.empty()) return;
  if (text.back() != ' ') text += ' ';
  // The prompt stays on its line: the no-line-end code.
  text += "\xff\x12";
  TelnetPrint(text.c_str());
}
