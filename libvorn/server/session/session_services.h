// What the built-ins and the interpreter call on the client sessions of the world server: child
// servers, exports, imports and pages, the shared broadcast message, stat panels, the client's
// New and the debug commands, and the sessions' test seam. What the world model itself calls on
// them (the client records, the view notices, the stop request and the log) is declared in
// server/world/sessioncalls.h, which this header includes for its callers.
#pragma once

#include <cstdint>
#include <string>

#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/world/sessioncalls.h"
#include "libvorn/utils/soundparams.h"
#include "libvorn/utils/value.h"

class FileSender;
class NetMsg;

// Starts a copy of the server program on the world as a child server that reports back under
// the wait key; true when it started (*pid set).
bool StartChildServer(const char* worldPath, const char* portText, uint32_t waitKey, const char* const* options,
                      int optionCount, int32_t* pid);
// Sends value to the world at the address (string id) with the world's Export, naming the
// players of the players value (a mob, a client, a list of them, a turf or area); the answer
// comes back under the wait key. True when the request went out.
bool ExportToAddress(uint32_t address, const Value& value, uint32_t waitKey, uint16_t port, const Value& players);
// The world's Import: the file the peer of the Topic being handled announced goes to the proc
// waiting on the key. True when it started.
bool RequestWorldImport(uint32_t waitKey);
// Message 152: asks the player's client for a file (its hub savefile when the query is empty);
// the answer comes back as a prompt answer under the key. False for a client that can't answer.
bool RequestClientImport(uint16_t index, uint32_t query, uint32_t waitKey);
// Message 95: asks the player's client to send a page (through its own hub link) to the keys;
// its answer (the hub's result) comes back under the key. False for a client that can't answer.
bool RequestPage(uint16_t index, const char* text, const char* const* keys, uint16_t count, const char* options,
                 uint32_t waitKey);
// Test seams: a child-server start and an export to an address that, when installed, run instead
// of the real ones.
extern bool (*StartChildServerHook)(const char* worldPath, const char* portText, uint32_t waitKey,
                                    const char* const* options, int optionCount, int32_t* pid);
extern void (*ExportToAddressHook)(uint32_t address, const Value& value, uint32_t waitKey);

// ---- the shared broadcast message: each output statement builds one, then delivers it ----
// A builder empties the message and starts the new one (the caller sends it before the next).
// Message 27, a file action: the value's type code and data, two more words and the mode.
void BeginBroadcast(uint8_t kind, uint32_t a, uint32_t b, uint32_t c, uint8_t mode);
// Message 39 with the text, or 167 with the target control's name too when target is not empty.
void BeginTextMessage(const char* text, const char* target);
// Message 180: the control that was sent a null value.
void BeginClearOutput(const char* control);
// Message 121: a URL for the client to open.
void BeginUrlMessage(const char* url);
// Message 51 for a live image; nothing is built for a dead id.
void BeginImageMessage(uint32_t image);
// Message 109 with the sound record.
void BeginSoundMessage(const SoundParams* sound);
// Message 176 for one client: the thing as that client sees it, with the control text (null: "").
void BeginOutputText(uint16_t client, Value thing, const char* control);
// Message 37: a missile of the appearance from the start turf to end (a turf, or the mob or obj
// it names); false when either end has no turf.
bool BeginMissileMessage(uint32_t appearance, Value start, Value end);
// Message 108: the icon state or icon played once on the atom (a turf, obj or mob); false when
// the kinds do not fit.
bool BeginFlickMessage(Value state, Value atom);
// Deliver the current message to a client (once per message), a mob's client, or every client.
bool BroadcastToClient(uint16_t client);
bool BroadcastToMobClient(uint32_t mob);
void BroadcastToAll();
// The texts the current message carries (39 and 167: one; 132: two); false for other messages.
bool GetBroadcastTexts(const char** first, const char** second);
// The stat panel of a client: the panel (string id, 0xFFFF none) for the lines that follow, and
// whether the player is looking at it; a line added to the current panel.
bool ClientStatPanel(uint16_t client, uint32_t name);
void ClientStatLine(uint16_t client, uint32_t name, Value value);

// The shared broadcast message as the test hooks see it.
struct BroadcastNote {
  uint16_t type = 0;             // message type, 0 while none was built
  std::string text, second;      // 39, 167, 121, 180: the text(s)
  uint8_t kind = 0;              // 27
  uint32_t a = 0, b = 0, c = 0;
  uint8_t mode = 0;
  uint32_t image = 0;            // 51
  SoundParams sound{};           // 109
  Value thing = kNullValue;      // 176: the thing; 37: the end; 108: the atom (not counted)
  Value start = kNullValue;      // 37: the start turf; 108: the icon state or icon (not counted)
};
// Sets the client's stat object (counted in the record) and marks its panels for refresh.
void SetClientStatObj(uint16_t index, Value object);
// Sends the mob's group (message 24) to the mob's client.
void SendGroupToClient(uint32_t mob);
// Runs the client's New with the text (string id, 0xFFFF none); the result goes to the callback,
// which the call takes over. The answer is the result when no callback is given.
Value CallClientNew(uint16_t index, uint32_t text, ProcResultCallback callback, void* data);
// The server's handlers of the built-in debug commands ("debug=...") and debug topics; they keep
// their own access checks.
void HandleDebugCommand(Value usr, const char* text);
void HandleDebugTopic(Value usr, Value hsrc);

// A test seam: installed, it stands for the client table and takes the notices (clients over
// test-owned Link records, recorded notices); without one the server's own clients serve.
class SessionHooks {
public:
  virtual ~SessionHooks() = default;
  virtual Link* GetLink(uint16_t index) { (void)index; return nullptr; }
  virtual uint16_t SlotCount() { return 0; }
  virtual void KickClient(uint16_t index, uint16_t reason) { (void)index, (void)reason; }
  virtual void SetClientMob(uint16_t index, Value mob) { (void)index, (void)mob; }
  virtual void MarkClientsForAppearances() {}
  virtual void UpdateAllClientVerbs() {}
  virtual void SetHostingGameState(bool on, bool notify) { (void)on, (void)notify; }
  virtual void RequestStop(int code) { (void)code; }
  virtual bool Rebooting() { return false; }
  // A line of the server's log; true when the hook kept it (nothing goes to standard error).
  virtual bool ServerLog(const char* text) { (void)text; return false; }
  // The current broadcast message delivered to a client that exists.
  virtual void Delivered(uint16_t client, const BroadcastNote& message) { (void)client, (void)message; }
  // A message sent to one client (SendMsgToClient); the message stays the caller's.
  virtual void SentToClient(uint16_t index, const NetMsg* msg) { (void)index, (void)msg; }
  // A transfer queued for the client (QueueUploadToClient); true when the hook took it (it
  // retains the record to keep it).
  virtual bool QueuedUpload(uint16_t index, FileSender* sender) { (void)index, (void)sender; return false; }
  // A file asked of the client's peer (RequestFileFromClient).
  virtual void RequestedDownload(uint16_t index, uint32_t id, uint16_t type) { (void)index, (void)id, (void)type; }
  // Whether the client's link holds output it could not send yet.
  virtual bool HasUnsentOutput(uint16_t index) { (void)index; return false; }
};
extern SessionHooks* InstalledSessionHooks;
