// Messages per second through two links over loopback: framed plain, compressed one by one,
// scrambled, and with every per-message layer on (sequence numbers, compression, scrambling).
// Each iteration writes a burst of messages on one link and runs the loop until the other has
// handled them all.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <string>
#include <unistd.h>

#include "libvorn/net/clisock.h"
#include "libvorn/net/sockloop.h"

namespace {

class CountingLink : public ClientSocket {
public:
  void HandleMsg(NetMsg* m) override {
    ++handled;
    bytes += m->length;
  }
  void Event_NetUp() override { up = true; }
  bool up = false;
  long handled = 0;
  long bytes = 0;
};

enum Layers { kPlain = 0, kZip = 1, kScramble = 2, kAll = 3 };

void LinkThroughput(benchmark::State& state) {
  const int layers = static_cast<int>(state.range(0));
  const int burst = 64;
  int port = 0;
  int listener = SocketLib::ListenTcp(&port, "127.0.0.1");
  CountingLink sender, receiver;
  sender.ConnectTo("127.0.0.1", std::to_string(port).c_str());
  pollfd p{listener, POLLIN, 0};
  poll(&p, 1, 2000);
  const char* address = nullptr;
  int accepted = SocketLib::Accept(listener, &address);
  receiver.Attach(accepted, address);
  close(listener);
  for (int i = 0; i < 2000 && !sender.up; ++i) SocketLib::WaitForIO(1000, false);
  if (!sender.up || !receiver.up) {
    state.SkipWithError("no loopback connection");
    return;
  }

  if (layers == kZip || layers == kAll) sender.peerVersion = receiver.peerVersion = 493;
  if (layers == kScramble || layers == kAll) sender.scrambleKey = receiver.scrambleKey = 0x2545f491;
  if (layers == kAll) {
    sender.sequenceMode = kSeqSend;
    receiver.sequenceMode = kSeqReceive;
    sender.sequenceNumber = receiver.sequenceNumber = 1;
    sender.stepVersion = receiver.stepVersion = 493;
  }

  // A typical update: a few numbers and a text that repeats itself.
  std::string text;
  while (text.size() < 600) text += "the player moves north; ";
  long expected = 0;
  for (auto _ : state) {
    for (int i = 0; i < burst; ++i) {
      NetMsg m(static_cast<uint16_t>(20 + i % 8));
      m.PutLong(static_cast<uint32_t>(i));
      m.PutShort(7);
      m.PutString(text.c_str());
      sender.WriteMsg(&m);
    }
    expected += burst;
    while (receiver.handled < expected && receiver.state == kSockOpen) SocketLib::WaitForIO(0, false);
  }
  state.SetItemsProcessed(receiver.handled);
  state.SetBytesProcessed(receiver.bytes);
  sender.Close();
  receiver.Close();
}

BENCHMARK(LinkThroughput)->Arg(kPlain)->Arg(kZip)->Arg(kScramble)->Arg(kAll)->ArgName("layers");

}  // namespace
