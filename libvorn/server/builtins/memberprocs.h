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

// How a built-in that waits for an outside answer takes the running proc off the C stack: the
// frame first and then, when its caller waits on it, the waiting callers; or the frame with every
// caller that waits on it in one step. Both leave the same chain behind.
enum class SuspendForm : uint8_t { kFrameFirst, kWholeChain };

// Suspends the proc whose instruction called the running built-in until the answer of the wait
// kind and key arrives (reserved: a wait entry taken for the request, 0xFFFF none; heldA/heldB
// kept alive meanwhile): the frame is detached with the callers that wait on it and parked in the
// wait table; when the built-in returns, the frame's call bracket ends the C-stack run and each
// detached caller's. The answer resumes the copy past its call with the answer as the call's
// value. False (the reservation given back, nothing detached) when no proc runs, the frame has no
// call bracket open, its src was deleted or the copies cannot be made: the built-in answers then
// as though its operation had failed.
bool SuspendRunningProc(SuspendForm form, uint8_t kind, uint32_t key, uint16_t reserved = 0xFFFF,
                        Value heldA = kNullValue, Value heldB = kNullValue);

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
