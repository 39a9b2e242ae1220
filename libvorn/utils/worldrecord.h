// The compiled world's record: the world-wide settings (default types, texts, tick, view, client
// settings, hub fields, compatibility versions) that the compiler writes near the end of a ".qzb"
// file and the world loader reads back. One definition and one codec serve both sides; the
// world's resources (WorldResources, worldrsc.h) extend the record.
#pragma once

#include <cstdint>
#include <cstdio>

// Text ids name strings of the world's string table; the compiler's ids fit in 16 bits, but the
// server keeps run-time ids above 65535 in the text fields (address, host, the view text), so
// they are 32 bits in memory and 16 in the file. Other ids are 16-bit table indexes; 0xFFFF is
// none throughout.
inline constexpr uint16_t kNoTableId = 0xFFFF;
// The string id of the predefined name "default", the channel of a fresh record.
inline constexpr uint32_t kDefaultChannelText = 142;
// The map format of a file that carries none (negative, so no format was chosen).
inline constexpr int16_t kMapFormatUnset = static_cast<int16_t>(0x8000);

struct WorldRecord {
  uint16_t mob;              // default mob type
  uint16_t turf;             // default turf type
  uint16_t area;             // default area type
  uint16_t worldProcs;       // id array of the procs of /world
  uint32_t keyName;          // text ids from here, unless marked otherwise
  uint32_t domain;
  uint32_t password;
  uint32_t keyText;          // key text found in the key file (old worlds only)
  uint32_t hubPassword;      // digest of the world's hub password
  uint32_t name;
  uint32_t tick;             // milliseconds
  uint16_t initProc;         // proc of the global initialisation
  uint16_t clientType;       // object type of /client
  uint16_t imageType;        // object type of /image
  uint8_t lazy_eye;
  uint8_t clientDir;
  uint8_t import;            // 1 when world code uses Import
  uint16_t control_freak;
  uint16_t scriptText;       // 16-bit text id of the client's script given as text
  uint16_t scriptFile;       // resource of the client's script file
  uint16_t skinFile;         // resource of the interface-skin file
  int16_t viewRadius;
  uint16_t viewWidth;
  uint16_t viewHeight;
  uint32_t viewText;         // "%dx%d" of the view size, set by the loader
  uint32_t status;
  uint32_t hubNumber;
  uint32_t version;
  uint16_t cache_lifespan;   // days; 0 keeps the dynamic resource cache temporary
  uint32_t command_text;
  uint32_t command_prompt;
  uint32_t hub;
  uint32_t channel;
  uint32_t address;          // address, internet_address and host are set while the world runs
  uint32_t internet_address;
  uint32_t host;
  uint8_t loaded;            // 1 once read from a file
  int16_t iconWidth;
  int16_t iconHeight;
  int16_t mapFormat;
  uint32_t minServerVersion; // the two compatibility numbers of the world file's header
  uint32_t minClientVersion;
};

// Fills every field with its default. Cannot fail.
void InitWorldRecord(WorldRecord* record);

// The view field of the file: the radius when the view is square around the eye (or unset),
// else width * 256 + height.
uint16_t EncodeWorldView(const WorldRecord* record);
// Sets radius, width and height from a stored view field.
void DecodeWorldView(WorldRecord* record, uint16_t stored);

// Writes the record in the form of the current file version. False when the stream failed.
bool WriteWorldRecord(const WorldRecord* record, FILE* f);
// Reads a record written in file version fileVersion over the fields of record: fields the
// version lacks keep what the record held (normally the defaults), except those the reader sets
// for old files. The icon size and map format depend on minServerVersion, which the caller stores
// in the record first. The stream is not checked beyond the result: false when it ended early or
// failed, with the fields read as the missing bytes gave them.
bool ReadWorldRecord(WorldRecord* record, FILE* f, uint32_t fileVersion);
