// The appearance of whatever a Value names (a type's appearance is built from its compiled
// prototype once and kept with one reference), and the readers that go through an atom's
// appearance: its name, gender and pixel offsets. None of them takes a reference for the caller.
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

// 0xFFFF when the Value names nothing with an appearance. A datum whose interface has both icon
// bits runs its RscFile proc: world code may run.
uint32_t GetAppearance(const Value& v);
// The type's appearance, built once; an id past the type table gets the default appearance.
uint32_t GetTypeAppearance(uint32_t type);
// The area type's appearance; a bad id gets the default appearance with flags 12.
uint32_t AreaTypeAppearance(uint32_t type);
// The string id of the name of what v names; 0xFFFF for none. GetNameText gives its text ("" for
// none).
uint32_t GetNameString(const Value& v);
const char* GetNameText(const Value& v);
// 0 neuter, 1 male, 2 female, 3 plural.
int GetGender(const Value& v);
int16_t GetPixelX(const Value& v);
int16_t GetPixelY(const Value& v);
int16_t GetPixelZ(const Value& v);
uint16_t GetPixelStepSize(const Value& v);
