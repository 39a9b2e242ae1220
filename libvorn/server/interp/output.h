// Output of world code to players: one value to a target (the output operator and output()),
// sound files, and the sound record of a sound object. Each output builds one shared broadcast
// message and hands it to the target's recipients.
#pragma once

#include <cstdint>

#include "libvorn/utils/soundparams.h"
#include "libvorn/utils/value.h"

// The message m to the target t, for the control c (null for the output operator). A savefile
// target stores m. Runtime errors: "bad output" (a savefile refused it), "bad output value".
// Values borrowed.
void OutputValue(Value t, Value c, Value m);
// Sends the sound file f (null stops the channel) to t's recipients at volume 0-100, with repeat,
// wait and channel. "bad sound" for a file that is no resource. Values borrowed.
void PlaySound(Value t, float volume, Value f, int32_t repeat, uint8_t wait, uint8_t channel);
// The sound record of a sound object, from its variables (the world's version decides which).
void SoundParamsOfDatum(Value sound, SoundParams* out);
// Whether v is a datum of the sound type.
bool IsSoundDatum(Value v);

struct ExecContext;
// The text of the format string with the n values at the top of the run's stack, which leave it
// (the format_text instruction's): its string id with one reference, taken before the values
// go (the text may be one of theirs, freed with it otherwise); 0xFFFF when it cannot be added.
uint32_t FormatStackText(ExecContext* c, uint32_t format, uint32_t n);
