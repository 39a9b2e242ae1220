// Loopback binary players for the scale figures of bench/scale.sh (a plain program, not a test).
//   binary_load WORLD.qzb PORT SERVER-PID idle N SECONDS   N players log in and stay silent
//   binary_load WORLD.qzb PORT SERVER-PID walk N SECONDS   N players each step or chat about
//                                                          once a second
// Every player shakes hands, logs in with its own key and certificate from 127.0.0.1, says its
// resources are there and waits for its mob; from then on it takes every map, stat and text
// message the server sends, and lets go of old appearances as the client's usage sweep does.
// One more player asks the world's time (the load world's "time" verb) at the start and the end,
// which gives the share of world time the server fell behind wall time (its overrun), and the
// world's cpu figure at the end. Idle players are measured from 5 s after
// the last one got in. The server's resident memory is read at the run's start, every 10 s and at
// its end (the figure compares the end with 10 s in), its CPU time at the run's start and end.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "libvorn/net/sockloop.h"
#include "libvorn/server/session/verbcommands.h"
#include "tests/testlib/loginticket.h"
#include "tests/testlib/qzbdump.h"
#include "tests/testlib/worldhandshake.h"

using namespace vorntest;

namespace {

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A player that keeps nothing it receives but what the run needs: its mob's arrival and, for the
// time keeper, the last "time" line.
class Player : public WorldHandshakeClient {
public:
  void HandleMsg(NetMsg* m) override {
    WorldHandshakeClient::HandleMsg(m);
    types.clear();
    bodies.clear();
    ++received;
    if (m->type == 14 && !asked) {
      asked = true;
      NetMsg ready(183);
      WriteMsg(&ready);
    } else if (m->type == 38 && m->length >= 4) {
      uint32_t id;
      memcpy(&id, m->body, 4);
      appearances[id] = Clock::now();
      if (++appearancesSinceSweep > 500) ReleaseAppearances();
    } else if (m->type == 9 && m->length >= 4) {
      memcpy(&mob, m->body, 4);
    } else if (m->type == 56) {
      in = true;
    } else if (m->type == 39 && m->length > 5 && !memcmp(m->body, "time ", 5)) {
      worldTime = atof((const char*)m->body + 5);
      const char* cpu = strstr((const char*)m->body, " cpu ");
      worldCpu = cpu ? atof(cpu + 5) : -1;
    }
  }
  // As the real client's usage sweep does after 500 new appearances (or every 1024 ticks), the
  // player tells the server which appearances it let go (message 115), so that the server's
  // record of what it knows stays the size of its cache. Without it the server keeps every
  // appearance a player ever saw. This player shows nothing: every appearance older than the
  // sweep's 2 s grace goes (the server sends it again at its next mention).
  void ReleaseAppearances() {
    appearancesSinceSweep = 0;
    lastSweep = Clock::now();
    NetMsg release(115);
    for (auto it = appearances.begin(); it != appearances.end();) {
      if (Since(it->second) < 2) {
        ++it;
        continue;
      }
      release.PutLong(it->first);
      it = appearances.erase(it);
    }
    if (release.length) WriteMsg(&release);
  }
  std::unordered_map<uint32_t, Clock::time_point> appearances;   // received, by id
  uint32_t appearancesSinceSweep = 0;
  Clock::time_point lastSweep = Clock::now();
  bool asked = false, in = false, helloSent = false, loginSent = false;
  uint32_t mob = 0xFFFF;
  uint64_t received = 0;
  double worldTime = -1, worldCpu = -1;
  Clock::time_point next;
};

long RssKb(int pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", pid);
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  while (fgets(line, sizeof line, f))
    if (!strncmp(line, "VmRSS:", 6)) kb = atol(line + 6);
  fclose(f);
  return kb;
}

// The server's CPU time so far (user and system), in seconds; -1 when it cannot be read.
double CpuSeconds(int pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  char line[1024];
  bool ok = fgets(line, sizeof line, f) != nullptr;
  fclose(f);
  const char* p = ok ? strrchr(line, ')') : nullptr;   // the name may hold blanks
  if (!p) return -1;
  unsigned long user = 0, system = 0;
  // Past the name: state, then fields 4 to 13, then utime and stime.
  if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2) return -1;
  return (double)(user + system) / (double)sysconf(_SC_CLK_TCK);
}

void Pump(int ms) { SocketLib::WaitForIO(ms * 1000, false); }

// A verb command (message 2, kind 2) for the proc with the mob as its source and no arguments.
void SendVerb(Player* p, int proc) {
  NetMsg m(2);
  m.PutShort(2);
  m.PutShort((uint16_t)proc);
  m.PutByte(kRefMob);
  m.PutLong(p->mob);
  m.PutByte(0);
  p->WriteMsg(&m);
}

// A step (message 2, kind 0) in the direction: the client's direction proc moves the mob.
void SendStep(Player* p, uint16_t dir) {
  NetMsg m(2);
  m.PutShort(0);
  m.PutShort(dir);
  m.PutByte(0);
  m.PutLong(0xFFFF);
  m.PutByte(0);
  p->WriteMsg(&m);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: binary_load WORLD.qzb PORT SERVER-PID idle|walk N SECONDS\n");
    return 2;
  }
  std::string port = argv[2];
  int serverPid = atoi(argv[3]);
  std::string mode = argv[4];
  uint32_t count = (uint32_t)atoi(argv[5]);
  double seconds = atof(argv[6]);
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  DecodedWorld world;
  std::string error;
  if (!DecodeWorldFile(argv[1], &world, &error)) {
    fprintf(stderr, "binary_load: %s\n", error.c_str());
    return 1;
  }
  int timeVerb = -1, chatVerb = -1;
  for (size_t i = 0; i < world.procs.size(); ++i) {
    uint16_t path = world.procs[i].path;
    std::string name = path < world.strings.size() ? world.strings[path] : "";
    if (name == "/mob/walker/verb/time") timeVerb = (int)i;
    if (name == "/mob/walker/verb/chat") chatVerb = (int)i;
  }
  if (timeVerb < 0 || chatVerb < 0) {
    fprintf(stderr, "binary_load: the world has no time or chat verb\n");
    return 1;
  }

  // Player 0 keeps the time; the others make the load. They come in a few dozen at a time, so
  // that the listen queue never overflows.
  uint32_t total = count + 1;
  std::vector<Player*> players(total);
  uint32_t in = 0, started = 0;
  auto start = Clock::now();
  while (in < total && Since(start) < 600) {
    for (; started < total && started < in + 64; ++started) {
      Player* p = players[started] = new Player;
      p->Retain();
      p->ownCertificate = "0189abcdef";
      p->ConnectTo("127.0.0.1", port.c_str());
    }
    Pump(20);
    in = 0;
    for (uint32_t i = 0; i < started; ++i) {
      Player* p = players[i];
      if (p->down) {
        fprintf(stderr, "binary_load: player %u lost its connection\n", i);
        return 1;
      }
      if (p->up && !p->helloSent) {
        p->helloSent = true;
        p->SendHello(493, 493, 0x1234567u + i, (uint16_t)(i * 7));
      }
      if (p->replies > 0 && !p->loginSent) {
        p->loginSent = true;
        Ticket t;
        t.name = "Player" + std::to_string(i);
        t.clientId = 0x10000 + i;
        NetMsg login = LoginMessage(t);
        p->WriteMsg(&login);
      }
      if (p->in && p->mob != 0xFFFF) ++in;
    }
  }
  if (in < total) {
    fprintf(stderr, "binary_load: only %u of %u players got in\n", in, total);
    return 1;
  }
  fprintf(stderr, "binary_load: %u players in after %.1f s\n", total, Since(start));
  // Idle players are measured once the last logins' traffic has settled: what is held, not what
  // is being let in.
  if (mode == "idle") {
    auto settle = Clock::now();
    while (Since(settle) < 5) Pump(10);
  }

  auto worldTime = [&]() -> double {
    Player* keeper = players[0];
    keeper->worldTime = -1;
    SendVerb(keeper, timeVerb);
    auto asked = Clock::now();
    while (keeper->worldTime < 0 && Since(asked) < 10) Pump(10);
    return keeper->worldTime;
  };
  double t0 = worldTime();
  double cpu0 = CpuSeconds(serverPid);
  auto begin = Clock::now();
  std::vector<long> rssSamples;   // at the start and every 10 s of the run
  std::mt19937 random(1);
  const uint16_t dirs[] = {1, 2, 4, 8};
  for (uint32_t i = 1; i < total; ++i) players[i]->next = begin + std::chrono::milliseconds(random() % 1000);
  while (Since(begin) < seconds) {
    if (Since(begin) >= 10.0 * (double)rssSamples.size()) rssSamples.push_back(RssKb(serverPid));
    if (mode == "walk") {
      auto now = Clock::now();
      for (uint32_t i = 1; i < total; ++i) {
        Player* p = players[i];
        if (p->next > now) continue;
        uint32_t r = random() % 5;
        if (r < 4) SendStep(p, dirs[r]);
        else SendVerb(p, chatVerb);
        p->next = now + std::chrono::milliseconds(800 + random() % 400);
      }
    }
    Pump(10);
    for (uint32_t i = 0; i < total; ++i) {
      if (Since(players[i]->lastSweep) >= 102.4) players[i]->ReleaseAppearances();
      if (players[i]->down) {
        fprintf(stderr, "binary_load: player %u lost its connection\n", i);
        return 1;
      }
    }
  }
  double wall = Since(begin);
  double t1 = worldTime();
  double cpu1 = CpuSeconds(serverPid);
  long rssEnd = RssKb(serverPid);
  long rssAt10 = rssSamples.size() > 1 ? rssSamples[1] : -1;
  if (t0 < 0 || t1 < 0) {
    fprintf(stderr, "binary_load: the world did not tell its time\n");
    return 1;
  }
  // world.time counts tenths of a second of ticks run (tick_lag 1: one tick per tenth).
  double ran = (t1 - t0) / 10.0;
  double overrun = ran >= wall ? 0 : (wall - ran) / wall * 100;
  uint64_t messages = 0;
  for (Player* p : players) messages += p->received;
  printf("%s: players %u seconds %.1f world seconds %.1f messages %llu\n", mode.c_str(), count, wall, ran,
         (unsigned long long)messages);
  printf("%-40s %8.1f %%   goal < 5 %% (world.cpu at the end %.0f)\n", (mode + " tick overrun").c_str(), overrun,
         players[0]->worldCpu);
  // The server's own CPU time, which a busy machine does not inflate the way it delays ticks.
  if (cpu0 >= 0 && cpu1 >= 0 && ran > 0)
    printf("%-40s %8.1f %%   (%.2f CPU seconds per world second)\n", (mode + " server CPU of wall time").c_str(),
           (cpu1 - cpu0) * 100 / wall, (cpu1 - cpu0) / ran);
  if (rssAt10 > 0 && rssEnd > 0)
    printf("%-40s %8.1f %%   goal within 5 %% (%ld kB at 10 s, %ld kB at the end)\n",
           (mode + " VmRSS change from 10 s to the end").c_str(), (rssEnd - rssAt10) * 100.0 / rssAt10, rssAt10,
           rssEnd);
  if (!rssSamples.empty()) {
    printf("%-40s", (mode + " VmRSS every 10 s (kB)").c_str());
    for (long kb : rssSamples) printf(" %ld", kb);
    printf(" end %ld\n", rssEnd);
  }
  for (Player* p : players) {
    p->Destroy();
    p->Release();
  }
  return 0;
}
