// The view and range lists (view, oview, range, orange), the mobs that see or hear a centre
// (viewers, oviewers, hearers, ohearers) and the contents of a location, appended to a location
// list. Each starts from the server's view of the centre's turf and filters each candidate by the
// viewer's sight; the forms with an "o" leave the centre out. Sizes come as the view-size rules
// make them (-12345 the default). The list builders of builtins_services.h are declared there.
#pragma once

#include <cstdint>

#include "libvorn/server/builtins/atomiter.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/builtins/directions.h"
#include "libvorn/utils/value.h"

void ViewersList(const Value& centre, LocList list, int width, int height, uint32_t kind);
void OViewersList(const Value& centre, LocList list, int width, int height, uint32_t kind);
void HearersList(const Value& centre, LocList list, int width, int height, uint32_t kind);
void OHearersList(const Value& centre, LocList list, int width, int height, uint32_t kind);

// Whether the viewer (sight flags, see_invisible) sees the candidate on a cell with the bits.
bool CanSeeAtom(const Value& viewer, const Value& candidate, uint32_t sight, uint8_t seeInvisible, uint8_t bits);
// Whether the candidate (a mob by its own sight; anything else sees plainly) sees the centre.
bool CanSeeCentre(const Value& candidate, const Value& centre, uint8_t bits);
