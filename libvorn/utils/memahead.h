// Memory mapped ahead of a program that is about to fill a heap whose size it can foresee (the
// compiler, from the size of each source file it opens). The first touch of a page costs a page
// fault, a few microseconds each on a virtual machine: tens of milliseconds for the tens of
// megabytes a large compile fills. Once started, every expectation grows the main heap by that
// much at once and has a second thread map its pages in (madvise MADV_POPULATE_WRITE) while the
// program goes on, so the program finds them mapped. Nothing a thread reads or writes changes:
// mapping a page in keeps its contents. The heap's memory then stays with the process (it is not
// given back to the system when freed), which suits a program that runs once and exits.
//
// A sanitizer build, a kernel without the call, or a failed step leaves the program to fault its
// pages in itself, as without this; nothing else depends on it.
#pragma once

#include <cstddef>

// Makes later expectations map memory ahead; until then ExpectMemory does nothing. Call it once,
// early, from a program's main thread.
void StartMemoryAhead();

// The program will soon fill about bytes more of the heap. Expectations are gathered until they
// are worth a step (a few megabytes), then the heap grows by them and their pages are mapped in
// behind the caller's back.
void ExpectMemory(size_t bytes);

// ExpectMemory for a source file of the given descriptor: its size (when it is a regular file)
// times perByte.
void ExpectMemoryForFile(int fd, size_t perByte);
