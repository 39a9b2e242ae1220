// The compile pass: turns the parsed object tree of a project into the compiled world's tables
// (resource cache, string seeds, built-in types, scripts and skins, the resolution rounds, the
// compile-time settings) and hands the world's settings to the host.
#pragma once

#include <cstdint>

// Runs the pass for a project whose base name (no directory, no extension) is name; its output
// names are name.rsc and name.sym in the current directory. Success is the builder's error flag
// staying clear.
void CompileProject(const char* name);
// The next CompileProject deletes the project's resource cache first.
void RequestResourceCacheDiscard();
bool ResourceCacheDiscardPending();

// The world's initialisation code: opened (and published as WorldInitContext) before the
// resolution rounds; finished after them, when it holds code, into the world's init proc, then
// withdrawn. The compile pass and the test harness that runs its steps use both.
void OpenWorldInitCode();
void FinishWorldInitCode();

// Counter of resolution rounds past which the pass gives up.
inline constexpr uint32_t kMaxResolutionRounds = 10001;
