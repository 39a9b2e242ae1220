// Shared pieces of the hub request and dispatch tests: a hub link that records every event its
// owner would see, the dumps of its pager lists, and a raw hub end for exact pushed bytes (a
// loopback socket attached to the link, speaking the handshake by hand).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvorn/net/msgids.h"
#include "libvorn/net/tkclink.h"
#include "tests/net/linkfixture.h"

namespace hubtest {

class EventLink : public TessikClient {
public:
  int PromptUser(const char*, const char*, const char* const*, uint16_t, const char*, uint16_t,
                 ClassyCallback*) override {
    return 0;
  }
  int AlertUser(const char* text, const char* title, const char* const*, uint16_t, const char*,
                ClassyCallback*) override {
    Log(std::string("alert ") + (title ? title : "") + "|" + (text ? text : "(null)"));
    return 0;
  }
  void PrintText(const char* text) override { Log(std::string("print ") + (text ? text : "(null)")); }
  void HandleKey(int8_t result, const char*, const char*) override {
    Log("key " + std::to_string(result));
  }
  void HandlePage(const char* sender, const char* message, const char* link,
                  uint32_t stamp) override {
    Log(std::string("page ") + sender + "|" + message + "|" + link + "|" + std::to_string(stamp));
  }
  void PasswordPrompt(const char*, PwordCryptLevel) override { Log("password prompt"); }
  void HandleRovingLogin(int8_t, const char*, const char*) override {}
  void HandleWebIdLogin(int8_t, const char*, const char*, PwordCryptLevel) override {}
  bool Event_UpgradeQORVA(const char*, const char*) override { return false; }
  void ShowHubMessage(int ownerTag, const char* text, uint8_t flag) override {
    Log("hub message " + std::to_string(ownerTag) + "/" + std::to_string(flag));
    TessikClient::ShowHubMessage(ownerTag, text, flag);
  }
  void Event_RefreshPager() override { ++refreshes; }
  void Event_PagerAlert(const char* text, int count) override {
    Log("pager alert " + std::to_string(count) + " " + (text ? text : "(null)"));
  }
  void Event_LiveUpdateInfo(const char* text) override { liveTexts.push_back(text ? text : "(null)"); }
  void Event_GuildsInfo(const char* text) override { Log(std::string("guilds ") + text); }
  void Event_LeavePagerSessionOpen(const char* text) override {
    Log(std::string("pager session ") + text);
  }
  void Event_IsFriend(int ownerTag, const char* text, bool isFriend) override {
    Log("is friend " + std::to_string(ownerTag) + " " + (text ? text : "(null)") + " " +
        (isFriend ? "yes" : "no"));
  }
  void Event_WorldConnectionTest(bool reachable, uint32_t port, uint8_t source) override {
    Log(std::string("connection test ") + (reachable ? "reachable" : "unreachable") + " " +
        std::to_string(port) + " " + std::to_string(source));
  }
  void Event_InfoExchange(int ownerTag, int32_t data, const char* text, bool ok,
                          uint8_t flag) override {
    Log("info exchange " + std::to_string(ownerTag) + " " + std::to_string(data) + " " +
        (text ? text : "(null)") + " " + (ok ? "ok" : "failed") + " " + std::to_string(flag));
  }
  void Event_MedalAction(int ownerTag, int32_t data, const char* text, int8_t result) override {
    Log("medal " + std::to_string(ownerTag) + " " + std::to_string(data) + " " +
        (text ? text : "(null)") + " " + std::to_string(result));
  }
  void Event_CheckForUpgrades() override { ++upgradeChecks; }
  void Event_RefreshHubNews() override { Log(std::string("news ") + (newsText ? newsText : "")); }
  void Event_DownloadFinished() override { ++downloadsFinished; }

  void Log(const std::string& line) { events.push_back(line); }
  // Events whose line begins with prefix.
  std::vector<std::string> Events(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.rfind(prefix, 0) == 0) out.push_back(e);
    return out;
  }
  std::vector<uint16_t> QueuedTypes() const {
    std::vector<uint16_t> types;
    for (HubRequest* r = queue; r; r = r->next) types.push_back(r->msg.type);
    return types;
  }
  bool Idle() const { return descriptor == -1 && connectingDescriptor < 0 && pendingSetups == 0; }

  std::vector<std::string> events, liveTexts;
  int refreshes = 0, upgradeChecks = 0, downloadsFinished = 0;
};

// "name(field=value ...)" for every entry, joined by "; ". Only fields that are set appear.
inline std::string DumpList(const PagerEntry* e) {
  std::string out;
  for (; e; e = e->next) {
    if (!out.empty()) out += "; ";
    out += e->name ? e->name : "(null)";
    std::string fields;
    auto num = [&](const char* key, long v) {
      if (v) fields += std::string(" ") + key + "=" + std::to_string(v);
    };
    auto text = [&](const char* key, const char* v) {
      if (v) fields += std::string(" ") + key + "=" + v;
    };
    num("g", e->guild);
    num("id", e->id);
    if (e->worldId != e->id) num("wid", e->worldId);
    num("players", e->players);
    num("watchers", e->watchers);
    num("waiters", e->waiters);
    num("flags", e->flags);
    num("wflags", e->worldFlags);
    text("at", e->at);
    text("world", e->world);
    text("status", e->status);
    text("desc", e->description);
    text("host", e->host);
    text("play", e->play);
    if (!fields.empty()) out += "(" + fields.substr(1) + ")";
  }
  return out;
}

inline std::string U32(uint32_t v) { return linktest::U32LE(v); }
inline std::string Text(const std::string& s) { return s + std::string(1, '\0'); }

// The hub's end of a link, as exact bytes over a loopback socket.
class RawHub {
public:
  explicit RawHub(TessikClient* link) : peer_(link) {}

  // The versions handshake (gap 0, update time 0, the link key, nothing more); the link answers
  // with 219 and, without a user, its version report.
  void Hello(uint32_t key) {
    linkKey = key;
    Push(kHubHello, U32(493) + U32(0) + U32(0) + U32(key));
    ASSERT_EQ(Next().type, 219);
  }
  void Push(uint16_t type, const std::string& body) { peer_.Send(linktest::Frame(type, body)); }
  void PushScrambled(uint16_t type, const std::string& body) {
    Push(type, linktest::Scrambled(body, linkKey));
  }
  // The next frame from the link ({0, ""} when none came in time).
  linktest::Got Next(int ms = 3000) {
    PumpLoop(ms, [&] { return Parse(); }, 1);
    if (frames_.empty()) return {0, ""};
    linktest::Got g = frames_.front();
    frames_.erase(frames_.begin());
    return g;
  }
  // The next request from the link, unscrambled under the link key ({0, ""} when none came or
  // it did not unscramble).
  linktest::Got NextRequest(int ms = 3000) {
    linktest::Got g = Next(ms);
    while (g.type == kHubPasswordResult || g.type == kHubResendAlt) g = Next(ms);
    if (g.type == 0) return g;
    bool ok = false;
    g.body = linktest::Unscrambled(g.body, linkKey, &ok);
    return ok ? g : linktest::Got{0, ""};
  }
  // Whether the link's side ended its connection (read until end of stream).
  bool LinkClosed(int ms = 2000) {
    bool eof = false;
    buffer_ += peer_.ReadToEnd(&eof, ms);
    return eof;
  }

  uint32_t linkKey = 0;

private:
  bool Parse() {
    buffer_ += peer_.Available();
    while (buffer_.size() >= 4) {
      uint16_t type = static_cast<uint16_t>((static_cast<uint8_t>(buffer_[0]) << 8) |
                                            static_cast<uint8_t>(buffer_[1]));
      size_t length = (static_cast<uint8_t>(buffer_[2]) << 8) | static_cast<uint8_t>(buffer_[3]);
      if (buffer_.size() < 4 + length) break;
      frames_.push_back({type, buffer_.substr(4, length)});
      buffer_.erase(0, 4 + length);
    }
    return !frames_.empty();
  }

  linktest::RawPeer peer_;
  std::string buffer_;
  std::vector<linktest::Got> frames_;
};

}  // namespace hubtest
