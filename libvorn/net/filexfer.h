// File transfers over a connection: FileSender, the record of one upload or download, and the
// packet layouts that ClientSocket's transfer operations (filexfer.cpp) write and read. The
// server's and the client's world links, server-to-server links and the hub link carry resources,
// uploaded files and world archives this way, between their ordinary messages.
#pragma once

#include <cstdint>
#include <cstdio>

#include "libvorn/utils/zstream.h"

class CacheEntry;
class ResourceCache;
class StreamScrambler;

// Every packet and acknowledgement of one transfer is a message of the transfer's own type; the
// link that starts the transfer chooses it. Numbers are little-endian (NetMsg puts).
//
// header (packet 0), sender to receiver:
//   id u32, part u32, packet number u32 = 0, packet total u32, has data u8, length u32,
//   type byte u8, path (NUL-terminated), text (NUL-terminated), transport compression u8,
//   transport length u32 (only when the compression byte is not 0)
// data (packet n, 1 .. total-1), sender to receiver:
//   id u32, part u32, packet number u32 = n, packet total u32, data offset u32 = (n-1) * 8000,
//   then min(8000, transport length - data offset) data bytes
// acknowledgement, receiver to sender:
//   id u32, part u32, status u8; with status 0 also the packet number u32 wanted next
//
// packet total = 1 + ceil(transport length / 8000). A transfer with scrambled packets scrambles
// each packet and acknowledgement under its packet key after building it.
inline constexpr uint32_t kFilePacketData = 8000;    // data bytes of a full data packet
inline constexpr uint32_t kFilePacketRoom = 8128;    // reserved once for every packet message
inline constexpr uint32_t kFileHeaderFixed = 16;     // id, part, packet number, packet total
inline constexpr uint32_t kFileAckMaxSize = 13;      // id, part, status, packet number

// Acknowledgement statuses.
enum : uint8_t {
  kFileAckSend = 0,       // send from this packet on (packet 0: send the header)
  kFileAckDone = 1,       // received completely
  kFileAckAbandoned = 2,  // the receiver gave up
};

// The id and part of a record that has none.
inline constexpr uint32_t kNoFileId = 0xFFFFFFFFu;
inline constexpr uint32_t kNoFilePart = 0xFFFFFFFFu;

// No file a peer announces may be longer than this (uncompressed or as it travels): a larger
// announcement is refused before any space is reserved for it. Cache entries hold 32-bit
// lengths, and no resource or world archive comes near it.
inline constexpr uint32_t kMaxTransferLength = 1u << 30;

class FileSender {
public:
  // An empty record (Reset) with no references.
  FileSender();
  // Frees the texts, ends the inflater, closes an owned file, deletes the stream scrambler and
  // deletes every record chained behind this one.
  ~FileSender();
  FileSender(const FileSender&) = delete;
  FileSender& operator=(const FileSender&) = delete;

  // Back to an empty record: owned resources are freed as by the destructor; no file, cache or
  // entry; id and part unset; counters and flags 0; the inflater initialised. The list link and
  // the references stay.
  void Reset();
  // Stores a copy of path and points name at its file-name part; null clears both. False (both
  // cleared) when memory is short.
  bool SetName(const char* path);

  void Retain() { ++refCount; }
  // Drops a reference; the record deletes itself when none is left.
  void Release();

  // Packets of this transfer will go out in the transfer's type. Not yet listed records may be
  // changed freely; the transfer operations own the counters once the record is listed.
  uint16_t type;
  uint32_t id;                   // the file's id (a cached resource's id); kNoFileId unset
  uint32_t part;                 // the initiator's second id; kNoFilePart unset
  int64_t offset;                // where the data starts in file
  uint32_t length;               // data bytes (uncompressed)
  uint32_t transportLength;      // bytes that travel: length, or the compressed size
  FILE* file;                    // the data's file, or null
  ResourceCache* cache;          // read from (upload) or stored into (download); not owned
  CacheEntry* entry;             // the cache entry read or written; belongs to the cache
  char* path;                    // the file's path or resource name; owned
  const char* name;              // the file-name part of path (points into it)
  char* text;                    // a free text sent with the header; owned (malloc)
  uint8_t typeByte;              // the resource type; bit 7: the data is scrambled
  uint8_t ownsFile;              // file is closed with the record
  uint8_t scrambledPackets;      // packets and acknowledgements are scrambled with packetKey
  uint32_t packetKey;
  StreamScrambler* scrambler;    // scrambles an upload's data bytes, or null; owned
  uint8_t done;                  // the transfer completed successfully
  uint8_t transportCompression;  // 0 plain, 1 the data travels as a gzip member
  uint8_t storageCompression;    // 0 plain, 1 the stored data is a gzip member
  void* userData;                // the initiator's
  uint32_t packetsDone;          // packets sent (upload) or received (download)
  uint32_t packetTotal;
  uint32_t requested;            // upload: the packet the receiver wants; download: one past
                                 // the last packet asked for
  FileSender* next;              // list link of the connection's lists
  int refCount;                  // one per list holding the record
  ZStream zstream;               // the inflater of a compressed download
};

// Pins a record for a scope, so that an event that ends its transfer (and drops the lists'
// references) cannot delete it under the code that raised the event.
class FileSenderPin {
public:
  explicit FileSenderPin(FileSender* sender) : sender_(sender) { sender_->Retain(); }
  ~FileSenderPin() { sender_->Release(); }
  FileSenderPin(const FileSenderPin&) = delete;
  FileSenderPin& operator=(const FileSenderPin&) = delete;

private:
  FileSender* sender_;
};

// The packet total of a transfer of this many travelling bytes.
uint32_t FilePacketTotal(uint32_t transportLength);
