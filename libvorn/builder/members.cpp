/*
 * Keeps the built-in members of the script's types in fixed tables and answers lookups by scope
 * and name id. A name's text first becomes an id through a hash index built at compile time, and a
 * type node becomes a scope by pointer comparison. The scope and id then select a member row,
 * searching the scope's own set and then the set it continues with. Using a member can also record
 * facts about the world being built, which is the one place here that changes shared state:
 * WorldFlags and the compatibility levels. The tables are constant, so lookups depend on no
 * earlier call except that BuiltinTypes must already hold the nodes to compare with.
 */
#include "libvorn/builder/members.h"

#include <cstring>
#include <string_view>

#include "libvorn/builder/builtintypes.h"
#include "libvorn/builder/compilestate.h"
#include "libvorn/builder/predef.h"
#include "libvorn/builder/worldflags.h"

namespace {

// Short forms for the flags column of kMembers, so that a row fits on one line. They are bits and
// combine with |, as in LIST | RO; a row with 0 carries none of them.
constexpr uint32_t RO = kRefReadOnly;
constexpr uint32_t LIST = kRefList;
constexpr uint32_t PROC = kRefProc;

// Each set in its search order; a set's rows are contiguous.
constexpr BuiltinMember kMembers[] = {
    // ---- /mob (continues with the atom set) ----
    {kScopeMob, kPredefSeeInvisible, 0, nullptr},
    {kScopeMob, kPredefSeeInfrared, 0, nullptr},
    {kScopeMob, kPredefAnimateMovement, 0, nullptr},
    {kScopeMob, kPredefSeeInDark, 0, nullptr},
    {kScopeMob, kPredefSight, 0, nullptr},
    {kScopeMob, kPredefLoc, kRefAtom, "/atom"},
    {kScopeMob, kPredefX, 0, nullptr},
    {kScopeMob, kPredefY, 0, nullptr},
    {kScopeMob, kPredefZ, 0, nullptr},
    {kScopeMob, kPredefPixelStepSize, 0, nullptr},
    {kScopeMob, kPredefGlideSize, 0, nullptr},
    {kScopeMob, kPredefLocs, LIST, nullptr},
    {kScopeMob, kPredefStepX, 0, nullptr},
    {kScopeMob, kPredefStepY, 0, nullptr},
    {kScopeMob, kPredefStepSize, 0, nullptr},
    {kScopeMob, kPredefBoundX, 0, nullptr},
    {kScopeMob, kPredefBoundY, 0, nullptr},
    {kScopeMob, kPredefBoundWidth, 0, nullptr},
    {kScopeMob, kPredefBoundHeight, 0, nullptr},
    {kScopeMob, kPredefGroup, LIST | kRefMob, nullptr},
    {kScopeMob, kPredefClient, kRefClient, "/client"},
    {kScopeMob, kPredefScreenLoc, 0, nullptr},
    {kScopeMob, kPredefKey, 0, nullptr},
    {kScopeMob, kPredefCkey, 0, nullptr},
    {kScopeMob, kPredefBounds, 0, nullptr},
    {kScopeMob, kPredefBump, PROC, nullptr},
    {kScopeMob, kPredefLogin, PROC, nullptr},
    {kScopeMob, kPredefLogout, PROC, nullptr},
    {kScopeMob, kPredefMove, PROC, nullptr},
    {kScopeMob, kPredefCross, PROC, nullptr},
    {kScopeMob, kPredefCrossed, PROC, nullptr},
    {kScopeMob, kPredefUncross, PROC, nullptr},
    {kScopeMob, kPredefUncrossed, PROC, nullptr},

    // ---- /atom/movable and /image (continue with the atom set) ----
    {kScopeMovable, kPredefAnimateMovement, 0, nullptr},
    {kScopeMovable, kPredefLoc, kRefAtom, "/atom"},
    {kScopeMovable, kPredefX, 0, nullptr},
    {kScopeMovable, kPredefY, 0, nullptr},
    {kScopeMovable, kPredefZ, 0, nullptr},
    {kScopeMovable, kPredefPixelStepSize, 0, nullptr},
    {kScopeMovable, kPredefGlideSize, 0, nullptr},
    {kScopeMovable, kPredefLocs, LIST, nullptr},
    {kScopeMovable, kPredefStepX, 0, nullptr},
    {kScopeMovable, kPredefStepY, 0, nullptr},
    {kScopeMovable, kPredefStepSize, 0, nullptr},
    {kScopeMovable, kPredefBoundX, 0, nullptr},
    {kScopeMovable, kPredefBoundY, 0, nullptr},
    {kScopeMovable, kPredefBoundWidth, 0, nullptr},
    {kScopeMovable, kPredefBoundHeight, 0, nullptr},
    {kScopeMovable, kPredefScreenLoc, 0, nullptr},
    {kScopeMovable, kPredefBounds, 0, nullptr},
    {kScopeMovable, kPredefBump, PROC, nullptr},
    {kScopeMovable, kPredefMove, PROC, nullptr},
    {kScopeMovable, kPredefCross, PROC, nullptr},
    {kScopeMovable, kPredefCrossed, PROC, nullptr},
    {kScopeMovable, kPredefUncross, PROC, nullptr},
    {kScopeMovable, kPredefUncrossed, PROC, nullptr},

    // ---- /atom, /turf, /area ----
    {kScopeAtom, kPredefQzInterface, RO, nullptr},
    {kScopeAtom, kPredefVerbs, LIST, nullptr},
    {kScopeAtom, kPredefContents, LIST, nullptr},
    {kScopeAtom, kPredefName, 0, nullptr},
    {kScopeAtom, kPredefDesc, 0, nullptr},
    {kScopeAtom, kPredefOverlays, LIST, nullptr},
    {kScopeAtom, kPredefUnderlays, LIST, nullptr},
    {kScopeAtom, kPredefIconState, 0, nullptr},
    {kScopeAtom, kPredefOpacity, 0, nullptr},
    {kScopeAtom, kPredefMouseOpacity, 0, nullptr},
    {kScopeAtom, kPredefInvisibility, 0, nullptr},
    {kScopeAtom, kPredefLuminosity, 0, nullptr},
    {kScopeAtom, kPredefDensity, 0, nullptr},
    {kScopeAtom, kPredefMouseOverPointer, 0, nullptr},
    {kScopeAtom, kPredefMouseDragPointer, 0, nullptr},
    {kScopeAtom, kPredefMouseDropPointer, 0, nullptr},
    {kScopeAtom, kPredefMouseDropZone, 0, nullptr},
    {kScopeAtom, kPredefLayer, 0, nullptr},
    {kScopeAtom, kPredefInfraLuminosity, 0, nullptr},
    {kScopeAtom, kPredefSuffix, 0, nullptr},
    {kScopeAtom, kPredefGender, 0, nullptr},
    {kScopeAtom, kPredefType, RO, nullptr},
    {kScopeAtom, kPredefParentType, RO, nullptr},
    {kScopeAtom, kPredefTag, 0, nullptr},
    {kScopeAtom, kPredefLoc, kRefAtom | RO, "/atom"},
    {kScopeAtom, kPredefX, RO, nullptr},
    {kScopeAtom, kPredefY, RO, nullptr},
    {kScopeAtom, kPredefZ, RO, nullptr},
    {kScopeAtom, kPredefPixelX, 0, nullptr},
    {kScopeAtom, kPredefPixelY, 0, nullptr},
    {kScopeAtom, kPredefPixelZ, 0, nullptr},
    {kScopeAtom, kPredefOverride, 0, nullptr},
    {kScopeAtom, kPredefDir, 0, nullptr},
    {kScopeAtom, kPredefText, 0, nullptr},
    {kScopeAtom, kPredefIcon, 0, nullptr},
    {kScopeAtom, kPredefVars, LIST | RO, nullptr},
    {kScopeAtom, kPredefPublic, RO, nullptr},
    {kScopeAtom, kPredefClick, PROC, nullptr},
    {kScopeAtom, kPredefDblClick, PROC, nullptr},
    {kScopeAtom, kPredefMouseUp, PROC, nullptr},
    {kScopeAtom, kPredefMouseDown, PROC, nullptr},
    {kScopeAtom, kPredefMouseDrop, PROC, nullptr},
    {kScopeAtom, kPredefMouseDrag, PROC, nullptr},
    {kScopeAtom, kPredefMouseEntered, PROC, nullptr},
    {kScopeAtom, kPredefMouseExited, PROC, nullptr},
    {kScopeAtom, kPredefEnter, PROC, nullptr},
    {kScopeAtom, kPredefEntered, PROC, nullptr},
    {kScopeAtom, kPredefNew, PROC, nullptr},
    {kScopeAtom, kPredefDel, PROC, nullptr},
    {kScopeAtom, kPredefStat, PROC, nullptr},
    {kScopeAtom, kPredefExit, PROC, nullptr},
    {kScopeAtom, kPredefExited, PROC, nullptr},
    {kScopeAtom, kPredefWrite, PROC, nullptr},
    {kScopeAtom, kPredefRead, PROC, nullptr},
    {kScopeAtom, kPredefTopic, PROC, nullptr},

    // ---- /world ----
    {kScopeWorld, kPredefDomain, RO, nullptr},
    {kScopeWorld, kPredefHubPassword, 0, nullptr},
    {kScopeWorld, kPredefStatus, 0, nullptr},
    {kScopeWorld, kPredefSystemType, RO, nullptr},
    {kScopeWorld, kPredefQorvaVersion, RO, nullptr},
    {kScopeWorld, kPredefHub, 0, nullptr},
    {kScopeWorld, kPredefChannel, 0, nullptr},
    {kScopeWorld, kPredefVersion, 0, nullptr},
    {kScopeWorld, kPredefCacheLifespan, RO, nullptr},
    {kScopeWorld, kPredefIconSize, RO, nullptr},
    {kScopeWorld, kPredefMapFormat, RO, nullptr},
    {kScopeWorld, kPredefContents, LIST | RO, nullptr},
    {kScopeWorld, kPredefName, 0, nullptr},
    {kScopeWorld, kPredefVisibility, 0, nullptr},
    {kScopeWorld, kPredefLoopChecks, 0, nullptr},
    {kScopeWorld, kPredefSleepOffline, 0, nullptr},
    {kScopeWorld, kPredefMob, 0, nullptr},
    {kScopeWorld, kPredefTickLag, 0, nullptr},
    {kScopeWorld, kPredefFps, 0, nullptr},
    {kScopeWorld, kPredefTime, 0, nullptr},
    {kScopeWorld, kPredefRealtime, 0, nullptr},
    {kScopeWorld, kPredefTimeofday, 0, nullptr},
    {kScopeWorld, kPredefTurf, RO, nullptr},
    {kScopeWorld, kPredefArea, RO, nullptr},
    {kScopeWorld, kPredefAddress, 0, nullptr},
    {kScopeWorld, kPredefInternetAddress, 0, nullptr},
    {kScopeWorld, kPredefPort, RO, nullptr},
    {kScopeWorld, kPredefHost, RO, nullptr},
    {kScopeWorld, kPredefUrl, RO, nullptr},
    {kScopeWorld, kPredefExecutor, 0, nullptr},
    {kScopeWorld, kPredefParams, LIST, nullptr},
    {kScopeWorld, kPredefGameState, 0, nullptr},
    {kScopeWorld, kPredefView, RO, nullptr},
    {kScopeWorld, kPredefLog, 0, nullptr},
    {kScopeWorld, kPredefCpu, RO, nullptr},
    {kScopeWorld, kPredefMaxx, 0, nullptr},
    {kScopeWorld, kPredefMaxy, 0, nullptr},
    {kScopeWorld, kPredefMaxz, 0, nullptr},
    {kScopeWorld, kPredefNew, PROC, nullptr},
    {kScopeWorld, kPredefDel, PROC, nullptr},
    {kScopeWorld, kPredefRepop, PROC, nullptr},
    {kScopeWorld, kPredefReboot, PROC, nullptr},
    {kScopeWorld, kPredefImport, PROC, nullptr},
    {kScopeWorld, kPredefExport, PROC, nullptr},
    {kScopeWorld, kPredefTopic, PROC, nullptr},
    {kScopeWorld, kPredefGetConfig, PROC, nullptr},
    {kScopeWorld, kPredefSetConfig, PROC, nullptr},
    {kScopeWorld, kPredefOpenPort, PROC, nullptr},
    {kScopeWorld, kPredefIsBanned, PROC, nullptr},
    {kScopeWorld, kPredefGetScores, PROC, nullptr},
    {kScopeWorld, kPredefSetScores, PROC, nullptr},
    {kScopeWorld, kPredefGetMedal, PROC, nullptr},
    {kScopeWorld, kPredefSetMedal, PROC, nullptr},
    {kScopeWorld, kPredefClearMedal, PROC, nullptr},

    // ---- /client ----
    {kScopeClient, kPredefQorvaVersion, RO, nullptr},
    {kScopeClient, kPredefDefaultVerbCategory, 0, nullptr},
    {kScopeClient, kPredefVerbs, LIST, nullptr},
    {kScopeClient, kPredefMousePointerIcon, 0, nullptr},
    {kScopeClient, kPredefPerspective, 0, nullptr},
    {kScopeClient, kPredefEdgeLimit, 0, nullptr},
    {kScopeClient, kPredefGender, RO, nullptr},
    {kScopeClient, kPredefType, RO, nullptr},
    {kScopeClient, kPredefParentType, RO, nullptr},
    {kScopeClient, kPredefTag, 0, nullptr},
    {kScopeClient, kPredefPixelX, 0, nullptr},
    {kScopeClient, kPredefPixelY, 0, nullptr},
    {kScopeClient, kPredefPixelZ, 0, nullptr},
    {kScopeClient, kPredefPixelStepSize, 0, nullptr},
    {kScopeClient, kPredefGlideSize, 0, nullptr},
    {kScopeClient, kPredefConnection, RO, nullptr},
    {kScopeClient, kPredefMob, kRefMob, "/mob"},
    {kScopeClient, kPredefAuthenticate, RO, nullptr},
    {kScopeClient, kPredefEye, 0, nullptr},
    {kScopeClient, kPredefVirtualEye, 0, nullptr},
    {kScopeClient, kPredefScreen, kRefScreenList | LIST, nullptr},
    {kScopeClient, kPredefInactivity, RO, nullptr},
    {kScopeClient, kPredefShowBanner, 0, nullptr},
    {kScopeClient, kPredefShowVerbPanel, 0, nullptr},
    {kScopeClient, kPredefShowMap, 0, nullptr},
    {kScopeClient, kPredefShowPopupMenus, 0, nullptr},
    {kScopeClient, kPredefControlFreak, 0, nullptr},
    {kScopeClient, kPredefPreloadRsc, 0, nullptr},
    {kScopeClient, kPredefCommandText, 0, nullptr},
    {kScopeClient, kPredefCommandPrompt, 0, nullptr},
    {kScopeClient, kPredefScript, 0, nullptr},
    {kScopeClient, kPredefMacroMode, 0, nullptr},
    {kScopeClient, kPredefStatobj, 0, nullptr},
    {kScopeClient, kPredefLazyEye, 0, nullptr},
    {kScopeClient, kPredefDir, 0, nullptr},
    {kScopeClient, kPredefAddress, RO, nullptr},
    {kScopeClient, kPredefCgi, kRefDatum, "CGI"},
    {kScopeClient, kPredefComputerId, RO, nullptr},
    {kScopeClient, kPredefKey, 0, nullptr},
    {kScopeClient, kPredefCkey, 0, nullptr},
    {kScopeClient, kPredefStatpanel, 0, nullptr},
    {kScopeClient, kPredefView, 0, nullptr},
    {kScopeClient, kPredefImages, kRefScreenList | LIST, nullptr},
    {kScopeClient, kPredefVars, LIST | RO, nullptr},
    {kScopeClient, kPredefNorth, PROC, nullptr},
    {kScopeClient, kPredefSouth, PROC, nullptr},
    {kScopeClient, kPredefEast, PROC, nullptr},
    {kScopeClient, kPredefWest, PROC, nullptr},
    {kScopeClient, kPredefNortheast, PROC, nullptr},
    {kScopeClient, kPredefNorthwest, PROC, nullptr},
    {kScopeClient, kPredefSoutheast, PROC, nullptr},
    {kScopeClient, kPredefSouthwest, PROC, nullptr},
    {kScopeClient, kPredefCenter, PROC, nullptr},
    {kScopeClient, kPredefClick, PROC, nullptr},
    {kScopeClient, kPredefDblClick, PROC, nullptr},
    {kScopeClient, kPredefMouseUp, PROC, nullptr},
    {kScopeClient, kPredefMouseDown, PROC, nullptr},
    {kScopeClient, kPredefMouseDrop, PROC, nullptr},
    {kScopeClient, kPredefMouseDrag, PROC, nullptr},
    {kScopeClient, kPredefMouseEntered, PROC, nullptr},
    {kScopeClient, kPredefMouseExited, PROC, nullptr},
    {kScopeClient, kPredefMove, PROC, nullptr},
    {kScopeClient, kPredefNew, PROC, nullptr},
    {kScopeClient, kPredefDel, PROC, nullptr},
    {kScopeClient, kPredefStat, PROC, nullptr},
    {kScopeClient, kPredefImport, PROC, nullptr},
    {kScopeClient, kPredefExport, PROC, nullptr},
    {kScopeClient, kPredefTopic, PROC, nullptr},
    {kScopeClient, kPredefSendPage, PROC, nullptr},
    {kScopeClient, kPredefCommand, PROC, nullptr},
    {kScopeClient, kPredefAllowUpload, PROC, nullptr},

    // ---- /savefile ----
    {kScopeSavefile, kPredefName, 0, nullptr},
    {kScopeSavefile, kPredefType, RO, nullptr},
    {kScopeSavefile, kPredefParentType, RO, nullptr},
    {kScopeSavefile, kPredefTag, 0, nullptr},
    {kScopeSavefile, kPredefDir, LIST, nullptr},
    {kScopeSavefile, kPredefEof, 0, nullptr},
    {kScopeSavefile, kPredefCd, 0, nullptr},
    {kScopeSavefile, kPredefVars, LIST | RO, nullptr},
    {kScopeSavefile, kPredefNew, PROC, nullptr},
    {kScopeSavefile, kPredefDel, PROC, nullptr},
    {kScopeSavefile, kPredefExportText, PROC, nullptr},
    {kScopeSavefile, kPredefImportText, PROC, nullptr},
    {kScopeSavefile, kPredefLock, PROC, nullptr},
    {kScopeSavefile, kPredefUnlock, PROC, nullptr},

    // ---- /list ----
    {kScopeList, kPredefType, 0, nullptr},
    {kScopeList, kPredefParentType, 0, nullptr},
    {kScopeList, kPredefTag, 0, nullptr},
    {kScopeList, kPredefLen, 0, nullptr},
    {kScopeList, kPredefVars, LIST | RO, nullptr},
    {kScopeList, kPredefRemove, PROC, nullptr},
    {kScopeList, kPredefAdd, PROC, nullptr},
    {kScopeList, kPredefCopy, PROC, nullptr},
    {kScopeList, kPredefCut, PROC, nullptr},
    {kScopeList, kPredefSwap, PROC, nullptr},
    {kScopeList, kPredefInsert, PROC, nullptr},
    {kScopeList, kPredefFind, PROC, nullptr},

    // ---- /datum and every user type ----
    {kScopeDatum, kPredefQzInterface, RO, nullptr},
    {kScopeDatum, kPredefType, RO, nullptr},
    {kScopeDatum, kPredefParentType, RO, nullptr},
    {kScopeDatum, kPredefTag, 0, nullptr},
    {kScopeDatum, kPredefVars, LIST | RO, nullptr},
    {kScopeDatum, kPredefPublic, RO, nullptr},
    {kScopeDatum, kPredefNew, PROC, nullptr},
    {kScopeDatum, kPredefDel, PROC, nullptr},
    {kScopeDatum, kPredefWrite, PROC, nullptr},
    {kScopeDatum, kPredefRead, PROC, nullptr},
    {kScopeDatum, kPredefTopic, PROC, nullptr},
};

// The atom rows apply to the movable and mob sets too, since those continue with them; the
// movable rows are looked up for mob members that the mob set holds itself.
constexpr MemberEffect kEffects[] = {
    {kScopeAtom, kPredefClick, kWorldUsesClick, 0, 0, 0},
    {kScopeAtom, kPredefDblClick, kWorldUsesDblClick, 0, 0, 0},
    {kScopeAtom, kPredefMouseUp, kWorldUsesMouseUp, 0, 0, 0},
    {kScopeAtom, kPredefMouseDown, kWorldUsesMouseDown, 0, 0, 0},
    {kScopeAtom, kPredefMouseDrop, kWorldUsesMouseDrop, 0, 0, 0},
    {kScopeAtom, kPredefMouseDrag, kWorldUsesMouseDrag, 0, 0, 0},
    {kScopeAtom, kPredefIcon, 0, kWorldNoIcons, 0, 0},
    {kScopeAtom, kPredefOverlays, 0, kWorldNoIcons, 0, 0},
    {kScopeAtom, kPredefUnderlays, 0, kWorldNoIcons, 0, 0},
    {kScopeAtom, kPredefPixelZ, 0, 0, 455, 0},
    {kScopeAtom, kPredefOverride, 0, 0, 482, 0},
    {kScopeClient, kPredefClick, kWorldUsesClick, 0, 0, 0},
    {kScopeClient, kPredefDblClick, kWorldUsesDblClick, 0, 0, 0},
    {kScopeClient, kPredefMouseUp, kWorldUsesMouseUp, 0, 0, 0},
    {kScopeClient, kPredefMouseDown, kWorldUsesMouseDown, 0, 0, 0},
    {kScopeClient, kPredefMouseDrop, kWorldUsesMouseDrop, 0, 0, 0},
    {kScopeClient, kPredefMouseDrag, kWorldUsesMouseDrag, 0, 0, 0},
    {kScopeClient, kPredefMouseEntered, kWorldUsesMouseEnter, 0, 0, 0},
    {kScopeClient, kPredefMouseExited, kWorldUsesMouseEnter, 0, 0, 0},
    {kScopeClient, kPredefCommand, kWorldUsesCommand, 0, 0, 0},
    {kScopeClient, kPredefLazyEye, 0, kWorldLazyEyeUnused, 0, 0},
    {kScopeClient, kPredefPixelX, 0, 0, 415, 0},
    {kScopeClient, kPredefPixelY, 0, 0, 415, 0},
    {kScopeClient, kPredefControlFreak, 0, 0, 415, 0},
    {kScopeClient, kPredefPixelZ, 0, 0, 455, 0},
    {kScopeClient, kPredefAllowUpload, 0, 0, 0, 430},
    {kScopeClient, kPredefConnection, 0, 0, 0, 487},
    {kScopeWorld, kPredefCpu, kWorldUsesCpu, 0, 0, 0},
    {kScopeWorld, kPredefIconSize, 0, 0, 455, 0},
    {kScopeWorld, kPredefMapFormat, 0, 0, 455, 0},
    {kScopeWorld, kPredefGameState, 0, 0, 0, 432},
    {kScopeWorld, kPredefGetScores, 0, 0, 0, 437},
    {kScopeWorld, kPredefSetScores, 0, 0, 0, 437},
    {kScopeWorld, kPredefGetMedal, 0, 0, 0, 437},
    {kScopeWorld, kPredefSetMedal, 0, 0, 0, 437},
    {kScopeWorld, kPredefClearMedal, 0, 0, 0, 438},
    {kScopeMovable, kPredefStepX, 0, 0, 0, 490},
    {kScopeMovable, kPredefStepY, 0, 0, 0, 490},
    {kScopeMovable, kPredefStepSize, 0, 0, 0, 490},
    {kScopeMovable, kPredefBoundX, 0, 0, 0, 490},
    {kScopeMovable, kPredefBoundY, 0, 0, 0, 490},
    {kScopeMovable, kPredefBoundWidth, 0, 0, 0, 490},
    {kScopeMovable, kPredefBoundHeight, 0, 0, 0, 490},
    {kScopeMovable, kPredefBounds, 0, 0, 0, 490},
    {kScopeMovable, kPredefLocs, 0, 0, 0, 490},
    {kScopeMovable, kPredefGlideSize, 0, 0, 0, 490},
    {kScopeMovable, kPredefCross, 0, 0, 0, 490},
    {kScopeMovable, kPredefCrossed, 0, 0, 0, 490},
    {kScopeMovable, kPredefUncross, 0, 0, 0, 490},
    {kScopeMovable, kPredefUncrossed, 0, 0, 0, 490},
    {kScopeClient, kPredefGlideSize, 0, 0, 0, 490},
};

// Both counts are taken from the arrays at compile time, so adding or removing a row needs no
// second edit.
constexpr uint32_t kMemberCount = sizeof(kMembers) / sizeof(kMembers[0]);
constexpr uint32_t kEffectCount = sizeof(kEffects) / sizeof(kEffects[0]);

}  // namespace

// Hands out the table itself, not a copy: the rows live as long as the program and must not be
// freed. The count is written without a check, so the pointer must not be null. The rows of all
// sets come in one run, so a caller that wants one scope has to filter by the scope field and
// follow NextBuiltinScope itself.
const BuiltinMember* BuiltinMemberRows(uint32_t* count) {
  *count = kMemberCount;
  return kMembers;
}

// Works as BuiltinMemberRows does, for the effect rows. Their scopes are those ApplyMemberEffect
// compares with after its mapping, so there is no row under kScopeMob; a reader looking for the
// effects of a mob member must look under kScopeMovable.
const MemberEffect* MemberEffectRows(uint32_t* count) {
  *count = kEffectCount;
  return kEffects;
}

// Names the set in which a search goes on when this one lacks the member. The mob set continues
// straight with the atom set and skips the movable set, which is why kMembers repeats every
// movable row under kScopeMob. A row added for movables alone would not be found for mobs. The
// atom set ends the chain as well: it does not go on to the datum set, so it holds its own rows
// for members such as kPredefType and kPredefTag.
BuiltinScope NextBuiltinScope(BuiltinScope scope) {
  return scope == kScopeMob || scope == kScopeMovable ? kScopeAtom : kScopeNone;
}

// Searches one set only, without its continuation. The scan runs over the whole table and compares
// both fields, because the same id may stand in several sets with different flags: kPredefX is
// read-only in the atom set but not in the movable set. The first matching row wins, so a repeated
// pair of scope and id further down would have no effect.
const BuiltinMember* FindMemberInSet(BuiltinScope scope, uint16_t id) {
  for (const BuiltinMember& m : kMembers)
    if (m.scope == scope && m.id == id) return &m;
  // Also the result for kScopeNone, which no row carries, and for an id of 0xFFFF from a failed
  // text lookup.
  return nullptr;
}

// Finds the row that applies to a member of the scope, the nearer set first, so a set overrides
// the one it continues with. For a mob, kPredefLoc is found in the mob set and is writable, while
// a turf gets the read-only row of the atom set. kPredefClick has no mob row, so the search moves
// on and returns the atom row. The scope in the returned row can therefore differ from the one
// asked for, and that is the one ApplyMemberEffect needs.
const BuiltinMember* FindBuiltinMemberRow(BuiltinScope scope, uint16_t id) {
  // Each set continues at most once, so the walk ends after two sets.
  for (; scope != kScopeNone; scope = NextBuiltinScope(scope))
    if (const BuiltinMember* m = FindMemberInSet(scope, id)) return m;
  // Reached at once when the scope is kScopeNone, since the loop then never runs.
  return nullptr;
}

// Maps a node of the type tree to its member set by identity, not by ancestry. A type derived from
// one of these nodes gives kScopeNone, so a caller that wants the members it inherits has to walk
// up to a built-in node first.
BuiltinScope BuiltinScopeOfNode(const ObjTreeNode* node) {
  // Tested before the comparisons, since a null node would otherwise equal any entry of
  // BuiltinTypes that is itself null.
  if (!node) return kScopeNone;
  const BuiltinTypeNodes& b = BuiltinTypes;
  if (node == b.mob) return kScopeMob;
  // An image node shares the movable set, so it gets the same member rows and the same effects as
  // a movable.
  if (node == b.movable || node == b.image) return kScopeMovable;
  // Turfs and areas have no rows of their own; a member meant for just one of them cannot be
  // expressed in these sets.
  if (node == b.atom || node == b.turf || node == b.area) return kScopeAtom;
  if (node == b.world) return kScopeWorld;
  if (node == b.client) return kScopeClient;
  if (node == b.savefile) return kScopeSavefile;
  if (node == b.list) return kScopeList;
  if (node == b.datum) return kScopeDatum;
  return kScopeNone;
}

namespace {

// The predefined names by text, laid out at compile time: an open-addressed index of each text's
// first id + 1, at most half full, probed from the slot its hash picks.
constexpr uint32_t kPredefinedSlots = 512;
// Bounds the names at 256. The free half keeps the probe runs short and, above all, guarantees an
// empty slot, without which the endless probe in PredefinedIdOfText would not stop for an unknown
// text. When more names are needed, kPredefinedSlots has to grow with them.
static_assert(kPredefinedNameCount * 2 <= kPredefinedSlots);

// 32-bit FNV-1a over the bytes of the text. The arithmetic is unsigned so that overflow wraps;
// signed overflow would not be allowed in a constant expression. The index and the lookup must
// both use this function, or a text would be sought from a different slot than the one it was
// filed from. With 512 slots only the low nine bits of the result pick the slot: the text "x"
// starts at slot 135.
constexpr uint32_t PredefinedHash(std::string_view text) {
  uint32_t h = 2166136261u;
  // The cast keeps a byte above 127 from being sign-extended, so the hash does not depend on
  // whether char is signed.
  for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

struct PredefinedIndex {
  // Holds id + 1, with 0 for an empty slot, so that id 0 can be told from no entry at all.
  uint16_t slots[kPredefinedSlots];
};

// Files the ids in rising order by linear probing. Nothing is ever removed, so each text stays
// reachable from its starting slot with no gap in between, which the lookup relies on.
constexpr PredefinedIndex MakePredefinedIndex() {
  // The braces zero the slots, which marks them all as empty.
  PredefinedIndex index{};
  for (uint16_t id = 0; id < kPredefinedNameCount; id++) {
    const std::string_view text = kPredefinedNames[id];
    uint32_t s = PredefinedHash(text) % kPredefinedSlots;
    // Steps past slots held by other texts and stops at an empty one or at one that already holds
    // this text. After slot 511 the probe wraps to slot 0.
    while (index.slots[s] && kPredefinedNames[index.slots[s] - 1] != text)
      s = (s + 1) % kPredefinedSlots;
    // When two ids have the same text, the slot found is already taken and the later id is
    // dropped. Looking up that text then gives the lower id, so member rows keyed by the later one
    // cannot be reached by name.
    if (!index.slots[s]) index.slots[s] = static_cast<uint16_t>(id + 1);  // the first id stays
  }
  return index;
}

// Being constexpr, the index is finished before any code runs, so lookups work even from the
// initialisers of other globals.
constexpr PredefinedIndex kPredefinedIndex = MakePredefinedIndex();

}  // namespace

// Returns the id of a predefined name, or 0xFFFF when the text is null or not predefined. The
// value cannot clash with a real id, as those stay below 256. The comparison is exact and respects
// case.
uint16_t PredefinedIdOfText(const char* text) {
  // Must come before the string_view is built, since building one from a null pointer is
  // undefined.
  if (!text) return 0xFFFF;
  // Every name lookup through a built-in scope asks.
  const std::string_view wanted = text;
  // There is no end condition because one of the two returns is certain to be reached: at least
  // half of the slots are empty.
  for (uint32_t s = PredefinedHash(wanted) % kPredefinedSlots;; s = (s + 1) % kPredefinedSlots) {
    const uint16_t slot = kPredefinedIndex.slots[s];
    // An empty slot proves the text absent, because filing it would have used this slot at the
    // latest.
    if (!slot) return 0xFFFF;
    // The full text is compared, since different texts can share a starting slot or be pushed into
    // each other's runs.
    if (kPredefinedNames[slot - 1] == wanted) return static_cast<uint16_t>(slot - 1);
  }
}

// Records what the use of a member says about the world. The scope must be that of the row found,
// not the one the search started from: kPredefClick used on a mob comes from an atom row and has
// to be passed with kScopeAtom, since with kScopeMob it would be sought under kScopeMovable, where
// it has no row. kPredefStepX comes from the mob set itself and does match its movable row. A
// member without an effect row changes nothing.
void ApplyMemberEffect(BuiltinScope scope, uint16_t id) {
  // A member of the mob or movable set records the facts of its movable row; one of the atom set
  // reached from them, those of its atom row.
  BuiltinScope effectScope = scope == kScopeMob ? kScopeMovable : scope;
  for (const MemberEffect& e : kEffects) {
    if (e.scope != effectScope || e.id != id) continue;
    // Bits are set first and cleared second, so a bit named in both would end up clear. Applying
    // the same member again leaves the flags as they are.
    WorldFlags = (WorldFlags | e.setFlags) & ~e.clearFlags;
    // Zero means that the row makes no demand on compatibility, so the call is left out. The
    // second argument tells the two kinds of demand apart.
    if (e.bothAtLeast) RaiseCompatibility(e.bothAtLeast, true);
    if (e.firstAtLeast) RaiseCompatibility(e.firstAtLeast, false);
    // Stops at the first match, so a member with several effects needs them all in one row; a
    // second row for the same scope and id would be ignored.
    return;
  }
}
