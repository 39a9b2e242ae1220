/*
 * Gathers debugging facts about the running world and delivers them as text, as an HTML page, as
 * message 181 or through the host's callback. The three profiler outputs share one step that
 * applies the switch and clear requests before any counters are read. Commands and views start
 * from a mob, which is resolved to its client and checked for access before anything is built.
 * Links in the HTML report carry the same "debug=" parameters that the command handler parses, so
 * each click leads to a fresh report.
 */
#include "libvorn/server/session/debugaccess.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/builder/worldflags.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/interp/sleepqueue.h"
#include "libvorn/server/interp/support.h"
#include "libvorn/server/session/appearancemsgs.h"
#include "libvorn/server/session/clienthandlers.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/session/output.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/slink.h"
#include "libvorn/server/session/vornserver.h"
#include "libvorn/server/world/instancevars.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/loader.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/typequeries.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paramlist.h"
#include "libvorn/utils/profileinfo.h"
#include "libvorn/utils/streditor.h"
#include "libvorn/utils/worldrsc.h"

namespace {

// The second call names no text: it sends what the first has just prepared, so nothing may come
// between them.
void SendText(uint16_t index, const char* text) {
  BeginTextMessage(text, nullptr);
  BroadcastToClient(index);
}

// Gives 0xFFFF for a value that is not a mob and for a mob whose record is gone; callers treat
// that as no client.
uint16_t ClientOfMob(const Value& usr) {
  MobRecord* m = usr.type == kValMob ? GetMob(usr.data) : nullptr;
  return m ? m->clientIndex : 0xFFFF;
}

// Counter pairs of a proc's profile: calls, then real, total CPU and self CPU time as (seconds,
// microseconds).
double Seconds(const ProcProfile* p, int at) { return p->counters[at] + p->counters[at + 1] / 1e6; }

// The profile after the switch and clear steps, as the message 181 reply and the HTML report
// share them; true when profiling ends up on. *counted tells whether any call had been counted.
bool ApplyProfileSwitch(const char* switchText, bool clear, bool* counted) {
  uint64_t calls = 0;
  // Summed before the clear step below, so the result tells what had been gathered until this
  // request.
  for (uint32_t p = 0; p < World().procs.size(); ++p)
    if (ProcProfile* prof = GetProcProfile(p)) calls += prof->counters[0];
  *counted = calls != 0;
  // Without a switch text, profiling goes on only if no call has been counted yet; with counts
  // present the state stays as it is. A given text always decides: "on" starts it and any other
  // text stops it.
  if (switchText || !calls) {
    if (switchText ? !strcmp(switchText, "on") : true) {
      // Done only when going from off to on, so a repeated "on" leaves measurements in progress
      // alone.
      if (!(WorldFlags & kWorldProfiler)) RestampProfileClocks();
      WorldFlags |= kWorldProfiler;
    } else {
      WorldFlags &= ~kWorldProfiler;
    }
  }
  if (clear) ClearProcProfiles();
  return WorldFlags & kWorldProfiler;
}

}  // namespace

bool IsLocalClient(const Link* r) { return r && r->isLocal && !r->isCgi; }

// The mere presence of an admin setting for the canonical key is enough; its value is not looked
// at.
bool IsKeyAdministrator(const Link* r) {
  return r && !(WorldFlags & kWorldNoAuthenticate) && r->verified && r->ckey != 0xFFFF &&
         GetConfigValue(GetStringText(r->ckey), nullptr, kConfigAdmin) != nullptr;
}

bool HasDebugAccess(uint16_t index) {
  Link* r = GetLink(index);
  if (!r) return false;
  // Tested before the build flag, so others get the same answer whether or not the world was
  // compiled in debug mode.
  if (!IsLocalClient(r) && !IsKeyAdministrator(r)) {
    SendText(index, "You do not have debug access!\n");
    return false;
  }
  if (!(WorldFlags & kWorldDebugBuild)) {
    SendText(index, "You must compile in debug mode (#define DEBUG).\n");
    return false;
  }
  return true;
}

void SendStatusReport(uint16_t index) {
  if (!HasDebugAccess(index)) return;
  StringEditor out;
  out.Append("Connections: ");
  for (uint16_t i = 0, n = ClientSlotCount(); i < n; ++i)
    if (GetLink(i)) {
      DescribeValueWithLink(MakeValue(i, kValClient), &out);
      out.Append(" ");
    }
  out.Append("\n");
  // The tick lag is in tenths of a second: 600 ticks at a lag of 1 give 60 seconds.
  out.Format("Run Time: %gs\n", (double)WorldTick * View().tickLag / 10.0);
  // Each sleeping proc once, in the order of its first sleeping run, with its number of runs.
  static std::vector<std::pair<uint16_t, uint32_t>>* sleeping;
  // The visitor below captures nothing and reaches this vector through the static pointer, which
  // is valid only during the visit and is cleared before the vector goes out of scope.
  std::vector<std::pair<uint16_t, uint32_t>> runs;
  sleeping = &runs;
  VisitSleepQueueRuns([](ProcInstance* run) {
    for (auto& e : *sleeping)
      if (e.first == run->procId) return (void)++e.second;
    sleeping->push_back({run->procId, 1});
  });
  sleeping = nullptr;
  if (!runs.empty()) out.Append("Sleeping procs:\n");
  for (auto& [proc, count] : runs) {
    DescribeValueWithLink(MakeValue(proc, kValProc), &out);
    // A proc with a single sleeping run is listed without a number.
    if (count > 1) out.Format(" %g", (double)count);
    out.Append("\n");
  }
  SendText(index, out.Terminate());
}

// Collects the variable names in a temporary list, then writes one line per name with its present
// value. If that list cannot be made, the client still gets the line that describes the object.
void ShowDebugView(Value usr, Value object) {
  uint16_t index = ClientOfMob(usr);
  if (index == 0xFFFF || !HasDebugAccess(index)) return;
  StringEditor out;
  DescribeValueWithLink(object, &out);
  out.Append("\n");
  uint32_t names = AllocateList(0);
  if (names != 0xFFFF) {
    Value list = MakeValue(names, kValList);
    CollectVarNames(object, names);
    // List positions count from 1, so the last one equals the length.
    for (uint32_t i = 1, n = ListValueLength(list); i <= n; ++i) {
      Value name = ListGetItem(list, i);
      // The vars entry itself is left out, along with names that are not text.
      if (name.type != kValText || name.data == kPredefVars) continue;
      out.Format("%s ", GetStringText(name.data));
      // The var's value is the thing's own (not counted for this reader).
      DescribeValueWithLink(ReadBuiltinVar(object, name.data), &out);
      out.Append("\n");
    }
    // Gives up the temporary list made above.
    DecRefCount(list);
  }
  if (GetLink(index)) SendText(index, out.Terminate());
}

// Without a debug parameter the status report is sent, and an unknown one does nothing. For
// example, "debug=profile;switch=on;avg=1" becomes PrintCpuProfile(index, "on", 0, 1). That
// function makes no access check of its own and relies on the one made here.
void HandleDebugCommand(Value usr, const char* text) {
  uint16_t index = ClientOfMob(usr);
  if (index == 0xFFFF || !HasDebugAccess(index)) return;
  ParamList params;
  if (!params.ParseUrlParams(text)) return;
  const char* what = params.Get("debug", "status");
  if (!strcmp(what, "status")) SendStatusReport(index);
  else if (!strcmp(what, "profile"))
    PrintCpuProfile(index, params.Get("switch", nullptr), params.GetInt("clear", 0), params.GetInt("avg", 0));
  else if (!strcmp(what, "reboot")) RebootWorld(1);
}

void HandleDebugTopic(Value usr, Value hsrc) { ShowDebugView(usr, hsrc); }

void PrintCpuProfile(uint16_t index, const char* switchText, int clear, int avg) {
  bool counted = false;
  // Comes first, so that the status line and links below show the state after the request.
  bool on = ApplyProfileSwitch(switchText, clear != 0, &counted);
  std::vector<uint16_t> order;
  for (uint32_t p = 0; p < World().procs.size(); ++p) order.push_back((uint16_t)p);
  // The sort key is self CPU time in microseconds, per call when averaging: 2 seconds over 1000
  // calls give 2000.
  auto key = [&](uint16_t p) {
    const ProcProfile* prof = GetProcProfile(p);
    double self = prof ? Seconds(prof, 5) * 1e6 : 0;
    return avg && prof && prof->counters[0] ? self / prof->counters[0] : self;
  };
  auto calls = [&](uint16_t p) {
    const ProcProfile* prof = GetProcProfile(p);
    return prof ? prof->counters[0] : 0u;
  };
  // More self time first; with averages, a proc without calls keeps its place.
  for (size_t last = order.size(); last-- > 1;)
    for (size_t i = 0; i < last; ++i) {
      if (avg && (!calls(order[i]) || !calls(order[last]))) continue;
      // After the inner loop the slot at last holds the smallest key of those compared, so the
      // order is built from the end towards the front.
      if (key(order[last]) > key(order[i])) std::swap(order[i], order[last]);
    }
  WorldResources* w = WorldCtx() ? WorldCtx()->resources : nullptr;
  StringEditor out;
  out.Append("<html><body>\n");
  out.Format("<h1 align=center>CPU Profile Report for %s</h1>\n",
             w && w->name != 0xFFFF ? HtmlEscapeStatic(GetStringText(w->name), -1) : "");
  out.Append("<center>");
  // Each link passes avg on, so stopping or refreshing keeps the chosen view.
  if (on)
    out.Format("[<a href=qorva://?debug=profile;switch=off;avg=%d>stop</a>][<a href=qorva://?debug=profile;avg=%d>refresh</a>]",
               avg, avg);
  else
    out.Format("[<a href=qorva://?debug=profile;switch=on;avg=%d>start</a>]", avg);
  out.Format("[<a href=qorva://?debug=profile;clear=1;avg=%d>clear</a>]</center>\n", avg);
  out.Append("<p>Status: ");
  if (!on) out.Append("not profiling");
  else if (!counted) out.Append("waiting for procs to execute");
  else
    out.Append(avg ? "profiling: [<a href=qorva://?debug=profile;avg=0>Total</a>] [<b>Average</b>]"
                   : "profiling: [<b>Total</b>] [<a href=qorva://?debug=profile;avg=1>Average</a>]");
  out.Append("</p>");
  if (counted) {
    out.Append(avg ? "<table border=1><tr><th>Proc</th><th>Self CPU Time / Call</th><th>Total CPU Time / Call</th>"
                     "<th>Real Time / Call</th><th>Calls</th></tr>\n"
                   : "<table border=1><tr><th>Proc</th><th>Self CPU Time</th><th>Total CPU Time</th><th>Real "
                     "Time</th><th>Calls</th></tr>\n");
    for (uint16_t p : order) {
      const ProcProfile* prof = GetProcProfile(p);
      if (!prof || !prof->counters[0]) continue;
      // A divisor of 1 lets the same row code serve the totals.
      double n = avg ? prof->counters[0] : 1;
      out.Format("<tr><td>%s</td><td>%.3f</td><td>%.3f</td><td>%.3f</td><td>%lu</td></tr>\n",
                 HtmlEscapeStatic(ProcPathText(p), -1), Seconds(prof, 5) / n, Seconds(prof, 3) / n,
                 Seconds(prof, 1) / n, (unsigned long)prof->counters[0]);
    }
    out.Append("</table>");
  }
  out.Append("</body></html>\n");
  const char* text = out.Terminate();
  if (index == 0xFFFF) {
    DebugPrintf("%s", text ? text : "");
    return;
  }
  BeginBrowseMessage(text ? text : "", "Profile Report");
  BroadcastToClient(index);
}

// Hands the host the same figures as an array in proc order, unsorted. An empty command counts as
// none, so it follows the rule for a missing switch text.
void ProfileResults(const char* command, int clear) {
  bool counted = false;
  bool on = ApplyProfileSwitch(command && *command ? command : nullptr, clear != 0, &counted);
  std::vector<ProfileInfo> lines;
  for (uint32_t p = 0; p < World().procs.size(); ++p) {
    const ProcProfile* prof = GetProcProfile(p);
    if (!prof || !prof->counters[0]) continue;
    lines.push_back({ProcNameText((uint16_t)p), (float)Seconds(prof, 5), (float)Seconds(prof, 3),
                     (float)Seconds(prof, 1), prof->counters[0]});
  }
  // The array lives only until this function returns, so the receiver can use it only during the
  // call. With no lines it gets null and 0.
  if (GlobalServer) GlobalServer->ProfileResults_SIO(on ? 1 : 0, lines.empty() ? nullptr : lines.data(), (int)lines.size());
}

// The request holds a command string and a clear byte. The reply holds the on flag, the number of
// lines and then the lines as one text.
void HandleProfilerRequest(NetMsg* msg, uint16_t index) {
  Link* r = GetLink(index);
  // The profiler's names and timings are for those with debug access alone (nothing is said
  // to anyone else).
  if (!r || !(WorldFlags & kWorldDebugBuild) || (!IsLocalClient(r) && !IsKeyAdministrator(r))) return;
  uint32_t cur = 0;
  const char* command = msg->GetString(cur);
  uint8_t clear = 0;
  msg->GetByte(clear, cur);
  bool counted = false;
  bool on = ApplyProfileSwitch(command && *command ? command : nullptr, clear != 0, &counted);
  StringEditor lines;
  // Counted while the text is built, because the number goes out ahead of it.
  uint32_t n = 0;
  for (uint32_t p = 0; p < World().procs.size(); ++p) {
    const ProcProfile* prof = GetProcProfile(p);
    if (!prof || !prof->counters[0]) continue;
    // The fields are name, self CPU, total CPU, real time and calls, in that order.
    lines.Format("%s,%.3f,%.3f,%.3f,%lu\n", ProcNameText((uint16_t)p), Seconds(prof, 5), Seconds(prof, 3),
                 Seconds(prof, 1), (unsigned long)prof->counters[0]);
    ++n;
  }
  NetMsg reply(kMsgProfile);
  reply.PutByte(on ? 1 : 0);
  reply.PutLong(n);
  const char* text = lines.Terminate();
  reply.PutString(text ? text : "");
  SendMsgToClient(&reply, index);
}
