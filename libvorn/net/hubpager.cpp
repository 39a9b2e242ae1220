// The hub service's pager side: pager registrations (request 94), pages (request 142), the live
// updates it pushes to friends, and the two kinds of short connections it opens itself: pushes
// to a program's pager port and reachability probes of a world's port (request 191).
#include <cstring>
#include <new>

#include "libvorn/net/hubservice.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/utils/debugio.h"

namespace {

// Seconds a push may take before it is given up.
constexpr int kPushSeconds = 10;

// Opens a connection to a pager port, writes its messages (plain) and shuts down. It deletes
// itself when the connection ends; the service ends one still under way when it goes.
class HubPagerPush : public ClientSocket {
public:
  explicit HubPagerPush(HubService* owner) : service(owner) {
    timer.Bind(this, &HubPagerPush::GiveUp);
  }
  ~HubPagerPush() override {
    timer.Stop();
    for (NetMsg* m : messages) delete m;
    service->PushEnded(this);
  }
  void HandleMsg(NetMsg*) override {}   // a pager port has nothing to say to the hub
  void Event_NetUp() override {
    SocketPin pin(this);
    for (NetMsg* m : messages) WriteMsg(m);
    Shutdown();
  }
  void Event_NetDown() override { Destroy(); }
  void GiveUp() { Close(); }

  HubService* service;
  std::vector<NetMsg*> messages;
  ClassyTimer<HubPagerPush> timer;
};

// Tries to connect to a port for a link's connection test and tells the link how it went.
class HubPortProbe : public ClientSocket {
public:
  HubPortProbe(HubService* owner, uint32_t link, uint32_t probed)
      : service(owner), linkSerial(link), port(probed) {
    timer.Bind(this, &HubPortProbe::GiveUp);
  }
  ~HubPortProbe() override {
    timer.Stop();
    service->ForgetHelper(this);
  }
  void HandleMsg(NetMsg*) override {}
  void Event_NetUp() override { Finish(true); }
  void Event_NetDown() override { Finish(false); }
  void GiveUp() { Finish(false); }
  void Finish(bool reachable) {
    if (finished) return;
    finished = true;
    timer.Stop();
    SocketPin pin(this);
    if (HubServiceLink* link = service->FindLink(linkSerial)) link->ProbeDone(port, reachable);
    Destroy();
  }

  HubService* service;
  uint32_t linkSerial, port;
  bool finished = false;
  ClassyTimer<HubPortProbe> timer;
};

// Live-update record of a user who is online: "online: NAME", "id: N", ["status: AWAY"].
std::string OnlineRecord(const HubAccount& a) {
  std::string r = "online: " + a.name + "\nid: " + std::to_string(a.userId) + "\n";
  if (!a.awayText.empty()) r += "status: " + a.awayText + "\n";
  return r;
}

// Texts in a live update are lines: a line break inside one would start a record of its own.
std::string OneLine(const std::string& text) {
  std::string s = text;
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

}  // namespace

bool HubService::PushToAddress(const char* host, uint32_t port, const NetMsg& msg) {
  if (!host || !*host || port == 0 || port > 65535) return false;
  if (pushesInFlight < kHubMaxPushesInFlight && pushQueue.empty())
    return StartPush(host, port, msg);
  if (pushQueue.size() >= kHubMaxQueuedPushes) {
    SocketLib::LogPrintf("hub: too many pager pushes waiting, one to port %u dropped\n",
                         static_cast<unsigned>(port));
    return false;
  }
  pushQueue.push_back(QueuedPush{host, port, msg});
  return true;
}

bool HubService::StartPush(const std::string& host, uint32_t port, const NetMsg& msg) {
  auto* push = new (std::nothrow) HubPagerPush(this);
  if (!push) return false;
  auto* copy = new (std::nothrow) NetMsg(msg);
  if (!copy) {
    delete push;
    return false;
  }
  push->messages.push_back(copy);
  helpers.insert(push);
  ++pushesInFlight;
  SocketPin pin(push);   // a connect refused at once ends the push inside ConnectTo
  push->timer.Start(kPushSeconds, 0, kTimerOneShot);
  push->ConnectTo(host.c_str(), std::to_string(port).c_str(), nullptr);
  return push->state != kSockDown;
}

// Pushes end in their own destructors: the queue moves on from the loop, not from inside them.
void HubService::PushEnded(ClientSocket* push) {
  if (helpers.erase(push)) --pushesInFlight;
  if (!pushQueue.empty() && !pushTimer.IsRunning()) pushTimer.StartNow();
}

void HubService::StartQueuedPushes() {
  while (pushesInFlight < kHubMaxPushesInFlight && !pushQueue.empty()) {
    QueuedPush next = std::move(pushQueue.front());
    pushQueue.pop_front();
    StartPush(next.host, next.port, next.msg);
  }
}

void HubService::StartProbe(HubServiceLink& link, uint32_t port) {
  auto* probe = new (std::nothrow) HubPortProbe(this, link.serial, port);
  if (!probe) {
    link.ProbeDone(port, false);
    return;
  }
  helpers.insert(probe);
  if (port == 0 || port > 65535 || link.peer.empty()) {
    probe->Finish(false);
    return;
  }
  SocketPin pin(probe);
  probe->timer.Start(kHubProbeSeconds, 0, kTimerOneShot);
  probe->ConnectTo(link.peer.c_str(), std::to_string(port).c_str(), nullptr);
}

// The listing sent with an accepted pager state: the user's friends (co-friends when they list
// the user back) and those of them whose pager is on and not private.
std::string HubService::LiveListing(const HubAccount& a) {
  std::string text = "clear:\n";
  std::string online;
  for (const auto& name : a.friends) {
    HubAccount* f = directory.FindAccount(name.c_str());
    bool mutual = f && ListsFriend(*f, a.name.c_str());
    text += (mutual ? "cofriend: " : "friend: ") + OneLine(f ? f->name : name) + "\n";
    if (f && f->pagerMode == 1) online += OnlineRecord(*f);
  }
  return text + online;
}

// Tells every user who lists this one and has a pager port that they came online or went
// offline (message 149: an unused text, then the live update).
void HubService::PagerChanged(HubAccount& a, uint8_t oldMode) {
  bool was = oldMode == 1, is = a.pagerMode == 1;
  if (was == is) return;
  std::string update =
      is ? OnlineRecord(a) : "offline: " + a.name + "\nid: " + std::to_string(a.userId) + "\n";
  NetMsg m(kHubLiveUpdate);
  m.PutString("");
  m.PutString(update.c_str());
  for (auto& other : directory.accounts)
    if (&other != &a && other.pagerMode && ListsFriend(other, a.name.c_str()))
      PushToPager(other.userId, m);
}

// Request 94: numbers mode, port, level, guild, visited world ids...; texts away text.
bool HubService::AnswerPagerState(HubServiceLink& link, const HubRequestFields& q,
                                  HubReply* reply) {
  HubAccount* me = directory.FindAccountById(static_cast<uint32_t>(link.userId));
  if (!me) {
    reply->result = 0;
    reply->text = "Unknown user.\n";
    return true;
  }
  uint8_t oldMode = me->pagerMode;
  uint32_t mode = q.numbers[0];
  me->pagerMode = static_cast<uint8_t>(mode > 2 ? 2 : mode);
  me->pagerPort = me->pagerMode ? q.numbers[1] : 0;
  me->pagerHost = link.peer;
  me->reachLevel = static_cast<uint8_t>(q.numbers[2]);
  me->guild = q.numbers[3];
  me->awayText = OneLine(q.texts[0]);
  SocketLib::LogPrintf("hub: user %u pager %s\n", static_cast<unsigned>(me->userId),
                       me->pagerMode ? "on" : "off");
  if (me->pagerMode)
    reply->text = "Pager is on.\n" + LiveListing(*me);
  else
    reply->text = "Pager is off.";
  PagerChanged(*me, oldMode);
  return true;
}

// Request 142: numbers recipient count, sender's pager flag, flag; texts message, second text,
// the recipients, extra text. Every recipient with a pager port gets message 95 once: sender,
// message, link (the second text), stamp. A name given again is passed over, and so is every
// name after the first kHubMaxPageRecipients distinct ones.
bool HubService::AnswerPage(HubServiceLink& link, const HubRequestFields& q, HubReply* reply) {
  HubAccount* me = directory.FindAccountById(static_cast<uint32_t>(link.userId));
  uint32_t count = q.numbers[0];
  NetMsg page(kHubPage);
  page.PutString(me ? me->name.c_str() : "");
  page.PutString(q.texts[0].c_str());
  page.PutString(q.texts[1].c_str());
  page.PutLong(Now());
  std::set<std::string> names;
  std::set<uint32_t> users;
  std::string missing;
  uint32_t delivered = 0;
  bool tooMany = false;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string& name = q.texts[2 + i];
    if (names.count(name)) continue;
    if (names.size() >= kHubMaxPageRecipients) {
      tooMany = true;
      break;
    }
    names.insert(name);
    HubAccount* to = directory.FindAccount(name.c_str());
    if (to && !users.insert(to->userId).second) continue;   // another spelling of one already paged
    if (to && PushToPager(to->userId, page)) {
      ++delivered;
    } else {
      missing += missing.empty() ? "" : ", ";
      missing += name;
    }
  }
  reply->result = delivered > 0 ? 1 : 0;
  reply->text = missing.empty() ? "Page sent.\n" : "Not reachable: " + missing + ".\n";
  if (tooMany)
    reply->text += "Too many recipients: only the first " +
                   std::to_string(kHubMaxPageRecipients) + " were paged.\n";
  return true;
}
