// The world's listening port: opening, moving and closing it within the ports the server may
// use, the world's visibility on the hub, the idle check of silent clients while a port is open,
// the orderly end of the port at shutdown, and the network diagnostics. The listening socket is
// a ServerSocket whose prototype link is the server-side link, so every accepted connection
// becomes a client.
#pragma once

#include <cstdint>

#include "libvorn/server/session/vornserver.h"

class ServerSocket;

// port text: "local"/"none" stop listening, "auto" allows free choice, "any" or a number opens.
bool OpenWorldPort(const char* portText, const char* worldPath, const char* masterText, const char* slaveText);
// The idle check every 300 seconds (a timer callback; tests call it directly).
void PortIdleCheck(int id, void* data);
void SetPortAndVisibility(VornServer* server, const char* portText, WorldVisibilityEnum visibility,
                          const char* channel);
void ReportServerStatus();
void ClosePortAndLinks();
bool IsNetworkIdle();
void PrintNetworkDiagnostics();

// The open port (0 none), whether one is open, and whether it was asked for by number.
uint16_t GetServerPort();
bool IsPortOpen();
bool IsPortFixed();
bool IsPortFreeChoice();
// The listening socket, made when there is none (the port of in-process links too).
ServerSocket* WorldPortSocket(bool create);
WorldVisibilityEnum GetWorldVisibility();
// The -slave token this server was started with (-1 none); the master proves itself with it.
int32_t SlaveToken();
// In CGI mode the URL of the running script (without the query); else "qorva://address:port"
// when a port is open and the world's internet address is known; 0xFFFF otherwise.
uint32_t GetWorldUrlId();
// Tests: the port closed, the socket deleted, every flag cleared.
void ResetWorldPort();
