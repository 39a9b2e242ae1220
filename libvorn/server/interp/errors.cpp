// Runtime errors of world code and the report of the failing proc.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "libvorn/utils/streditor.h"

#include "libvorn/builder/records.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/interp/valuetext.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/utils/debugio.h"

namespace {

// Gives an empty string, not null, for the id 0xFFFF, a dead id or a string without text, so the
// report code can append or print the result unchecked.
const char* TextOf(uint32_t id) {
  if (id == 0xFFFF || !IsLiveString(id)) return "";
  const char* s = GetStringText(id);
  return s ? s : "";
}

// The report text of a value: its display text without format codes, cut at 30 characters,
// quoted by kind, a turf's coordinates counted from 1 and the type path.
std::string MessageText(const Value& v) {
  if (IsNullValue(v)) return "null";
  std::string text;
  for (const char* p = ValueToText(v); *p; p++) {
    // A 0xFF byte and the byte after it form one code and both are skipped: 'a', 0xFF, 'x', 'b'
    // comes out as "ab". A 0xFF in last place ends the loop, as stepping over it would pass the
    // terminator.
    if ((unsigned char)*p == 0xFF) {
      if (!p[1]) break;
      ++p;
      continue;
    }
    text += *p;
  }
  // The cut counts bytes left after the codes are gone: 30 stay whole, 31 become 30 plus the dots.
  // Quotes are added afterwards, so the closing one is not lost.
  if (text.size() > 30) text = text.substr(0, 30) + "...";
  std::string out = v.type == kValText ? "\"" + text + "\"" : v.type == kValResource ? "'" + text + "'" : text;
  char buf[64];
  int x = 0, y = 0, z = 0;
  if (v.type == kValTurf && TurfCoords(v, &x, &y, &z)) {
    snprintf(buf, sizeof buf, " (%hu,%hu,%hu)", (unsigned short)(x + 1), (unsigned short)(y + 1), (unsigned short)(z + 1));
    out += buf;
  }
  const char* path = TextOf(GetTypePath(v));
  if (*path) out += std::string(" (") + path + ")";
  return out;
}

}  // namespace

void ValueToMessageText(Value v, StringEditor* out) { out->Append(MessageText(v).c_str()); }

void PrintValueForReport(Value v) { ServerPrintf("%s", MessageText(v).c_str()); }

// The result points into one buffer that the next call empties and refills, so it must be used or
// copied before then.
const char* MismatchErrorText(const char* prefix, Value a, const char* word, Value b) {
  static StringEditor* text = new StringEditor;
  text->Empty();
  text->Format("%s %s %s %s", prefix, MessageText(a).c_str(), word, MessageText(b).c_str());
  const char* result = text->Terminate();
  return result ? result : "";
}

void ReportProcError(bool headerOnly) {
  ExecContext* c = Interp.currentContext;
  if (!c || !c->proc) return;
  ProcInstance* inst = c->proc;
  ProcRecord* rec = GetProc(inst->procId);
  std::string out = inst->flags == kCallAsVerb ? "verb " : "proc ";
  out += "name: ";
  out += rec ? TextOf(rec->name) : "";
  if (rec && rec->path != 0xFFFF) out += std::string(" (") + TextOf(rec->path) + ")";
  out += "\n";
  // A fresh context holds 0xFFFF in both fields until a position is set; without both, the source
  // line is left out.
  if (c->fileId != 0xFFFF && c->line != 0xFFFF) {
    char buf[64];
    snprintf(buf, sizeof buf, ",%hu\n", (unsigned short)c->line);
    out += std::string("  source file: ") + TextOf(c->fileId) + buf;
  }
  if (!headerOnly) {
    out += "  usr: " + MessageText(inst->usr) + "\n  src: " + MessageText(inst->src) + "\n  call stack:\n";
    std::vector<ExecContext*> chain;
    for (ExecContext* p = c; p; p = p->caller) chain.push_back(p);
    auto line = [&](ExecContext* p) {
      const Value& src = p->proc->src;
      // A src that says nothing (null, erased, the number 0, the text with id 0) is not printed
      // before the proc's name.
      bool showSrc = !IsNullValue(src) && src.type != kValErased &&
                     !(src.type == kValNumber && ValueNumber(src) == 0.0f) && !(src.type == kValText && src.data == 0);
      if (showSrc) out += MessageText(src) + ": ";
      ProcRecord* r = GetProc(p->proc->procId);
      char buf[64];
      snprintf(buf, sizeof buf, "%.50s(", r ? TextOf(r->name) : "");
      out += buf;
      for (uint32_t i = 0; i < p->proc->argCount; i++) {
        if (i) out += ", ";
        out += MessageText(p->proc->args[i]);
      }
      out += ")\n";
    };
    // The chain runs from the failing proc outwards. The short form takes 10 + 1 + 10 lines, so it
    // saves nothing up to 21 runs; of 22, the runs at indexes 10 and 11 are left out.
    if (chain.size() <= 21) {
      for (ExecContext* p : chain) line(p);
    } else {
      for (size_t i = 0; i < 10; i++) line(chain[i]);
      out += "...\n";
      for (size_t i = chain.size() - 10; i < chain.size(); i++) line(chain[i]);
    }
  }
  ServerPrintf("%s", out.c_str());
}

// Throws only when the context was not yet being aborted (abortState 0). In state 1, which
// CaughtInRun sets, the error is counted but the call returns, and in state 2 it is not even
// counted; callers must therefore cope with a return.
void RuntimeError(const char* message) {
  ExecContext* c = Interp.currentContext;
  if (!c) {
    // Outside a proc: counted and reported, nothing thrown.
    ++Interp.errorCount;
    if (Interp.errorCount <= 99 && message) ServerPrintf("runtime error: %s\n", message);
    if (InstalledInterpHooks) InstalledInterpHooks->OnRuntimeError(message);
    return;
  }
  if (c->abortState < 2) {
    ++Interp.errorCount;
    if (Interp.errorCount <= 99) {
      if (message) ServerPrintf("runtime error: %s\n", message);
      // Errors 1 to 19 get the full report, 20 to 99 the header only; number 100 prints the notice
      // below.
      ReportProcError(Interp.errorCount > 19);
    } else if (Interp.errorCount == 100) {
      ServerPrintf("Warning: further proc crash messages are being suppressed to prevent overload...\n");
    }
  }
  uint8_t was = c->abortState;
  // Code that returns to the dispatch loop instead of unwinding reloads these fields and meets the
  // halt code; the length of 1 makes NextWord refuse further operands.
  c->code = HaltCode;
  c->codeLength = 1;
  c->pc = 0;
  c->abortState = 2;
  if (Interp.recursionOverflows > 5) {
    for (ExecContext* p = c->caller; p; p = p->caller) ++Interp.pendingUnwinds;
    ServerPrintf("Shutting down after encountering too many critical errors\n");
    RequestFailureStop();
  }
  if (was == 0) throw QZException(-1);
}

void RuntimeErrorF(const char* format, ...) {
  // Longer messages are cut to 1023 characters. The argument list is closed before RuntimeError,
  // which may throw.
  char text[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  RuntimeError(text);
}

const char* CurrentProcName() {
  if (ExecContext* c = Interp.currentContext) return ProcNameText(c->proc->procId);
  const char* s = InstalledInterpHooks ? InstalledInterpHooks->ProcName() : "";
  return s ? s : "";
}

const char* CurrentSourceFile() {
  if (ExecContext* c = Interp.currentContext) return TextOf(c->fileId);
  const char* s = InstalledInterpHooks ? InstalledInterpHooks->SourceFile() : "";
  return s ? s : "";
}

uint16_t CurrentSourceLine() {
  if (ExecContext* c = Interp.currentContext) return c->line == 0xFFFF ? 0 : c->line;
  return InstalledInterpHooks ? InstalledInterpHooks->SourceLine() : 0;
}
