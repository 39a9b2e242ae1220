// The world a client hosts: a compiled world file that the client opens is served by this
// process's world server and paired in-process with the client's link, and a world can also be
// started in a child process that reports its port back. These are all the operations the client
// engine needs of such a world; the client's files reach the world server through this header
// alone, and the bodies live with the world server's sessions (server/session/hostedworld.cpp).
#pragma once

#include <cstdint>

class ClientSocket;
class ResourceCache;
class CacheEntry;

// ---- the world this process serves ----

// Whether this process has a world server at all (one may be starting, running or stopping).
bool HostsWorldServer();
// Whether that server's world is loaded and running.
bool HostedWorldRunning();
// Whether a stop of that server was requested; false without one.
bool HostedWorldStopRequested();
// Starts serving file (a path from the working directory) on portText ("AUTO" for any free
// port) with the given options, all of them trusted; an invalid option, a refused directory or a
// port that cannot open stop the server again.
void StartHostedWorld(const char* file, const char* portText, const char* const* options, int count);
// Asks the server to stop (the loop ends at its next wait).
void StopHostedWorld();
// Starts the staged shutdown of the hosted world (Del gets its grace period, links close).
void ShutDownHostedWorld();
// Closes the world this process serves, if any, then calls done(data).
void CloseHostedWorldThen(void (*done)(void*), void* data);
// Pairs the client's link with a local link of the world port; the link stays the caller's.
void ConnectToHostedWorld(ClientSocket* link);
// The port the hosted world listens on; 0 when none is open.
uint16_t HostedWorldPort();
// The text of the hosted world's channel ("" without a world).
const char* HostedWorldChannel();
// How the hub lists the hosted world.
enum class HostedListing { kInvisible, kPublic, kPrivate };
// Opens the world port on any port and has the hub list the world as listing under channel.
void SetHostedWorldListing(HostedListing listing, const char* channel);
// The key name under which this process is known to the hub, which the client sets at its login
// and a hosted world's server logs in under (never null; empty when none was set), and its change
// (a copy of name is kept; null stores an empty text; a failed copy keeps the old one).
const char* HostedWorldKeyName();
void SetHostedWorldKeyName(const char* name);
// The hub's answers to a medal action and an information exchange that a proc of the hosted
// world waits for under key (text may be null and stays the caller's); without a waiting proc
// nothing happens.
void AnswerHostedMedalAction(int8_t result, const char* text, int32_t key);
void AnswerHostedInfoExchange(const char* text, int32_t key);
// The entry for a resource id in the caches of the hosted world, with its cache in *from; null
// (and *from untouched) without a loaded world or when none of its caches holds the id.
CacheEntry* FindHostedWorldResource(uint32_t id, ResourceCache** from);

// ---- a world server started in a child process ----

// A listener on 127.0.0.1 for the report of a child server: *token is drawn for it and
// completion gets the reported port and the token. False when no port could be had.
bool ListenForWorldServerReport(void (*completion)(uint32_t port, uint32_t token), uint32_t* listenPort,
                                uint32_t* token);
// Closes the listener of a token whose child could not be started.
void DropWorldServerReport(uint32_t token);
// Starts the world server program on worldPath in a child process; false when it could not start.
bool SpawnWorldServer(const char* worldPath, const char* portText, const char* const* options, int count,
                      int32_t* pid);
