// Output to clients: the one shared broadcast message with its 8-bit serial, the builders that
// fill it (texts, browse texts, output to a control, URLs, sounds, file actions, the reboot
// notice), the per-recipient step that adapts or skips a message for one client, and the senders
// that pick the recipients. A builder resets the shared message; its delivery follows before any
// other builder runs.
#pragma once

#include <cstdint>

#include "libvorn/server/session/session_services.h"
#include "libvorn/utils/value.h"

class NetMsg;

// The shared broadcast message (marked shared: links scramble copies of it).
NetMsg& BroadcastMsg();
// What the test hooks of world code see of it.
BroadcastNote& SharedNote();
// The generation of the message now in it (from 1; 0 before the first build).
uint64_t BroadcastSerial();
// Empties the shared message, gives it the type, clears its error and advances the serial.
NetMsg& BeginSharedMessage(uint16_t type);
// The type of a shared message that holds nothing to deliver (a builder that failed).
inline constexpr uint16_t kNoSharedMessage = 0;

// The builders and senders of the output operator (BeginTextMessage, BeginOutputText,
// BroadcastToClient ...) are declared in session_services.h; these are the session's own.

// Message 132: as BeginTextMessage without target, then the second text and 1 when text is null.
void BeginBrowseMessage(const char* text, const char* second);
// Message 39 with the text and one line end (none when it ends in the no-line-end code).
void BeginTextLine(const char* text);

// The client value reference of messages 176 and the stat and map updates; appearances the
// client does not know are sent to it first.
void PutClientValueRef(NetMsg* msg, Value v, uint16_t index);

// The per-recipient step: false for a missing client or one neither in the world nor serving a
// CGI request, and for messages the client skips.
bool SendBroadcastToLink(NetMsg* msg, uint16_t index);

// Message 30 to every client; clients in the world wait for the reboot (state 4) and the key of
// the first client is reserved for the logins after it.
void SendRebootNotice();
// The world's reserved key after a reboot (heap text, or none).
char*& ReservedKeyText();

// RemoveClientImage (server/world/sessioncalls.h) puts the removal at the front of the client's
// image updates; they go with its next update or image message. Message 52 with the id of every
// pending removal, first to last (0xFFFF for an entry that is no image); nothing when none is
// pending.
void SendImageRemovals(uint16_t index);

// Message 191 (byte 1), then the client is removed.
void SendGoodbye(uint16_t index);
// Message 112 with the direction.
void SendClientDir(uint16_t index, uint8_t dir);
// Message 131: the answer of the world's Topic to a topic query (completion of the Topic call).
void SendWorldTopicResult(Value result, void* data);
