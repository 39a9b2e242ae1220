// Printing ordinary world text through a telnet printer, the per-message cost on the server's one
// thread for every telnet player. A 1 KB and a 64 KB message are printed on one printer side by
// side: the 64 KB one should cost at most about 64 times the 1 KB one (wrap, visible length and
// the link check must not grow with the message).
#include <benchmark/benchmark.h>

#include <string>

#include "libvorn/utils/telnetprn.h"

namespace {

// Lines of words, bold and coloured runs and one plain address each.
std::string WorldText(size_t bytes) {
  static const char* const kLines[] = {
      "The guard says: <b>halt!</b> Who goes there? See http://qorva.example/rules for the rules.\n",
      "<font color=red>A red dragon</font> swoops down. Its fire burns qorva://w.example:5000/ tonight.\n",
      "You pick up <b>3 gold coins</b> and a <font color=#00ff00>green gem</font>: irc:chat.example\n",
  };
  std::string text;
  for (size_t i = 0; text.size() < bytes; ++i) text += kLines[i % 3];
  text.resize(bytes);
  return text;
}

void BM_TelnetPrint(benchmark::State& state) {
  std::string text = WorldText(static_cast<size_t>(state.range(0)));
  TelnetTextPrinter printer;
  for (auto _ : state) {
    printer.Print(text.c_str());
    benchmark::DoNotOptimize(printer.GetText());
    printer.ClearOutput();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TelnetPrint)->Arg(1 << 10)->Arg(64 << 10);

}  // namespace
