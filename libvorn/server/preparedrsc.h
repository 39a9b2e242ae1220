// The world state's map of prepared resources: a resource id to the id of the form prepared from
// it (rendered dynamic icons, resources packed for browser clients). The prepared forms live in
// the world's dynamic cache, so the map is emptied whenever that cache is opened afresh.
#pragma once

#include "libvorn/utils/bag.h"
#include "libvorn/utils/rscid.h"

// A Bag of CRCMap items {resource id, prepared id}; one per process, created on first use.
Bag& PreparedResourceMap();
