// Provisional bodies of back-end services (see pending_backend.h) whose modules have not landed:
// none remain beyond the declarations kept for their users.
#include "libvorn/builder/pending_backend.h"

#include <cstdlib>

#include "libvorn/builder/ctables.h"
#include "libvorn/builder/instances.h"
#include "libvorn/builder/objtree.h"
#include "libvorn/builder/rscfiles.h"
#include "libvorn/builder/vornbuilder.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/streditor.h"
#include "libvorn/utils/worldrsc.h"

