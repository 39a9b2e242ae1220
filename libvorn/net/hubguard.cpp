// Refused-login counting of the hub service (hubguard.h).
#include "libvorn/net/hubguard.h"

#include <algorithm>

bool HubLoginGuard::Stale(const Record& r, int64_t now) {
  int64_t last = std::max(r.lastRefusal, r.heldUntil);
  return now - last >= (r.holds ? kHubGuardMemorySeconds : kHubGuardWindowSeconds);
}

bool HubLoginGuard::Held(const std::string& key, int64_t now) const {
  auto it = keys.find(key);
  return it != keys.end() && now < it->second.heldUntil;
}

// Forgets stale keys; when none is stale, the one refused longest ago that is not held (or,
// with every key held, the one refused longest ago).
void HubLoginGuard::MakeRoom(int64_t now) {
  for (auto it = keys.begin(); it != keys.end();)
    it = Stale(it->second, now) ? keys.erase(it) : std::next(it);
  if (keys.size() < kHubGuardMaxKeys) return;
  auto victim = keys.end();
  for (int pass = 0; pass < 2 && victim == keys.end(); ++pass)
    for (auto it = keys.begin(); it != keys.end(); ++it) {
      if (pass == 0 && now < it->second.heldUntil) continue;
      if (victim == keys.end() || it->second.lastRefusal < victim->second.lastRefusal) victim = it;
    }
  if (victim != keys.end()) keys.erase(victim);
}

HubLoginGuard::Verdict HubLoginGuard::Refused(const std::string& key, int64_t now) {
  auto it = keys.find(key);
  if (it != keys.end() && Stale(it->second, now)) {
    keys.erase(it);
    it = keys.end();
  }
  if (it == keys.end()) {
    if (keys.size() >= kHubGuardMaxKeys) MakeRoom(now);
    it = keys.emplace(key, Record()).first;
    it->second.windowStart = now;
  }
  Record& r = it->second;
  Verdict v;
  if (now - r.windowStart >= kHubGuardWindowSeconds) {
    r.windowStart = now;
    r.tries = 0;
  }
  if (!r.logged || now - r.lastLogged >= kHubGuardWindowSeconds) {
    r.logged = true;
    r.lastLogged = now;
    v.log = true;
  }
  r.lastRefusal = now;
  if (now < r.heldUntil) return v;
  if (++r.tries < kHubGuardTries) return v;
  int64_t hold = kHubGuardFirstHoldSeconds;
  for (uint32_t i = 0; i < r.holds && hold < kHubGuardLongestHoldSeconds; ++i) hold *= 2;
  hold = std::min(hold, kHubGuardLongestHoldSeconds);
  r.heldUntil = now + hold;
  ++r.holds;
  r.tries = 0;
  r.windowStart = now;
  v.heldFor = hold;
  return v;
}
