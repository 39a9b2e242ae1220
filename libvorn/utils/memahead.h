// Memory prepared ahead of a program that is about to fill a heap whose size it can foresee (the
// compiler, from the size of each source file it opens). The first touch of a page costs a page
// fault, and the system later frees every page one by one when the program ends: a few
// microseconds a page on a virtual machine, tens of milliseconds for the tens of megabytes a
// large compile fills. Once started, every expectation grows the main heap by that much at once
// and asks the system to back those blocks with huge pages (2 MB each where the system has them),
// so that the program takes one fault, and the system frees one page, for hundreds of small ones.
// Nothing the program reads or writes changes. The heap's memory then stays with the process (it
// is not given back to the system when freed), which suits a program that runs once and exits.
//
// A sanitizer build, a system without huge pages for the asking, or a failed step leaves the
// program's pages as they would be without this; nothing else depends on it.
#pragma once

#include <cstddef>

// Makes later expectations prepare memory ahead; until then ExpectMemory does nothing. Call it
// once, early, from a program's main thread.
void StartMemoryAhead();

// The program will soon fill about bytes more of the heap. Expectations are gathered until they
// are worth a step (a few megabytes), then the heap grows by them and its new blocks are backed
// by huge pages.
void ExpectMemory(size_t bytes);

// ExpectMemory for a source file of the given descriptor: its size (when it is a regular file)
// times perByte.
void ExpectMemoryForFile(int fd, size_t perByte);
