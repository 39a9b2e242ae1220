// The sounds the world plays and the two that wait for their resource files.
#pragma once

#include <cstdint>

struct SoundParams;

// The waiting sounds' resource indexes (0xffff none): [1] for channel 1, [0] for the others.
extern uint32_t ClientPendingSound[2];
// Plays the sound now, or, while its resource file has not arrived, keeps it waiting in its
// channel's slot (replacing a sound waiting there) and asks for the file.
void ClientPlaySound(SoundParams& sound);
// Plays the waiting sounds again (channel 1's first); one whose file still hasn't come waits on.
void ReplayPendingSounds();
