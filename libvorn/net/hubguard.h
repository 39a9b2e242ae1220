// The hub service's guard against password guessing: it counts refused logins (password proofs
// and account logins) per key, an account or a peer address, and once a key had too many within
// a window it holds every further try under that key back for a while, longer with each hold.
// HubService asks it before it checks a password and tells it every refusal; the clock is the
// caller's (seconds of a clock that only moves forward), so tests can move it.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

// Refusals within one window that start a hold.
inline constexpr uint32_t kHubGuardTries = 5;
inline constexpr int64_t kHubGuardWindowSeconds = 300;
// The first hold of a key; each further one doubles, up to the longest.
inline constexpr int64_t kHubGuardFirstHoldSeconds = 60;
inline constexpr int64_t kHubGuardLongestHoldSeconds = 3600;
// A key that had holds is forgotten after this long without refusals (its holds start again at
// the first); a key without holds once its window passed.
inline constexpr int64_t kHubGuardMemorySeconds = 86400;
// Keys the guard remembers at most; the stalest are forgotten first.
inline constexpr size_t kHubGuardMaxKeys = 4096;

class HubLoginGuard {
public:
  // What a refusal calls for.
  struct Verdict {
    bool log = false;        // the first refusal of the key in this window: worth a log line
    int64_t heldFor = 0;     // seconds of a hold that starts with this refusal, else 0
  };

  // Whether tries under key are held back at now.
  bool Held(const std::string& key, int64_t now) const;
  // Counts a refused try under key (a try during a hold is not counted: it changes nothing).
  Verdict Refused(const std::string& key, int64_t now);
  // Forgets the key (the account's password was given).
  void Forget(const std::string& key) { keys.erase(key); }
  size_t KeyCount() const { return keys.size(); }

private:
  struct Record {
    int64_t windowStart = 0;   // the first counted refusal of the window
    int64_t lastRefusal = 0;
    int64_t lastLogged = 0;
    int64_t heldUntil = 0;
    uint32_t tries = 0;        // counted refusals of the window
    uint32_t holds = 0;
    bool logged = false;
  };
  static bool Stale(const Record& r, int64_t now);
  void MakeRoom(int64_t now);

  std::unordered_map<std::string, Record> keys;
};
