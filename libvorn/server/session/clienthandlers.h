// The operations that handle the messages of a logged-in client and the one-client senders the
// dispatcher, the login and the output use: verb commands and their arguments, object and mob
// information, appearances, stat panels, topics, resources, the view geometry and the client's
// script and skin. Every operation takes the client index and does nothing for a missing client.
#pragma once

#include <cstdint>
#include <cstdio>

#include "libvorn/server/session/appearancemsgs.h"
#include "libvorn/server/session/clientupdates.h"
#include "libvorn/server/session/verbcommands.h"
#include "libvorn/server/session/viewgeometry.h"
#include "libvorn/utils/value.h"

class FileSender;
class NetMsg;

// ---- message handlers (the message's body is read by the handler) ----
void HandleCommandText(NetMsg* msg, uint16_t index);         // 58
void HandleResourceRequest(NetMsg* msg, uint16_t index);     // 60
void SetClientStatObject(NetMsg* msg, uint16_t index);       // 106
void HandleStatPanelSelect(NetMsg* msg, uint16_t index);     // 107
void HandleProfilerRequest(NetMsg* msg, uint16_t index);     // 181

// ---- operations the dispatcher calls with what it read ----
void ClearAreaViewBag(uint16_t index);
void SendCellRanges(uint16_t index, bool send);
void SendMobInfo(uint16_t index, uint32_t mob);
void SendObjInfo(uint16_t index, uint32_t obj);
void SendAreaInfo(uint16_t index, uint32_t area);
void ForgetClientAppearance(uint16_t index, uint32_t appearance);
void SendMobGroup(uint16_t index, Value mob);
void SendStatusReport(uint16_t index);
void ClearStatPanels(uint16_t index);
// The statobj of message 120 (the client's statobj moves to its location).
void MoveStatObjectUp(uint16_t index);
void MatchArgumentForClient(uint16_t index, const char* text, uint32_t kindMask);
void CompleteArgumentForClient(uint16_t index, const char* text, uint32_t kindMask);
// A file action's reply under its key; with a client, only to a request sent to that client.
void DeliverTransferReply(int8_t code, const char* text, uint32_t key, uint16_t client = 0xFFFF);
// The two answers a file action to a client can get, delivered once: the client's 155 and
// the transfer's end without delivery (0). Whichever comes second for the key is dropped.
void ClientAnsweredTransfer(uint16_t index, int8_t code, const char* text, uint32_t key);
void TransferEndedUndelivered(uint16_t index, uint32_t key);

// ---- what the start of a client sends ----
void SendClientScript(uint16_t index);
void SendClientSkin(uint16_t index);
// Message 226: the client's control_freak (the world's until world code sets one).
void SendControlFreak(uint16_t index);
// A transfer record of the open file (which it owns from here on, closed when none can be made):
// the file's CRC id and size, the name, and the resource type byte (0: by the name's extension).
FileSender* SenderOfFile(FILE* file, const char* name, uint16_t transferType, uint8_t typeByte);
// Performs a file action of message 27 for the client; false when nothing was sent.
bool SendFileToClient(uint16_t index, uint8_t kind, uint32_t a, uint32_t b, uint32_t c, uint8_t mode);
// The file the peer of the Topic being handled announced goes to the proc waiting on key: at once
// when the world has it, else once it arrived (DeliverReceivedFile). False without such a peer or
// file.
bool ImportTopicFile(uint32_t key);
// A file a peer sent (transfer type 130) goes to the proc waiting for it.
void DeliverReceivedFile(uint16_t index);
// Applies the world's client defaults (view, perspective, eye ...) to the record.
void ApplyWorldClientDefaults(uint16_t index);

