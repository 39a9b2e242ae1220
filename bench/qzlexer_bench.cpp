// Throughput of the QZ lexer over a large generated world source: indentation blocks, type paths,
// words, numbers, texts with embedded expressions, comments and macro uses, in tokens per second
// and bytes per second, for the parsers' ScanToken and the statement-level GetToken.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

#include "libvorn/builder/qzlexer.h"

namespace {

class SilentLexer : public QZLexer {
public:
  void PutsErrDB(const char*) override { errors++; }
  int errors = 0;
};

// About `bytes` of source in the shape of a typical world: many small types with vars and procs.
std::string GenerateSource(size_t bytes) {
  std::mt19937 rng(7);
  std::string src =
      "#define MAX_HP 100\n"
      "#define CLAMP(v, lo, hi) ((v) < (lo) ? (lo) : (v) > (hi) ? (hi) : (v))\n"
      "#ifdef DEBUG\n#define TRACE(x) world.log << x\n#else\n#define TRACE(x)\n#endif\n\n";
  static const char* kinds[] = {"obj/item", "mob/npc", "turf/floor", "obj/machine", "area/zone"};
  char buf[1024];
  for (int n = 0; src.size() < bytes; n++) {
    unsigned r = rng();
    snprintf(buf, sizeof buf,
             "/%s/thing_%u\n"
             "\tname = \"thing %d\"\n"
             "\tdesc = \"A [src.name] weighing [weight_%u] stones.\"\n"
             "\tvar/weight_%u = %u.%u\n"
             "\tvar/list/parts = list(\"a\", \"b\", 'icons/part_%u.qzi')\n"
             "\n"
             "\t// Using it costs a little health.\n"
             "\tproc/Use(mob/user, amount = 0x%X)\n"
             "\t\tif(user.hp > CLAMP(amount, 1, MAX_HP) && weight_%u < %u)\n"
             "\t\t\tuser.hp -= amount * 2 /* never below zero */\n"
             "\t\t\tTRACE(\"used [src]\")\n"
             "\t\telse\n"
             "\t\t\tuser << {\"You cannot\n"
             "use [src] now.\"}\n"
             "\t\treturn ..()\n\n",
             kinds[r % 5], r % 5000, n, r % 97, r % 97, r % 300, r % 10, r % 40, r,
             r % 97, r % 500);
    src += buf;
  }
  return src;
}

const std::string& Source() {
  static const std::string src = GenerateSource(4 << 20);
  return src;
}

void Run(benchmark::State& state, bool statements) {
  const std::string& src = Source();
  int64_t tokens = 0;
  for (auto _ : state) {
    SilentLexer lx;
    lx.AllowFloats(true);
    lx.PushBuffer(src.c_str(), true, false, 1, 0);
    for (;;) {
      QZToken t = statements ? lx.GetToken() : lx.ScanToken();
      tokens++;
      if (t.kind == kEof) break;
    }
    if (lx.errors) state.SkipWithError("the generated source should scan without errors");
  }
  state.SetItemsProcessed(tokens);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(src.size()));
}

void BM_ScanToken(benchmark::State& state) { Run(state, false); }
void BM_GetToken(benchmark::State& state) { Run(state, true); }

BENCHMARK(BM_ScanToken)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetToken)->Unit(benchmark::kMillisecond);

}  // namespace
