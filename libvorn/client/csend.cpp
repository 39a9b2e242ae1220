// The client-to-server messages without command arguments (layouts in csend.h).
#include "libvorn/client/csend.h"

#include <cstring>

#include "libvorn/client/client_services.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"

namespace {

// The serial of the latest stat panel selection, 0 before the first one and after a reset. It is
// shared state outside StatPanelSet, which keeps its own copy and writes it here before each send.
uint8_t statPanelSerial = 0;

void SendEmpty(uint16_t type) {
  NetMsg msg(type);
  ClientSendMsg(&msg);
}

}  // namespace

bool ClientMasksAreWide() { return setupVersion >= 309; }

// Id and mask widths are decided separately, so one message can mix a u16 id with a u32 mask.
void ClientPutId(NetMsg* msg, uint32_t id) { msg->PutShortOrLong(id, ClientWideIds != 0); }

void ClientPutMask(NetMsg* msg, uint32_t mask) { msg->PutShortOrLong(mask, ClientMasksAreWide()); }

void ClientSendPreferences() {
  NetMsg msg(kMsgPreferences);
  msg.PutShort(effectiveFlags);
  ClientSendMsg(&msg);
}

void ClientSendDelayProbe() { SendEmpty(kMsgDelayProbe); }

void ClientSendNetworkDelay(uint16_t ticks) {
  NetMsg msg(kMsgNetworkDelay);
  msg.PutShort(ticks);
  ClientSendMsg(&msg);
}

void ClientSendLoginDone() { SendEmpty(kMsgLoginDone); }
void ClientSendStatusRequest() { SendEmpty(kMsgStatusRequest); }
void ClientSendReboot() { SendEmpty(kMsgRebootRequest); }

void ClientSendMaskCheck(uint32_t mask, const char* word) {
  NetMsg msg(kMsgMaskCheck);
  ClientPutMask(&msg, mask);
  msg.PutString(word);
  ClientSendMsg(&msg);
}

void ClientSendAuthKey(const char* password, const char* keyText) {
  NetMsg msg(kMsgCertificate);
  // Two layouts share this message type, and the leading byte tells them apart: 1 before the two
  // texts, 0 before the number.
  msg.PutByte(1);
  msg.PutString(password);
  msg.PutString(keyText);
  ClientSendMsg(&msg);
}

void ClientSendAuthCert(uint32_t certificate) {
  NetMsg msg(kMsgCertificate);
  msg.PutByte(0);
  msg.PutLong(certificate);
  ClientSendMsg(&msg);
}

void ClientSendTextLine(const char* text) {
  NetMsg msg(kMsgCommandText);
  // The text goes without a length or a NUL, so the line ending alone marks its end. "look"
  // becomes six bytes, and a null text still sends a blank line of 13 10.
  if (text) msg.PutBytes(text, (uint32_t)strlen(text));
  msg.PutByte(13);
  msg.PutByte(10);
  ClientSendMsg(&msg);
  ClientNoteInputSent();
}

void ClientSendMessage95(uint16_t answer, uint32_t request) {
  NetMsg msg(kMsgChoicePrompt);
  msg.PutShort(answer);
  msg.PutLong(request);
  ClientSendMsg(&msg);
}

namespace {

// Both prompt queries use this one layout and differ only in the message type, so a change here
// reaches both.
void SendPromptQuery(uint16_t type, const char* text, uint32_t prompt, uint32_t mask) {
  NetMsg msg(type);
  msg.PutString(text);
  msg.PutLong(prompt);
  ClientPutMask(&msg, mask);
  ClientSendMsg(&msg);
}

}  // namespace

void ClientSendPromptCheck(const char* text, uint32_t prompt, uint32_t mask) { SendPromptQuery(kMsgPromptMatch, text, prompt, mask); }
void ClientSendPromptExpand(const char* text, uint32_t prompt, uint32_t mask) {
  SendPromptQuery(kMsgPromptCompletion, text, prompt, mask);
}

void ClientSendStatObject(uint8_t commandType, uint32_t commandData) {
  NetMsg msg(kMsgStatPanel);
  msg.PutByte(commandType);
  msg.PutLong(commandData);
  ClientSendMsg(&msg);
}

void ClientSendStatPanel(uint16_t panel, const char* name) {
  // Advanced before it is written: 0 goes to 1, 254 to 255, and 255 back to 1. Zero is skipped
  // because StatPanelSet::BeginStatUpdate takes serial 0 as an update that carries no serial.
  statPanelSerial = statPanelSerial == 255 ? 1 : (uint8_t)(statPanelSerial + 1);
  NetMsg msg(kMsgStatPanelSelect);
  msg.PutShort(panel);
  msg.PutByte(statPanelSerial);
  msg.PutString(name);
  ClientSendMsg(&msg);
}

void ClientResetStatPanelSerial() { statPanelSerial = 0; }
void ClientSetStatPanelSerial(uint8_t serial) { statPanelSerial = serial; }

void ClientSendMaskExpand(uint32_t mask, const char* text) {
  NetMsg msg(kMsgMaskExpand);
  ClientPutMask(&msg, mask);
  msg.PutString(text);
  ClientSendMsg(&msg);
}

void ClientSendTopic(const char* link) {
  // Only the first '#' splits the link: "x#a#b" sends "a#b", "x#" sends an empty topic, and a link
  // without '#' goes whole.
  const char* hash = link ? strchr(link, '#') : nullptr;
  NetMsg msg(kMsgTopic);
  msg.PutString(hash ? hash + 1 : link);
  ClientSendMsg(&msg);
}

void ClientSendPingAt(uint32_t seconds, uint32_t microseconds) {
  NetMsg msg(kMsgPing);
  msg.PutLong(seconds);
  msg.PutLong(microseconds);
  ClientSendMsg(&msg);
}

void ClientSendPromptText(uint32_t prompt, const char* text) {
  NetMsg msg(kMsgAlert);
  msg.PutLong(prompt);
  msg.PutString(text);
  ClientSendMsg(&msg);
}

void ClientSendFileAck(int32_t transfer, uint8_t status) {
  // The id is written unsigned, so without this check -1 would go out as 0xffffffff.
  if (transfer < 0) return;
  NetMsg msg(kMsgFileAck);
  msg.PutLong((uint32_t)transfer);
  msg.PutByte(status);
  msg.PutString("");
  ClientSendMsg(&msg);
}

void ClientSendWinGetReply(const char* values, uint32_t request) {
  NetMsg msg(kMsgQuery);
  msg.PutString(values);
  msg.PutLong(request);
  ClientSendMsg(&msg);
}

void ClientSendProfileRequest(const char* onOff, uint8_t clear) {
  // 364 is the first version that gets this message; for older ones the call does nothing.
  if (setupVersion <= 363) return;
  NetMsg msg(kMsgProfile);
  msg.PutString(onOff ? onOff : "");
  msg.PutByte(clear);
  ClientSendMsg(&msg);
}
