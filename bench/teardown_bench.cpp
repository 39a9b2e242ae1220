// The teardown of a world as it grows: generated worlds of 10,000 and 100,000 objs, each with a
// var holding a text and an image on every tenth, freed by FreeWorld. The time per obj at 100,000
// should stay within about twice that at 10,000 (the teardown visits each holder once).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "libvorn/builder/value.h"
#include "libvorn/server/world/images.h"
#include "libvorn/server/world/teardown.h"
#include "libvorn/server/world/world_services.h"

namespace {

void BuildWorld(uint32_t count) {
  char text[32];
  for (uint32_t i = 0; i < count; i++) {
    auto* o = new ObjRecord;
    uint32_t id = AddObjRecord(o);
    snprintf(text, sizeof text, "obj %u", i);
    uint32_t s = AddString(text);
    IncStringRef(s);
    o->vars = new VarNode{0, MakeValue(s, kValText), nullptr};
    if (i % 10 == 0) {
      uint32_t image = AddImageRecord(new ImageRecord);
      SetImageLoc(image, MakeValue(id, kValObj));
    }
  }
}

void BM_FreeWorld(benchmark::State& state) {
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  static WorldContext* context = new WorldContext;
  for (auto _ : state) {
    state.PauseTiming();
    BuildWorld(count);
    state.ResumeTiming();
    FreeWorld();
    state.PauseTiming();
    context->Reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_FreeWorld)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
