// The teardown of a loaded world: after the server has stopped running it (the loaded-world path
// released, so no Del proc runs and no count deletes), FreeWorld frees every run-time thing and
// every table the loader built, and a new world can be loaded with ids from 0.
#pragma once

// Frees the whole world in time linear in its size: the heap objects and global values that
// things hold are released first, then every table at once (no erasure per thing, since every
// holder goes too). The world context's bags stay for its own Reset.
void FreeWorld();
