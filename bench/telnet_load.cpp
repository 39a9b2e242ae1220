// Loopback telnet players for the load benchmarks of bench/run.sh (a plain program, not a test).
//   telnet_load PORT rtt N SECONDS    N players each type "ping" and wait for "pong", again and
//                                     again: prints the round trips per second
//   telnet_load PORT idle N SECONDS   N players log in and stay silent
//   telnet_load PORT walk N SECONDS   N players each walk or chat about once a second
//   telnet_load PORT leave N SECONDS  N players reset their connections at the same moment;
//                                     player 0 stays and counts the departures it hears
//   telnet_load PORT silent N SECONDS player 1 never reads again while player 0 has the world
//                                     told lines of 60,000 characters, again and again
//   telnet_load PORT login N SECONDS [PID]
//                                     N players log in, 1,000 connecting at a time: prints the
//                                     time each thousand took to get in and, given the server's
//                                     process id, the server's CPU time per login for each
//   telnet_load PORT line N SECONDS REQUEST REPLY
//                                     the rtt load on any line server (no login): N clients each
//                                     send REQUEST and wait for a line holding REPLY, again and
//                                     again (the anchor: a redis-server with PING +PONG)
// Each player comes from an address of its own in 127.0.0.0/8 (the server admits only a few
// telnet players per address). In the idle and walk modes one more player asks the world's time
// at the start and the end, which gives the share of ticks the server missed (its overrun).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Player {
  int fd = -1;
  std::string in;
  bool ready = false, waiting = false;
  Clock::time_point next;
};

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The CPU seconds a process has used (user and system), or -1 without one.
double CpuSeconds(long pid) {
  if (pid <= 0) return -1;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  // Fields 14 and 15 (utime, stime) in clock ticks; the name before them may hold spaces.
  const char* p = text.c_str() + close + 2;
  unsigned long long utime = 0, stime = 0;
  if (sscanf(p, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return -1;
  return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

int Connect(int port, uint32_t n) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(0x7F000000u | (1u << 16) | (n / 250) << 8 | (n % 250 + 1));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons((uint16_t)port);
  to.sin_addr.s_addr = htonl(0x7F000001u);
  if (bind(fd, (sockaddr*)&local, sizeof local) != 0 || connect(fd, (sockaddr*)&to, sizeof to) != 0) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

void Send(Player& p, const char* line) {
  std::string s = std::string(line) + "\r\n";
  (void)!write(p.fd, s.data(), s.size());
}

// Reads what the players have, for up to ms; calls seen(player, line) for every whole line.
template <class F>
bool Pump(std::vector<Player>& players, std::vector<pollfd>& fds, int ms, F seen) {
  int n = poll(fds.data(), fds.size(), ms);
  if (n < 0) return false;
  for (size_t i = 0; i < fds.size() && n > 0; ++i) {
    if (!fds[i].revents) continue;
    --n;
    char buf[8192];
    ssize_t got = read(fds[i].fd, buf, sizeof buf);
    if (got <= 0) {
      fprintf(stderr, "telnet_load: player %zu lost its connection\n", i);
      return false;
    }
    Player& p = players[i];
    p.in.append(buf, (size_t)got);
    size_t at;
    while ((at = p.in.find("\r\n")) != std::string::npos) {
      seen(p, p.in.substr(0, at));
      p.in.erase(0, at + 2);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 2 ? argv[2] : "";
  if (argc != (mode == "line" ? 7 : 5) && !(mode == "login" && argc == 6)) {
    fprintf(stderr, "usage: telnet_load PORT rtt|idle|walk|leave|silent|login N SECONDS\n"
                    "       telnet_load PORT login N SECONDS PID\n"
                    "       telnet_load PORT line N SECONDS REQUEST REPLY\n");
    return 2;
  }
  int port = atoi(argv[1]);
  bool plain = mode == "line";
  std::string request = plain ? argv[5] : "ping", reply = plain ? argv[6] : "pong";
  uint32_t count = (uint32_t)atoi(argv[3]);
  double seconds = atof(argv[4]);
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  // Player 0 asks the time in the idle and walk modes; the others make the load.
  uint32_t total = count + (mode == "rtt" || mode == "login" || plain ? 0 : 1);
  std::vector<Player> players(total);
  std::vector<pollfd> fds;
  fds.reserve(total);
  // Players come in a few dozen at a time, so that the listen queue never overflows (a dropped
  // connection attempt waits a second before it is tried again); the login rate is measured
  // with a thousand at a time.
  const uint32_t inFlight = mode == "login" ? 1000 : 64;
  const long serverPid = argc == 6 ? atol(argv[5]) : 0;
  uint32_t ready = 0, reported = 0;
  auto start = Clock::now(), thousand = start;
  double cpuAt = CpuSeconds(serverPid);
  // For the login mode: each thousand's time to get in and the server's CPU per login in it.
  auto report = [&] {
    if (mode != "login") return;
    for (; ready >= reported + 1000 || (ready == total && reported < total); reported += 1000) {
      uint32_t n = std::min(1000u, total - reported);
      double cpu = CpuSeconds(serverPid);
      printf("logins %u-%u: %.3f s", reported + 1, reported + n, Since(thousand));
      if (cpu >= 0 && cpuAt >= 0) printf(", server CPU %.0f us a login", (cpu - cpuAt) / n * 1e6);
      printf("\n");
      fflush(stdout);
      thousand = Clock::now();
      cpuAt = cpu;
    }
  };
  for (uint32_t i = 0; i < total && Since(start) < 300;) {
    for (; i < total && i < ready + inFlight; ++i) {
      players[i].fd = Connect(port, i);
      if (players[i].fd < 0) {
        fprintf(stderr, "telnet_load: player %u could not connect\n", i);
        return 1;
      }
      fds.push_back({players[i].fd, POLLIN, 0});
      if (plain) {
        players[i].ready = true, ++ready;
        continue;
      }
      Send(players[i], "");
    }
    if (!Pump(players, fds, 100, [&](Player& p, const std::string& line) {
          if (!p.ready && line.find("ready") != std::string::npos) p.ready = true, ++ready;
        }))
      return 1;
    report();
  }
  while (ready < total && Since(start) < 300) {
    if (!Pump(players, fds, 100, [&](Player& p, const std::string& line) {
          if (!p.ready && line.find("ready") != std::string::npos) p.ready = true, ++ready;
        }))
      return 1;
    report();
  }
  if (ready < total) {
    fprintf(stderr, "telnet_load: only %u of %u players got in\n", ready, total);
    return 1;
  }
  fprintf(stderr, "telnet_load: %u players in after %.1f s\n", total, Since(start));
  if (mode == "login") {
    printf("logins %u seconds %.2f\n", total, Since(start));
    return 0;
  }

  if (mode == "leave") {
    for (uint32_t i = 1; i < total; ++i) {
      linger reset{1, 0};
      setsockopt(players[i].fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      close(players[i].fd);
      fds[i].fd = -1;
    }
    uint32_t heard = 0;
    auto begin = Clock::now();
    while (heard < count && Since(begin) < seconds)
      if (!Pump(players, fds, 100, [&](Player& p, const std::string& line) {
            if (&p == &players[0] && line.find(" leaves") != std::string::npos) ++heard;
          }))
        return 1;
    printf("departures heard %u of %u seconds %.1f\n", heard, count, Since(begin));
    return heard == count ? 0 : 1;
  }
  if (mode == "silent") {
    fds[1].fd = -1;   // player 1 reads nothing from now on (its socket stays open)
    uint32_t rounds = 0;
    auto begin = Clock::now();
    while (Since(begin) < seconds) {
      Send(players[0], "big");
      bool said = false;
      auto asked = Clock::now();
      while (!said && Since(asked) < 10)
        if (!Pump(players, fds, 100, [&](Player& p, const std::string& line) {
              if (&p == &players[0] && line == "said") said = true;
            }))
          return 1;
      if (!said) {
        fprintf(stderr, "telnet_load: the talker was not served\n");
        return 1;
      }
      ++rounds;
    }
    printf("rounds %u of 1.2 MB seconds %.1f\n", rounds, Since(begin));
    return 0;
  }

  if (mode == "rtt" || plain) {
    uint64_t trips = 0;
    for (Player& p : players) Send(p, request.c_str()), p.waiting = true;
    auto begin = Clock::now();
    while (Since(begin) < seconds) {
      if (!Pump(players, fds, 100, [&](Player& p, const std::string& line) {
            if (line.find(reply) == std::string::npos) return;
            ++trips;
            Send(p, request.c_str());
          }))
        return 1;
    }
    double t = Since(begin);
    printf("round trips %llu seconds %.3f per second %.0f\n", (unsigned long long)trips, t, trips / t);
    return 0;
  }

  // The world's time in ticks, asked through player 0.
  auto worldTime = [&]() -> double {
    double ticks = -1;
    Send(players[0], "time");
    auto asked = Clock::now();
    while (ticks < 0 && Since(asked) < 10)
      if (!Pump(players, fds, 100, [&](Player& p, const std::string& line) {
            if (&p == &players[0] && line.rfind("time ", 0) == 0) ticks = atof(line.c_str() + 5);
          }))
        return -1;
    return ticks;
  };
  double t0 = worldTime();
  auto begin = Clock::now();
  std::mt19937 random(1);
  const char* moves[] = {"n", "s", "e", "w", "say hello there"};
  for (uint32_t i = 1; i < total; ++i)
    players[i].next = begin + std::chrono::milliseconds(random() % 1000);
  while (Since(begin) < seconds) {
    if (mode == "walk") {
      auto now = Clock::now();
      for (uint32_t i = 1; i < total; ++i)
        if (players[i].next <= now) {
          Send(players[i], moves[random() % 5]);
          players[i].next = now + std::chrono::milliseconds(800 + random() % 400);
        }
    }
    if (!Pump(players, fds, 10, [](Player&, const std::string&) {})) return 1;
  }
  double wall = Since(begin);
  double t1 = worldTime();
  if (t0 < 0 || t1 < 0) {
    fprintf(stderr, "telnet_load: the world did not tell its time\n");
    return 1;
  }
  // world.time counts tenths of a second of ticks run (tick_lag 1: one tick per tenth).
  double ran = (t1 - t0) / 10.0;
  double overrun = ran >= wall ? 0 : (wall - ran) / wall * 100;
  printf("players %u seconds %.1f world seconds %.1f overrun %.1f%%\n", count, wall, ran, overrun);
  return 0;
}
