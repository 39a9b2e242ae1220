// The savefile's on-disk constants: a savefile is one block heap from offset 0 whose first used
// block may be a 16-byte version header; every other used block holds one node record.
//
//   node record (little-endian)      record trailer (in the block's spare bytes, after the data)
//   0       u32 id                   0   "QZSV"
//   4       u32 parent id            4   u32 generation (per file, one more per record written)
//   8       u8 name length n         8   u32 ResourceCrc(0xFFFFFFFF, record bytes 0 .. 13 + n + d)
//   9       n bytes name (name key)
//   9 + n   u32 data length d
//   13 + n  d bytes data (data key)
//
// A reader that knows nothing of trailers reads the same nodes: the data ends within the block.
// A record whose trailer fails its check is a write that never completed and is skipped.
#pragma once

#include <cstdint>

inline constexpr uint32_t kSavefileVersion = 493;         // written into new files; highest read
inline constexpr uint32_t kSavefileMinReaderVersion = 295;
inline constexpr uint32_t kSavefileHeaderSize = 16;
inline constexpr uint32_t kSavefileNoParent = 0xFFFFFFFFu;

inline constexpr int kSavefileNameKey = 0x3D;
inline constexpr int kSavefileDataKey = 0xA7;

inline constexpr uint32_t kNodeRecordFixed = 13;         // record bytes besides name and data
inline constexpr uint32_t kNodeTrailerSize = 12;
inline constexpr char kNodeTrailerMagic[4] = {'Q', 'Z', 'S', 'V'};
inline constexpr uint32_t kMaxNodeNameLength = 255;
