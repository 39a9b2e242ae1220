#include "libvorn/utils/worldrecord.h"

#include <algorithm>

#include "libvorn/utils/byteorder.h"

// The world record in the file, little-endian, in this order. "From" and "to" are the file
// versions (of the "world bin" line) that carry a field; the writer writes the current version.
//
//   field                                          size      from   to
//   mob, turf, area, world procs, init proc        5 x u16
//   domain, name                                   2 x u16
//   key name                                       u16              367
//   tick                                           u32
//   client type                                    u16
//   image type                                     u16       308           (before: none)
//   lazy_eye, client dir                           2 x u8
//   control_freak                                  u16       415
//   import                                         u8
//   script text, script file                       2 x u16   230
//   view (EncodeWorldView)                         u16       232
//   password                                       u16       235    367
//   key text                                       u16       236    367
//   hub password                                   u16       341
//   status                                         u16       266
//   hub number, version                            2 x u32   266
//   cache_lifespan, command_text, command_prompt   3 x u16   272
//   hub                                            u16       276
//   channel                                        u16       305           (before: none)
//   skin file                                      u16       360
//   icon width, icon height, map format            3 x u16   only when the minimum server
//                                                            version is above 454 (else 32,
//                                                            32 and unset)
//
// The writer leaves out the key name, password and key text: no current file carries them.

namespace {

constexpr uint32_t kIconSizeServerVersion = 454;   // icon size and map format above this

uint32_t ReadText(FILE* f) { return ReadU16LE(f); }
void WriteText(uint32_t id, FILE* f) { WriteU16LE(static_cast<uint16_t>(id), f); }
uint8_t ReadByte(FILE* f) { return static_cast<uint8_t>(fgetc(f)); }
void WriteByte(uint8_t b, FILE* f) { fputc(b, f); }

}  // namespace

void InitWorldRecord(WorldRecord* r) {
  r->mob = r->turf = r->area = r->worldProcs = kNoTableId;
  r->keyName = r->domain = r->password = r->keyText = r->hubPassword = r->name = kNoTableId;
  r->tick = 100;
  r->initProc = r->clientType = r->imageType = kNoTableId;
  r->lazy_eye = 0;
  r->clientDir = 1;
  r->import = 0;
  r->control_freak = 0;
  r->scriptText = r->scriptFile = r->skinFile = kNoTableId;
  r->viewRadius = 5;
  r->viewWidth = r->viewHeight = 11;
  r->viewText = r->status = kNoTableId;
  r->hubNumber = 0;
  r->version = 0;
  r->cache_lifespan = 30;
  r->command_text = r->command_prompt = r->hub = kNoTableId;
  r->channel = kDefaultChannelText;
  r->address = r->internet_address = r->host = kNoTableId;
  r->loaded = 0;
  r->iconWidth = r->iconHeight = 32;
  r->mapFormat = 0;
  r->minServerVersion = 0;
  r->minClientVersion = 0;
}

uint16_t EncodeWorldView(const WorldRecord* r) {
  // A square view around the eye is written as its radius, which is also what a record whose
  // width was never set holds.
  uint16_t side = static_cast<uint16_t>(2 * r->viewRadius + 1);
  if (r->viewWidth == 0 || (r->viewWidth == side && r->viewHeight == side))
    return static_cast<uint16_t>(r->viewRadius);
  return static_cast<uint16_t>(((r->viewWidth & 0xFF) << 8) | (r->viewHeight & 0xFF));
}

void DecodeWorldView(WorldRecord* r, uint16_t stored) {
  int16_t v = static_cast<int16_t>(stored);
  if (v < 256) {
    r->viewRadius = v;
    r->viewWidth = r->viewHeight = static_cast<uint16_t>(2 * v + 1);
    return;
  }
  r->viewWidth = stored >> 8;
  r->viewHeight = stored & 0xFF;
  r->viewRadius = static_cast<int16_t>(std::max(r->viewWidth, r->viewHeight) / 2);
}

bool WriteWorldRecord(const WorldRecord* r, FILE* f) {
  WriteU16LE(r->mob, f);
  WriteU16LE(r->turf, f);
  WriteU16LE(r->area, f);
  WriteU16LE(r->worldProcs, f);
  WriteU16LE(r->initProc, f);
  WriteText(r->domain, f);
  WriteText(r->name, f);
  WriteU32LE(r->tick, f);
  WriteU16LE(r->clientType, f);
  WriteU16LE(r->imageType, f);
  WriteByte(r->lazy_eye, f);
  WriteByte(r->clientDir, f);
  WriteU16LE(r->control_freak, f);
  WriteByte(r->import, f);
  WriteU16LE(r->scriptText, f);
  WriteU16LE(r->scriptFile, f);
  WriteU16LE(EncodeWorldView(r), f);
  WriteText(r->hubPassword, f);
  WriteText(r->status, f);
  WriteU32LE(r->hubNumber, f);
  WriteU32LE(r->version, f);
  WriteU16LE(r->cache_lifespan, f);
  WriteText(r->command_text, f);
  WriteText(r->command_prompt, f);
  WriteText(r->hub, f);
  WriteText(r->channel, f);
  WriteU16LE(r->skinFile, f);
  if (r->minServerVersion > kIconSizeServerVersion) {
    WriteU16LE(static_cast<uint16_t>(r->iconWidth), f);
    WriteU16LE(static_cast<uint16_t>(r->iconHeight), f);
    WriteU16LE(static_cast<uint16_t>(r->mapFormat), f);
  }
  return !ferror(f);
}

bool ReadWorldRecord(WorldRecord* r, FILE* f, uint32_t v) {
  r->mob = ReadU16LE(f);
  r->turf = ReadU16LE(f);
  r->area = ReadU16LE(f);
  r->worldProcs = ReadU16LE(f);
  r->initProc = ReadU16LE(f);
  r->domain = ReadText(f);
  r->name = ReadText(f);
  if (v <= 367) r->keyName = ReadText(f);
  r->tick = ReadU32LE(f);
  r->clientType = ReadU16LE(f);
  r->imageType = v >= 308 ? ReadU16LE(f) : kNoTableId;
  r->lazy_eye = ReadByte(f);
  r->clientDir = ReadByte(f);
  if (v >= 415) r->control_freak = ReadU16LE(f);
  r->import = ReadByte(f);
  if (v >= 230) {
    r->scriptText = ReadU16LE(f);
    r->scriptFile = ReadU16LE(f);
  }
  if (v >= 232) DecodeWorldView(r, ReadU16LE(f));
  if (v >= 235 && v <= 367) r->password = ReadText(f);
  if (v >= 236 && v <= 367) r->keyText = ReadText(f);
  if (v >= 341) r->hubPassword = ReadText(f);
  if (v >= 266) {
    r->status = ReadText(f);
    r->hubNumber = ReadU32LE(f);
    r->version = ReadU32LE(f);
  }
  if (v >= 272) {
    r->cache_lifespan = ReadU16LE(f);
    r->command_text = ReadText(f);
    r->command_prompt = ReadText(f);
  }
  if (v >= 276) r->hub = ReadText(f);
  r->channel = v >= 305 ? ReadText(f) : kNoTableId;
  if (v >= 360) r->skinFile = ReadU16LE(f);
  if (r->minServerVersion > kIconSizeServerVersion) {
    r->iconWidth = static_cast<int16_t>(ReadU16LE(f));
    r->iconHeight = static_cast<int16_t>(ReadU16LE(f));
    r->mapFormat = static_cast<int16_t>(ReadU16LE(f));
  } else {
    r->iconWidth = r->iconHeight = 32;
    r->mapFormat = kMapFormatUnset;
  }
  r->loaded = 1;
  return !feof(f) && !ferror(f);
}
