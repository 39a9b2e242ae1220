// The built-in member procs: the dispatcher that runs the built-in proc of a called name for src
// when the world defines none (CallBuiltinProc, declared in builtins_services.h with the parent
// call CallMethod), the default Login, Logout and Topic, and the routines that run a verb
// argument's candidate proc for a client. The list procs and the outside operations of the world,
// savefiles and special objects have their own units.
#pragma once

#include <cstdint>

#include "libvorn/server/builtins/verbargs.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/utils/value.h"

// 0 while a typed verb argument is matched, 1 while its completions are listed; world code reads
// it through a read-only variable reference.
extern uint8_t verbArgCompletionMode;

// The default Login of a mob: a mob with a client and no location is offered the turfs in cell
// order (those whose appearance is not dense) through its Move until one accepts it; the client's
// stat object becomes the mob. Always the number 1. Runs world code.
Value DefaultMobLogin(const Value& usr, const Value& mob);
// The default Logout of a mob: its client loses the mob and is kicked with reason 0.
void DefaultMobLogout(const Value& mob);
// The default Topic of every src but the world (href, href_list, hsrc and an optional href that
// replaces the first); arguments borrowed, the result counted.
Value DefaultTopic(const Value& usr, const Value* args, uint32_t argc);

// Matches the typed text against the candidates and sends the match to the client (held for it).
void AnswerVerbArgument(uint16_t client, const char* typed, const Value& usr, uint32_t kinds, uint16_t proc,
                        const Value& src, const Value* args, uint32_t argc);
// The match of the typed text among the proc's candidates, counted (null when none).
Value MatchVerbArgumentByProc(const char* typed, const Value& usr, uint32_t kinds, uint16_t proc, const Value& src,
                              const Value* args, uint32_t argc);
// The names among the proc's candidates that complete the typed text, sent to the client.
void SendVerbArgumentCompletions(uint16_t client, const char* typed, const Value& usr, uint32_t kinds, uint16_t proc,
                                 const Value& src, const Value* args, uint32_t argc);
// As SendVerbArgumentCompletions, the malloc'ed names (each malloc'ed) returned to the caller.
void ListVerbArgumentCompletionsByProc(uint16_t client, const char* typed, const Value& usr, uint32_t kinds,
                                       uint16_t proc, const Value& src, const Value* args, uint32_t argc,
                                       char*** names, uint32_t* count);
