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
// Marks in use, in the resource caches, every resource that world values, appearances (their
// icons) and the world record's script, skin and prepared forms name, and verifies the compiled
// resources. An entry in use is never expired until its cache is reloaded; the dynamic
// resources left unmarked are the ones a compaction may drop.
void MarkResourcesInUse();
