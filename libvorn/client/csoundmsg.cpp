// Sounds the world plays (message 109) and the sounds that wait for their resource files.
#include "libvorn/client/csoundmsg.h"

#include <cmath>
#include <cstring>

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/cresource.h"
#include "libvorn/client/frontend.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/utils/soundparams.h"

uint32_t ClientPendingSound[2] = {0xffff, 0xffff};

void ClientPlaySound(SoundParams& sound) {
  uint8_t slot = sound.channel == 1 ? 1 : 0;
  ClientPendingSound[slot] = 0xffff;
  if (sound.file != 0xffff) {
    ClientResource* entry = ClientResourceEntry(sound.file);
    if (!entry || (entry->flags & kIconEntryDownloading)) {
      ClientPendingSound[slot] = sound.file;
      ClientRegisterSound(sound.file);
      return;
    }
    if (!(effectiveFlags & (0x04 | 0x08))) return;
  }
  FrontEndPlaySound(&sound);
}

void ReplayPendingSounds() {
  // Only the resource index waited: the sound starts again with the default settings, the
  // channel-1 slot's as a repeating sound.
  for (int slot = 1; slot >= 0; --slot) {
    uint32_t file = ClientPendingSound[slot];
    if (file == 0xffff) continue;
    ClientPendingSound[slot] = 0xffff;
    SoundParams p;
    InitSoundParams(&p);
    p.file = file;
    p.channel = (uint8_t)slot;
    p.repeat = (uint8_t)slot;
    ClientPlaySound(p);
  }
}

namespace {

float ReadFloat(NetMsg* msg, uint32_t& cur) {
  uint32_t bits = 0;
  msg->GetLong(bits, cur);
  float f;
  memcpy(&f, &bits, sizeof f);
  return f;
}

// A missing float, or one that is not a number, keeps its default.
void ReadSettings(NetMsg* msg, uint32_t& cur, float* out, const float* defaults, int n) {
  for (int i = 0; i < n && !msg->error && cur < msg->length; i++) {
    float f = ReadFloat(msg, cur);
    if (msg->error) break;
    out[i] = std::isnan(f) ? defaults[i] : f;
  }
}

bool More(NetMsg* msg, uint32_t cur) { return !msg->error && cur < msg->length; }

}  // namespace

// In the world server's order: resource, repeat, wait, channel, volume, then the optional groups.
void ClientMsgSound(NetMsg* msg) {
  SoundParams p;
  InitSoundParams(&p);
  uint32_t cur = 0;
  msg->GetLong(p.file, cur);
  uint8_t b = 0;
  if (More(msg, cur)) {
    msg->GetByte(b, cur);
    p.repeat = b;
  }
  if (More(msg, cur)) msg->GetByte(p.wait, cur);
  if (More(msg, cur)) msg->GetByte(p.channel, cur);
  if (More(msg, cur)) msg->GetShort(p.volume, cur);
  uint8_t flags = 0;
  if (More(msg, cur)) msg->GetByte(flags, cur);
  if (flags & 0x01) {
    msg->GetShort(p.pan, cur);
    p.frequency = ReadFloat(msg, cur);
    if (std::isnan(p.frequency)) p.frequency = 0;
    msg->GetByte(p.priority, cur);
    msg->GetByte(p.status, cur);
    msg->GetByte(p.envPreset, cur);
  }
  if (flags & 0x02) {
    p.x = ReadFloat(msg, cur);
    p.y = ReadFloat(msg, cur);
    p.z = ReadFloat(msg, cur);
    p.falloff = ReadFloat(msg, cur);
    for (float* f : {&p.x, &p.y, &p.z, &p.falloff})
      if (std::isnan(*f)) *f = 0;
  }
  if (flags & 0x04) {
    ReadSettings(msg, cur, p.echo, kSoundEchoDefaults, 18);
    p.given |= kSoundGivenEcho;
  }
  if (flags & 0x08) {
    ReadSettings(msg, cur, p.env, kSoundEnvDefaults, 23);
    p.given |= kSoundGivenEcho | kSoundGivenEnv;
  }
  ClientPlaySound(p);
}
