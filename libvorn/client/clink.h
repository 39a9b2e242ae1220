// The world link: the client's binary connection to one world server. ClientNet speaks the framed
// message protocol: it opens the session with the hello (message 1), completes the server's
// reply, sends the login (26), handles the link-level messages itself (1, 28, 31, 40, 54, 158,
// 159) and hands every other message to the client's message dispatcher. There is at most one
// client link in the process, CurrentClientLink; opening a link by address is OpenClientLink.
#pragma once

#include <cstdint>

#include "libvorn/net/clisock.h"
#include "libvorn/utils/callback.h"
#include "libvorn/utils/timepair.h"

class Url;

class ClientNet : public ClientSocket {
public:
  ClientNet();
  ~ClientNet() override;

  void HandleMsg(NetMsg* msg) override;
  void Event_NetUp() override;
  void Event_NetDown() override;
  void Event_DecodeFailed() override;
  // File transfers (the transfer unit's): a pushed export file, a finished download or upload,
  // progress and idle reports.
  void Event_RequestToPushFile(FileSender* download) override;
  void Event_FileReceived(FileSender* download) override;
  void Event_FileSent(FileSender* sender) override;
  void Event_UploadProgress(const char* name, uint32_t total, uint32_t done) override;
  void Event_DownloadProgress(const char* name, uint32_t total, uint32_t done) override;
  void Event_TransferIdle() override;

  // The ten-second timer of a close request the server has not answered: closes the link.
  void CloseTimerFired();

  TimeVal32 closeRequestTime;     // first close request; {0, 0} = none
  uint8_t sequenceStartPending;   // the next hello carries a starting sequence number
  ClassyTimer<ClientNet> closeTimer;
};

// A hub certificate asked for the client auth key of message 28. The link owns it, so an answer
// that comes after the link died fires nothing.
class LoginCertCallback : public ClassyCallback {
public:
  LoginCertCallback(ClassyCallbackFunction function, ClassyCallbackCleanup* owner, uint32_t key)
      : ClassyCallback(function, owner, nullptr), authKey(key) {}
  uint32_t authKey;
  uint32_t certificate = 0;   // the number the hub's answer spells
};

// The client's one link (a ClientNet or one of the text links); replacing it destroys the old.
extern ClientSocket* CurrentClientLink;
// The effective flags the login carried (the state report resends them when they change).
extern uint8_t ClientFlagsSent;
// Makes link the current link, destroying the previous one first.
void SetCurrentClientLink(ClientSocket* link);

// Message 1 on the link: client version 493, needed version 276, the key word (a random R less
// the shared offset; R becomes the scrambler key) and, on a link's first hello, a starting
// sequence number.
void ClientSendHello(ClientNet* link);
void ClientSendHello();
// The server's reply to the hello (message 1): versions, flags, fillers, the key increment; then
// the login, or a close request for a guest on a server that takes none.
void ClientLinkConnect(ClientNet* link, NetMsg* msg);
// Message 26: the connection's path, the open key's ticket, the trailer (6, 28 or 32 bytes).
void ClientSendLogin(ClientNet* link);
// Asks the server to close the session: message 0 once, a hard close after ten seconds.
void ClientLinkRequestClose();
// Message 54: advances the scrambler key by the stored auth key password.
void ClientLinkRekey(ClientNet* link);

// Operations on CurrentClientLink; each does nothing without a link.
const char* ClientLinkAddressText();
void ClientLinkAbortTransfers();
void ClientLinkClose();
void ClientLinkShutdown();
void ClientLinkDestroy();
void ClientCancelUpload();
void ClientLinkDropSequence();
void ClientLinkHoldWrites();
void ClientLinkReleaseWrites();

// File transfers of the world link (their own unit): an offered download taken (into the
// resource cache) or refused, or saved to a path (an empty path refuses it).
class FileSender;
void ClientAcceptDownload(bool accept, FileSender* transfer);
void ClientSaveDownloadTo(const char* path, FileSender* transfer);
// The export action of a pushed file's parameters: 0 ftp, 1 run, 3 browse_file/browse,
// 4 browse_rsc, 6 (empty parameters: the key's savefile), 7 browse_text, 8 load_rsc,
// 9 output_file; -1 refused (any other name, or parameters that are no world address).
int ClientExportAction(const char* params);
// A finished export (message 159): handled by its action, then answered with message 155.
void ClientExportReceived(FileSender* transfer);

// Opens the client's link for a parsed address (see clink.cpp for the kinds handled here).
void OpenClientLink(Url* url);
// Tests: when set, OpenClientLink hands the address to it and opens nothing.
extern void (*OpenClientLinkCapture)(Url* url);
// Kind 2: the world file runs in this process (after any world it runs is shut down), then
// ClientRunWorldFile pairs a new world link with it in-process. Kind 6: the connection script
// runs and the address it defines is opened.
void OpenWorldFileLink(Url* url);
void ClientRunWorldFile(void* request);
void OpenScriptLink(Url* url);
// A child server started for the front end reported its address and port.
void ClientLocalServerReady(const char* address, uint32_t port);
// The port the world of this process listens on, 0 when none.
long ClientLocalServerPort();

// Tests only: the link unit's globals back to their start (destroys a current link).
void ResetClientLinkState();
