// The world's verb definitions (17), pushed files to run (227) and the profiler's results (181).
#include <cstdlib>
#include <cstring>
#include <vector>

#include "libvorn/client/cappear.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clientverb.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/frontend.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/profileinfo.h"

void ClientMsgVerb(NetMsg* msg) {
  uint32_t cur = 0;
  uint16_t id = 0xFFFF;
  msg->GetShort(id, cur);
  ClientVerb* verb = ClientNewVerb(id);
  if (!verb) return;
  char *name = nullptr, *description = nullptr, *category = nullptr;
  msg->GetStringCopy(name, cur);
  msg->GetStringCopy(description, cur);
  msg->GetStringCopy(category, cur);
  uint8_t range = 0, source = 0, flagByte = 0;
  msg->GetByte(range, cur);
  msg->GetByte(source, cur);
  msg->GetByte(flagByte, cur);
  uint32_t flags = flagByte;
  uint8_t access = verb->access;
  if (flagByte & 0x80) {
    msg->GetLong(flags, cur);
    msg->GetByte(access, cur);
  } else if (flagByte & 0x08) {
    access = (flagByte & 0x10) ? 1 : 255;
  }
  if (flags & 0x20) {
    free(category);
    category = nullptr;
  }
  uint8_t argCount = 0;
  msg->GetByte(argCount, cur);
  verb->args.Resize(argCount);
  for (int i = 0; i < verb->args.count; i++) {
    CommandArg& arg = verb->args.args[i];
    if (setupVersion > 308) {
      msg->GetLong(arg.types, cur);
    } else {
      uint16_t types = 0;
      msg->GetShort(types, cur);
      arg.types = types;
    }
    msg->GetByte(arg.option1, cur);
    msg->GetByte(arg.option2, cur);
  }
  free(verb->name);
  free(verb->description);
  free(verb->category);
  verb->name = name;
  verb->description = description;
  verb->category = category;
  verb->range = range;
  verb->source = source;
  verb->flags = flags & ~kClientVerbPending;
  verb->access = access;
  bool hidden = (name && name[0] == '.') || (flags & 0x21);
  if (!hidden && CurrentStatPanels) CurrentStatPanels->SetStatAliasFlag(1);
}

// Only files the client itself queued reach this handler (the dispatcher drops a 227 from the
// world). Action 0 belongs to a file the user saved at a path of the user's choosing: a message
// never names one.
void ClientMsgRunFile(NetMsg* msg) {
  uint32_t cur = 0, resource = 0;
  uint8_t action = 0;
  msg->GetLong(resource, cur);
  msg->GetByte(action, cur);
  const char* path = cur < msg->length ? msg->GetString(cur) : nullptr;
  if (msg->error) return;
  if (action == 0) {
    BugPrintf("a pushed file asked to be run at a path (resource %lu); ignored\n", (unsigned long)resource);
    return;
  }
  RunCacheFile(resource, action, path);
}

void ClientMsgProfileResults(NetMsg* msg) {
  uint32_t cur = 0, count = 0;
  uint8_t kind = 0;
  msg->GetByte(kind, cur);
  msg->GetLong(count, cur);
  char* text = nullptr;
  msg->GetStringCopy(text, cur);
  if (!text) return;
  // One record per line there is: a count beyond the text's lines reads no further.
  std::vector<ProfileInfo> lines;
  char* at = text;
  while (lines.size() < count && *at) {
    char* end = strchr(at, '\n');
    if (end) *end = 0;
    ProfileInfo info{at, 0, 0, 0, 0};
    char* field = strchr(at, ',');
    if (field) {
      *field++ = 0;
      info.self = strtof(field, &field);
      if (*field == ',') info.total = strtof(field + 1, &field);
      if (*field == ',') info.real = strtof(field + 1, &field);
      if (*field == ',') info.calls = (uint32_t)strtoul(field + 1, &field, 10);
    }
    lines.push_back(info);
    if (!end) break;
    at = end + 1;
  }
  FrontEndProfileResults(kind, lines.empty() ? nullptr : lines.data(), (uint32_t)lines.size());
  free(text);
}
