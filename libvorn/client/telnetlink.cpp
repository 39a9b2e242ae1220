/*
 * Turns the raw byte stream of a telnet link into tagged text for the front end, and typed text
 * back into telnet bytes. ReadMsg wraps received bytes in a message, HandleMsg takes out and
 * answers the telnet commands, and TelnetShowText sends the remaining text through
 * TelnetConvertAnsi before it looks for a matching trigger. A chunk may end anywhere, so
 * unfinished commands, escape codes and tags wait in the link's TelnetTextState and are put in
 * front of the next chunk. Event_NetUp clears that state, so nothing carries over between
 * connections.
 */
#include "libvorn/client/textlink.h"

#include <sys/socket.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "libvorn/client/clientstate.h"
#include "libvorn/client/console.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/frontend.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/utils/debugio.h"

namespace {

// HandleMsg tests WILL to DONT (251 to 254) as one range, since these are the commands followed by
// an option byte.
constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kGoAhead = 249,
                  kSe = 240;
constexpr uint8_t kEsc = 27, kBel = 7;
constexpr int kMaxEscapeParams = 10;
// An escape sequence still open after this many bytes is broken: it is dropped, not kept.
constexpr size_t kMaxEscapeLength = 64;

// Indexed by a foreground code minus 30: code 31 gives RED, 30 gives GRAY and 37 gives BLACK.
const char* const kColourNames[8] = {"GRAY", "RED", "GREEN", "YELLOW", "BLUE", "PURPLE", "AQUA", "BLACK"};

// ---- effects ----

void CloseInnermost(TelnetTextState* st, std::string* out) {
  // Effects are a stack, and popping the last one opened keeps the written tags properly nested.
  if (st->effectCount == 0) return;
  switch (st->effects[--st->effectCount]) {
    case 'c': *out += "</FONT>"; break;
    case 'u': *out += "</U>"; break;
    default: *out += "</B>"; break;
  }
}

void CloseAll(TelnetTextState* st, std::string* out) {
  while (st->effectCount) CloseInnermost(st, out);
}

// Closes from the innermost outward until an effect of the kind has been closed (all of them
// when none is of that kind).
void CloseThrough(TelnetTextState* st, uint8_t kind, std::string* out) {
  while (st->effectCount) {
    // Read before CloseInnermost, which pops the entry being compared.
    bool last = st->effects[st->effectCount - 1] == kind;
    CloseInnermost(st, out);
    if (last) return;
  }
}

bool IsOpen(const TelnetTextState* st, uint8_t kind) {
  for (uint8_t i = 0; i < st->effectCount; ++i)
    if (st->effects[i] == kind) return true;
  return false;
}

// An effect kind is open at most once. With a colour and then bold open, a new colour first writes
// </B></FONT> and then its own FONT tag, so tags never cross.
void Open(TelnetTextState* st, uint8_t kind, const char* colour, std::string* out) {
  if (IsOpen(st, kind)) CloseThrough(st, kind, out);
  // The callers use three kinds, and a repeated kind has just been closed, so this limit only
  // guards the effects array against further kinds.
  if (st->effectCount >= 3) {
    BugPrintf("Too many effects!\n");
    return;
  }
  st->effects[st->effectCount++] = kind;
  switch (kind) {
    case 'c':
      *out += "<FONT COLOR=";
      *out += colour;
      *out += ">";
      break;
    case 'u': *out += "<U>"; break;
    default: *out += "<B>"; break;
  }
}

// Blink (5) and inverse (7) have no tag of their own and are shown as bold. Background codes
// colour the text instead: 41 gives RED, while 40 and 47 are named directly because the table has
// GRAY and BLACK at the opposite ends.
void ApplyGraphicParam(TelnetTextState* st, int p, std::string* out) {
  if (p == 0)
    CloseAll(st, out);
  else if (p == 1 || p == 5 || p == 7)
    Open(st, 'b', nullptr, out);
  else if (p == 4)
    Open(st, 'u', nullptr, out);
  else if (p == 22 || p == 25 || p == 27)
    CloseThrough(st, 'b', out);
  else if (p == 24)
    CloseThrough(st, 'u', out);
  else if (p >= 30 && p <= 37)
    Open(st, 'c', kColourNames[p - 30], out);
  else if (p >= 40 && p <= 47)
    Open(st, 'c', p == 40 ? "BLACK" : p == 47 ? "GRAY" : kColourNames[p - 40], out);
}

// ---- negotiation ----

void SetConsoleEcho(TelnetClient* link, bool on) {
  // The echo flag belongs to the current connection, so a link that is not the current one must
  // not change it.
  if (CurrentClientLink != link || !CurrentConnection) return;
  CurrentConnection->telnetLocalEcho = on ? 1 : 0;
}

// The hidden-input switch of echo negotiation applies while the console reads telnet input.
void SetTelnetInputState(TelnetClient* link, uint8_t state) {
  // Once the server has announced option 3 (suppress go-ahead), echo negotiation no longer
  // switches the console's input state.
  if (CurrentClientLink != link || link->goAheadSuppressed) return;
  if (ConsoleState == kConsoleTelnetInput || ConsoleState == kConsoleTelnetPassword ||
      ConsoleState == kConsoleTelnetHidden)
    ConsoleSetState(state);
}

bool OneOf(uint8_t v, std::initializer_list<uint8_t> set) {
  for (uint8_t s : set)
    if (s == v) return true;
  return false;
}

// Each handled pair sets the local state first and then sends one reply. A pair that is not listed
// is only logged and gets no reply.
void AnswerOption(TelnetClient* link, uint8_t command, uint8_t option) {
  DebugPrintf("Telnet option: %hx,%hx\n", (unsigned short)command, (unsigned short)option);
  if (command == kDo && option == 1) {
    SetConsoleEcho(link, true);
    TelnetSendOption(link, kWill, 1);
  } else if (command == kDo && OneOf(option, {33, 34})) {
    TelnetSendOption(link, kWill, option);
  } else if (command == kDo && OneOf(option, {24, 31, 32, 35, 36, 37, 39})) {
    TelnetSendOption(link, kWont, option);
  } else if (command == kDont && option == 1) {
    SetConsoleEcho(link, false);
    TelnetSendOption(link, kWont, 1);
  } else if (command == kDont && option == 34) {
    TelnetSendOption(link, kWont, 34);
  } else if (command == kWill && option == 1) {
    // The server will echo what is typed, so local echo goes off; otherwise each character would
    // show twice.
    SetConsoleEcho(link, false);
    SetTelnetInputState(link, kConsoleTelnetHidden);
    TelnetSendOption(link, kDo, 1);
  } else if (command == kWill && option == 3) {
    link->goAheadSuppressed = 1;
    TelnetSendOption(link, kDo, 3);
  } else if (command == kWill && OneOf(option, {5, 37})) {
    TelnetSendOption(link, kDont, option);
  } else if (command == kWont && option == 1) {
    SetConsoleEcho(link, true);
    SetTelnetInputState(link, kConsoleTelnetInput);
    TelnetSendOption(link, kDont, 1);
  } else {
    BugPrintf("Unhandled telnet option: %hx,%hx\n", (unsigned short)command, (unsigned short)option);
  }
}

}  // namespace

// Zeroing effectCount is enough to forget the open effects; no closing tags are written for them.
void TelnetTextState::Reset() {
  pendingSequence.clear();
  pendingEscape.clear();
  effectCount = 0;
  inSubnegotiation = 0;
}

TelnetTrigger::TelnetTrigger(const char* text, uint32_t value, TelnetTriggerFn fn, TelnetTrigger* rest)
    : pattern(strdup(text ? text : "")), data(value), callback(fn), next(rest) {}

// Deletes the rest of the chain too, so a single trigger must be unlinked and its next cleared
// before it is deleted.
TelnetTrigger::~TelnetTrigger() {
  free(pattern);
  delete next;
}

// ---- TelnetClient ----

TelnetClient::TelnetClient() : triggers(nullptr), goAheadSuppressed(0) {}

TelnetClient::~TelnetClient() { delete triggers; }

bool TelnetClient::ReadMsg() {
  SocketPin pin(this);
  if (state != kSockOpen || descriptor < 0) return false;
  char buffer[1024];
  ssize_t n = recv(descriptor, buffer, sizeof buffer - 1, MSG_DONTWAIT);
  // Zero bytes means the peer has closed its side. A negative result also covers having nothing to
  // read yet, so it is not treated as the end.
  if (n == 0) {
    NoteEof();
    return false;
  }
  if (n < 0) return false;
  messageReceived = 1;
  NetMsg msg(kMsgCommandText);
  msg.PutBytes(buffer, (uint32_t)n);
  HandleMsg(&msg);
  return true;
}

bool TelnetClient::WriteRaw(const void* bytes, uint32_t count) {
  if (state != kSockOpen) return false;
  if (count) QueueOutput(bytes, count);
  // The state is read again because queueing the output may have changed it.
  return state == kSockOpen;
}

// Only command text reaches the wire. A data byte of 255 is doubled so the server doesn't take it
// for the start of a command: 65, 255 goes out as 65, 255, 255. A kick message closes the link,
// and other types are logged and dropped.
bool TelnetClient::WriteMsg(NetMsg* msg) {
  if (msg->type == kMsgCommandText) {
    std::string bytes;
    bytes.reserve(msg->length + 8);
    for (uint32_t i = 0; i < msg->length; ++i) {
      bytes += (char)msg->body[i];
      if (msg->body[i] == kIac) bytes += (char)kIac;
    }
    return WriteRaw(bytes.data(), (uint32_t)bytes.size());
  }
  if (msg->type == kMsgKick) {
    Close();
    return false;
  }
  DebugPrintf("Suppressing message %hu\n", (unsigned short)msg->type);
  return state == kSockOpen;
}

void TelnetClient::HandleMsg(NetMsg* msg) {
  SocketPin pin(this);
  std::string in;
  // The swap takes the leftover bytes and empties the store in one step. If the last chunk ended
  // in 255 and this one starts with 253, 1, the two are read together as DO 1.
  in.swap(text.pendingSequence);
  in.append((const char*)msg->body, msg->length);
  std::string out;
  size_t i = 0;
  while (i < in.size()) {
    uint8_t c = (uint8_t)in[i];
    if (text.inSubnegotiation) {
      // Option data is never text: skipped up to IAC SE.
      if (c != kIac) {
        ++i;
        continue;
      }
      if (i + 1 >= in.size()) {
        text.pendingSequence = in.substr(i);
        break;
      }
      // Both bytes of a pair are consumed even when it isn't the end mark. In 255, 255, 240 the
      // doubled 255 is data, so the 240 after it does not end the subnegotiation.
      if ((uint8_t)in[i + 1] == kSe) text.inSubnegotiation = 0;
      i += 2;
      continue;
    }
    if (c != kIac) {
      // Dropping NUL also matters for the hand-over at the end, where c_str() would otherwise cut
      // the text short.
      if (c != 0 && c != '\r') out += (char)c;
      ++i;
      continue;
    }
    if (i + 1 >= in.size()) {
      text.pendingSequence = in.substr(i);
      break;
    }
    uint8_t command = (uint8_t)in[i + 1];
    if (command == kIac) {
      out += (char)kIac;
      i += 2;
    } else if (command >= kWill && command <= kDont) {
      // The option byte hasn't arrived, so the whole command is kept and answered once, with the
      // next chunk.
      if (i + 2 >= in.size()) {
        text.pendingSequence = in.substr(i);
        break;
      }
      AnswerOption(this, command, (uint8_t)in[i + 2]);
      i += 3;
    } else if (command == kGoAhead) {
      DebugPrintf("Telnet command: %hx\n", (unsigned short)command);
      i += 2;
    } else {
      BugPrintf("Unhandled telnet command: %hx\n", (unsigned short)command);
      if (command == kSb) text.inSubnegotiation = 1;
      i += 2;
    }
    // Answering an option writes to the link, which may end up marked for deletion; the text
    // gathered so far is then not shown.
    if (markedForDeletion) return;
  }
  if (!out.empty()) TelnetShowText(this, out.c_str());
}

void TelnetClient::Event_NetUp() {
  text.Reset();
  goAheadSuppressed = 0;
  SetConsoleEcho(this, true);
  ClientNet::Event_NetUp();
}

void TelnetClient::Event_NetDown() {
  // Stopped for any link, while the notice and the closing of the connection are only for the
  // current one.
  closeTimer.Stop();
  if (CurrentClientLink != this) return;
  ClientPrintf("Connection closed.\n");
  if (MWConnection* c = CurrentConnection) c->Close(nullptr);
}

// ---- options and triggers ----

void TelnetSendOption(TelnetClient* link, uint8_t command, uint8_t option) {
  if (!link) return;
  const uint8_t bytes[3] = {kIac, command, option};
  // Negotiation bytes go out as they are: the doubling of typed text is not for them.
  link->WriteRaw(bytes, 3);
}

void TelnetSendOption(uint8_t command, uint8_t option) {
  // The cast gives null when the current link is missing or not a telnet link, and the call then
  // does nothing.
  TelnetSendOption(dynamic_cast<TelnetClient*>(CurrentClientLink), command, option);
}

void TelnetAddTrigger(TelnetClient* link, const char* pattern, uint32_t data, TelnetTriggerFn callback) {
  if (!link || !pattern) return;
  // New triggers go to the front, so the newest is tried first and, among equal patterns, is also
  // the first removed.
  link->triggers = new TelnetTrigger(pattern, data, callback, link->triggers);
}

void ClientAddTrigger(const char* pattern, uint32_t data, TelnetTriggerFn callback) {
  TelnetAddTrigger(dynamic_cast<TelnetClient*>(CurrentClientLink), pattern, data, callback);
}

void TelnetRemoveTrigger(TelnetClient* link, const char* pattern) {
  if (!link || !pattern) return;
  for (TelnetTrigger** at = &link->triggers; *at; at = &(*at)->next) {
    if (strcmp((*at)->pattern, pattern) != 0) continue;
    TelnetTrigger* gone = *at;
    *at = gone->next;
    // Without this the destructor would free the triggers that are still linked.
    gone->next = nullptr;
    delete gone;
    return;
  }
}

void ClientRemoveTrigger(const char* pattern) {
  TelnetRemoveTrigger(dynamic_cast<TelnetClient*>(CurrentClientLink), pattern);
}

// Triggers are matched against the text as received, not the converted text, and still run when
// the whole chunk was held back. At most one fires per call.
void TelnetShowText(TelnetClient* link, const char* text) {
  if (!link || !text) return;
  SocketPin pin(link);
  std::string shown = TelnetConvertAnsi(&link->text, text);
  if (!shown.empty()) {
    // The text runs on in the output pane: a chunk is not a line.
    shown += "<CONTINUED>";
    FrontEndShowWorldText(shown.c_str(), "");
  }
  for (TelnetTrigger* t = link->triggers; t; t = t->next) {
    if (!strstr(text, t->pattern)) continue;
    // The callback may remove this very trigger, so its fields are copied first and the loop ends
    // without touching it again.
    std::string pattern = t->pattern;
    uint32_t data = t->data;
    TelnetTriggerFn callback = t->callback;
    if (callback) callback(pattern.c_str(), data);
    break;
  }
}

// Converts one chunk, starting with whatever the previous call held back. ESC[1;31m becomes
// <B><FONT COLOR=RED>, and both stay open in the state until a later code closes them.
std::string TelnetConvertAnsi(TelnetTextState* st, const char* text) {
  std::string in;
  in.swap(st->pendingEscape);
  in += text ? text : "";
  std::string out;
  size_t i = 0;
  while (i < in.size()) {
    uint8_t c = (uint8_t)in[i];
    if (c == kBel) {
      out += "<BEEP>";
      ++i;
      continue;
    }
    if (c != kEsc) {
      out += (char)c;
      ++i;
      continue;
    }
    if (i + 1 >= in.size()) {
      st->pendingEscape = in.substr(i);
      break;
    }
    if (in[i + 1] != '[') {
      ++i;   // a lone ESC is dropped
      continue;
    }
    int params[kMaxEscapeParams];
    int count = 0, value = 0;
    bool digits = false, overflow = false;
    size_t j = i + 2;
    for (; j < in.size() && j - i <= kMaxEscapeLength; ++j) {
      char d = in[j];
      if (isdigit((unsigned char)d)) {
        // Stops growing at five digits, so a long run of digits can't overflow the int.
        if (value < 10000) value = value * 10 + (d - '0');
        digits = true;
      } else if (d == ';') {
        if (count < kMaxEscapeParams) params[count++] = value;
        else overflow = true;
        value = 0;
        digits = true;
      } else {
        break;
      }
    }
    if (j >= in.size()) {
      // Cut off by the chunk's end: the rest waits, unless it is already too long to be real.
      if (j - i <= kMaxEscapeLength) {
        st->pendingEscape = in.substr(i);
        break;
      }
    }
    // The 65 bytes scanned so far are dropped, and what follows is read as ordinary text.
    if (j - i > kMaxEscapeLength) {
      BugPrintf("Terminal escape code params overflow\n");
      i = j;
      continue;
    }
    if (digits) {
      if (count < kMaxEscapeParams) params[count++] = value;
      else overflow = true;
    }
    if (overflow || count == kMaxEscapeParams) BugPrintf("Terminal escape code params overflow\n");
    // In range here: a scan that reached the end of the input has either been held back or dropped
    // above.
    char final = in[j];
    if (final != 'm') {
      BugPrintf("Unhandled terminal escape code '%c'\n", final);
    } else {
      for (int k = 0; k < count; ++k) ApplyGraphicParam(st, params[k], &out);
    }
    i = j + 1;
  }
  // A tag cut off by the chunk's end is shown with the next chunk; one that never ends is shown
  // as text once it is long.
  size_t lt = out.rfind('<');
  // A last '<' with no '>' after it is an open tag. A chunk ending in "abc<B" shows "abc" and
  // holds "<B", so "R>" in the next chunk completes <BR>. The held tag goes before any held escape
  // code, because it came first.
  size_t gt = out.rfind('>');
  if (lt != std::string::npos && (gt == std::string::npos || lt > gt)) {
    if (out.size() - lt + st->pendingEscape.size() <= kTelnetPendingTagLimit) {
      st->pendingEscape = out.substr(lt) + st->pendingEscape;
      out.resize(lt);
    } else {
      out.replace(lt, 1, "&lt;");
    }
  }
  return out;
}
