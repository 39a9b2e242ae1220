// The messages the client sends to the world server that carry no command arguments. Each is
// built on the stack and handed to ClientSendMsg, which drops it while no world link is open.
//
// Widths at the moment of sending: an id is u32 while ClientWideIds is set, else u16; a mask (and
// every short-or-long field) is u32 from setupVersion 309 on, else u16. Numbers little-endian,
// strings NUL-terminated (a null text goes as "").
//
//   type  body                                              sender
//   13    u16 effectiveFlags                                ClientSendPreferences
//   22    empty (the delay probe)                           ClientSendDelayProbe
//   23    u16 network delay in server ticks                 ClientSendNetworkDelay
//   25    empty (login done)                                ClientSendLoginDone
//   29    empty (status request)                            ClientSendStatusRequest
//   42    empty (reboot request)                            ClientSendReboot
//   45    mask, string first word                           ClientSendMaskCheck
//   54    byte 1, string password, string key text          ClientSendAuthKey
//   54    byte 0, u32 certificate                           ClientSendAuthCert
//   58    the text's bytes without NUL, then 13 10          ClientSendTextLine
//   95    u16 answer (0xffff declined), u32 request id      ClientSendMessage95
//   99    string text, u32 prompt id, mask                  ClientSendPromptCheck
//   100   string text, u32 prompt id, mask                  ClientSendPromptExpand
//   106   byte command type, u32 command data               ClientSendStatObject
//   107   u16 panel, byte serial (1..255), string name      ClientSendStatPanel
//   124   mask, string text                                 ClientSendMaskExpand
//   129   string topic (after the first '#', else all)      ClientSendTopic
//   143   u32 seconds, u32 microseconds                     ClientSendPingAt
//   146   u32 prompt id, string text                        ClientSendPromptText
//   155   u32 transfer id, byte status, string ""           ClientSendFileAck
//   169   string values, u32 request id                     ClientSendWinGetReply
//   181   string switch, byte clear                         ClientSendProfileRequest
#pragma once

#include <cstdint>

class NetMsg;

// Appends an id at the current id width; a mask (short-or-long) at the current layout width.
void ClientPutId(NetMsg* msg, uint32_t id);
void ClientPutMask(NetMsg* msg, uint32_t mask);
bool ClientMasksAreWide();

void ClientSendPreferences();
void ClientSendDelayProbe();
void ClientSendNetworkDelay(uint16_t ticks);
void ClientSendLoginDone();
void ClientSendStatusRequest();
void ClientSendReboot();
void ClientSendMaskCheck(uint32_t mask, const char* word);
void ClientSendAuthKey(const char* password, const char* keyText);
void ClientSendAuthCert(uint32_t certificate);
void ClientSendTextLine(const char* text);
void ClientSendMessage95(uint16_t answer, uint32_t request);
void ClientSendPromptCheck(const char* text, uint32_t prompt, uint32_t mask);
void ClientSendPromptExpand(const char* text, uint32_t prompt, uint32_t mask);
void ClientSendStatObject(uint8_t commandType, uint32_t commandData);
void ClientSendStatPanel(uint16_t panel, const char* name);
void ClientSendMaskExpand(uint32_t mask, const char* text);
void ClientSendTopic(const char* link);
void ClientSendPingAt(uint32_t seconds, uint32_t microseconds);
void ClientSendPromptText(uint32_t prompt, const char* text);
// Not sent for a negative id.
void ClientSendFileAck(int32_t transfer, uint8_t status);
void ClientSendWinGetReply(const char* values, uint32_t request);
// Only to servers whose setupVersion is above 363.
void ClientSendProfileRequest(const char* onOff, uint8_t clear);

// For tests: the stat panel selection serial starts again.
void ClientResetStatPanelSerial();
// The serial the next selection counts on from (the stat panel set keeps the current one).
void ClientSetStatPanelSerial(uint8_t serial);
