// The compile pass driver.
#include "libvorn/builder/compilepass.h"

#include <cstdlib>
#include <string>

#include "libvorn/builder/builtintypes.h"
#include "libvorn/builder/compilediag.h"
#include "libvorn/builder/compilestate.h"
#include "libvorn/builder/ctables.h"
#include "libvorn/builder/instances.h"
#include "libvorn/builder/mapfile.h"
#include "libvorn/builder/nodeflags.h"
#include "libvorn/builder/objtree.h"
#include "libvorn/builder/project.h"
#include "libvorn/builder/resolve.h"
#include "libvorn/builder/symfile.h"
#include "libvorn/builder/codebuf.h"
#include "libvorn/builder/scripts.h"
#include "libvorn/builder/rscfiles.h"
#include "libvorn/builder/symblocks.h"
#include "libvorn/builder/vornbuilder.h"
#include "libvorn/builder/words.h"
#include "libvorn/icons/icon.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/worldrsc.h"

namespace {

bool g_discardRequested = false;
uint16_t g_parentTypePath = 0;

// The id of the plain population's value of the default type, when it has the wanted code.
uint16_t DefaultTypeId(uint16_t pathId, uint8_t code, uint16_t* plain) {
  *plain = GlobalBuilder ? GlobalBuilder->GetTypeInstance(pathId) : kNoTableId;
  const MapPop* p = GetCompiledMapPop(*plain);
  if (!p) return kNoTableId;
  return ValueIdOfType(p->value.type, p->value.data, code);
}

}  // namespace

void RequestResourceCacheDiscard() { g_discardRequested = true; }
bool ResourceCacheDiscardPending() { return g_discardRequested; }
void VornBuilder::DiscardResourceCache() { RequestResourceCacheDiscard(); }

void OpenWorldInitCode() {
  CloseCodeContext(WorldInitContext);
  WorldInitContext = OpenCodeContext();
  WorldInitContext->hasSrc = false;  // the world's code runs without an instance
}

void FinishWorldInitCode() {
  if (CodeContextHasCode(WorldInitContext)) {
    ResolveCodeJumps(WorldInitContext);
    uint16_t proc = InternCodeContextProc(WorldInitContext);
    if (WorldResources* world = CompilerWorld()) world->initProc = proc;
  }
  CloseCodeContext(WorldInitContext);
  WorldInitContext = nullptr;
}

void CompileProject(const char* name) {
  // 1. The world-initialisation context and the output names.
  OpenWorldInitCode();
  std::string symName = std::string(name ? name : "") + ".sym";
  std::string rscName = std::string(name ? name : "") + ".rsc";

  // 2. Fresh compile state and tables.
  ResetCompileState();
  ClearResourceDirs();
  ClearWorldTables();
  CreateWorldResources();
  if (GlobalLexer) GlobalLexer->SetLine(0);
  ResetTreeCursor();
  ResetCompileWorldState();

  // 3, 4. A requested discard of the resource cache, then the cache itself.
  if (g_discardRequested) {
    g_discardRequested = false;
    if (FileExists(rscName.c_str()) && !RemoveFile(rscName.c_str())) {
      CompileError(nullptr, "Failed to remove '%s'", rscName.c_str());
      g_discardRequested = true;
    }
  }
  WorldResources* world = CompilerWorld();
  OpenWorldCache(rscName.c_str());
  if (world) world->mainCache.KeepOpen();

  // 5-7.
  LoadResourceCaches();
  ResetCompileErrorCount();
  if (!ProjectParseOnly()) ReadSymbolFile(symName.c_str());

  // 8, 9. The tree, the FILE_DIR list.
  ObjTreeNode* root = &ObjTreeRoot;
  char** dirs = nullptr;
  uint16_t dirCount = CollectFileDirs(&dirs);
  SetResourceDirs(dirs, dirCount);

  // 10, 11.
  SeedBuiltinStrings();
  BuildBuiltinTypes();

  // 12. The world's name.
  StringRecord request;
  InitStringRecord(&request);
  request.text = const_cast<char*>(name ? name : "");
  uint16_t nameId = InternCompiledString(&request, true);
  if (nameId == kNoTableId) CompileError(nullptr, "maximum number of text strings exceeded (65535)");
  if (world) world->name = nameId;

  // 13. Default types.
  CompileWorld.defaultMob = ParsePathText("/mob");
  CompileWorld.defaultTurf = ParsePathText("/turf");
  CompileWorld.defaultArea = ParsePathText("/area");

  // 14. Scripts and skins.
  uint16_t script = LoadScripts();
  uint16_t skin = LoadSkins();
  if (world) {
    world->scriptFile = script;
    world->skinFile = skin;
  }

  // 15, 16. Parents.
  g_parentTypePath = ParsePathText("parent_type");
  SetExplicitParents(root);
  AddImplicitParents(root);

  // 17, 18. The resolution rounds, then the report of what never completed.
  RunResolutionRounds(root);

  // 19. Parent fields from path ids to object-type ids.
  ResolveObjectTypeParents();

  // 20, 21. Compile-time settings, then the icon size and map format.
  InitCompileTimeVars();
  if (world) {
    uint16_t w = 32, h = 32;
    GetDefaultIconSize(&w, &h);
    world->iconWidth = static_cast<int16_t>(w);
    world->iconHeight = static_cast<int16_t>(h);
    SetDefaultIconUntiled(world->mapFormat >= 0);
    BuilderSetMapIconSize(w, h);
    BuilderSetMapFormat(static_cast<uint16_t>(world->mapFormat));
  }

  // 22. Default types of the world record.
  uint16_t plainTurf, plainArea, plainMob;
  uint16_t mob = DefaultTypeId(CompileWorld.defaultMob, kValMobType, &plainMob);
  uint16_t turf = DefaultTypeId(CompileWorld.defaultTurf, kValTurfType, &plainTurf);
  uint16_t area = DefaultTypeId(CompileWorld.defaultArea, kValAreaType, &plainArea);
  if (world) {
    world->mob = mob;
    world->turf = turf;
    world->area = area;
  }
  BuilderSetDefaultTurfArea(plainTurf, plainArea);

  // 23. Default map size.
  ApplyDefaultMapSize();

  // 24, 25. The world-initialisation proc; the context withdrawn.
  FinishWorldInitCode();
  if (world) world->mainCache.Release();
}
