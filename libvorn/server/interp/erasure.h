// The erasure of a deleted thing's references (EraseObject, declared with the interpreter's
// services) and the release of every run at world shutdown.
#pragma once

#include "libvorn/server/interp/exec.h"

// Calls the installed value visitor on every Value of a context chain (from the context along
// its caller links).
void VisitContextValues(ExecContext* context);
// One more reference of the thing being erased was found (a built-in proc state's own count).
void NoteErasedReference();
// World shutdown: the runs on the C stack end at their next instruction, every wait is released
// (its run queued as abandoned), then every queued run is freed without running.
void ReleaseAllProcs();
// Marks every resource that world values name, and verifies every resource of the world's list,
// in the resource caches (entries in use are never expired).
void MarkResourcesInUse();
