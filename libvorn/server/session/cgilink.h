// The one client of a world server started with -cgi: an in-process link of the world port whose
// output is the HTTP response on standard output. The request (cgirequest.h) is read once, its
// cookies and parameters go to a new /CGI object of the world, the user is settled (the web
// server's user, a login certificate, or a guest), and the world's texts and files sent to that
// client become the response body, after the header lines the /CGI object's HttpHeader prints.
#pragma once

#include <cstdint>

#include "libvorn/server/session/slink.h"

class FileSender;

class CgiLink : public ServerSideLink {
public:
  CgiLink() = default;
  explicit CgiLink(uint16_t index) : ServerSideLink(index) {}

  ClientSocket* New(uint16_t slot, ServerSocket* server) override;
  // Never expected: reported as a BUG line.
  void HandleMsg(NetMsg* msg) override;
  void Event_NetDown() override;
  // Texts (39, 132, 167) go to standard output, after the header block; everything else is
  // dropped. Answers true for every message.
  bool WriteMsg(NetMsg* msg) override;
  // Before the first output: HttpHeader of the record's CGI object, then the blank line that ends
  // the header block. Once per run; nothing while the record has no CGI object.
  void SendHeader();

  static CgiLink& Prototype();

  uint8_t headerSent = 0;
  uint8_t authRequired = 0;   // the /CGI object asked for a login certificate
};

// Serves the request of the CGI environment and standard input; once, after the world started in
// CGI mode. A malformed request gets status 400 and the run ends.
void HandleCgiRequest();
// The CGI client: a CgiLink in the world port's table with its record marked CGI and its address
// taken from REMOTE_ADDR. Its index, or 0xFFFF when none can be made.
uint16_t CreateCgiClient();
// The record's address from REMOTE_ADDR again (none when unset).
void SetCgiClientAddress(uint16_t index);
// Copies the file of the transfer to the response (after the header block). False, with nothing
// written, when index is not the CGI client or the file cannot be read.
bool WriteCgiFile(uint16_t index, FileSender* sender);
// The /CGI object's Login and Logout: the login redirect page, or the logout page that also
// clears the certificate cookies, for url (empty: the current page). Both stand for the header
// block of the response. Nothing outside CGI mode.
void CgiObjectLogin(const char* url);
void CgiObjectLogout(const char* url);
