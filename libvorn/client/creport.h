// The client's state report and the world's resource list (cf. creport.cpp).
#pragma once

#include <cstdint>

struct ClientResource;

// The preference flags the report sent last (message 105).
extern uint8_t ClientFlagsLastSent;
// 0 while idle; the deletion of a mob or obj and the clearing of the run grids set it to 1, and
// the far-atom check runs on the tick it would pass 5.
extern uint8_t ClientFarAtomCountdown;
// The download priority of a wanted resource entry by its type and the media flags (0 not to be
// asked for); fonts and entries needed now gain 10, others need downloading from the server and
// the index within the world's download limit (unless every resource is wanted).
int ClientResourcePriority(uint32_t index, const ClientResource* entry);
// Hands a resource's file from the caches to the front end (ResourceReady_CIO); false when the
// entry is missing, still in transfer, cannot be opened or there is no front end.
bool ClientLoadResource(uint32_t index);
