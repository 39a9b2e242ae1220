// Byte counts of a connection: what every ClientSocket keeps about its own traffic, and what the
// world server keeps per client and per finished connection for its reports.
#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

// One direction's three totals, cleared and copied as a unit.
struct TrafficCounts {
  uint32_t bytes;          // bytes on the wire
  uint32_t uncompressed;   // plain size of the compressed frames among them
  uint32_t compressed;     // wire size of those compressed frames
  void Clear() { bytes = uncompressed = compressed = 0; }
};

// Adds three byte counts to one direction's totals (each wraps at 2^32).
void AddTrafficCounts(TrafficCounts& totals, uint32_t bytes, uint32_t uncompressed,
                      uint32_t compressed);

class TrafficRecord {
public:
  TrafficRecord() { Init(); }
  // Copies own fresh copies of the address and name texts; the extra text is shared.
  TrafficRecord(const TrafficRecord& other);
  TrafficRecord& operator=(const TrafficRecord& other);
  ~TrafficRecord();   // frees the address and name texts

  // Texts none, one connection, started now, everything else 0. Init forgets the texts (the
  // caller has freed them or never had any); Reset frees them first.
  void Init();
  void Reset();
  // Adds the other record's six totals.
  void AddTotals(const TrafficRecord& other);
  // Folds a later connection of the same client in: one more connection, the six totals added,
  // and the times moved so that end - start is the summed connected time of both.
  void Merge(const TrafficRecord& other);
  // Same number, same address ("127.0.0.1" counting as none), same name ignoring case and same
  // extra text; null texts count as empty.
  bool SameClient(const TrafficRecord& other) const;

  // Replaces the owned address or name text with a copy of text (null clears it); false, with
  // the old text kept, when memory runs out.
  bool SetAddressText(const char* text);
  bool SetNameText(const char* text);

  char* addressText;       // owned, malloc'ed
  char* nameText;          // owned, malloc'ed
  const char* extraText;   // not owned: a static kind text ("telnet", "world", ...)
  uint32_t number;
  uint32_t connections;
  time_t startTime;
  time_t endTime;
  TrafficCounts received;
  TrafficCounts sent;
  uint32_t spare;
};

// One connection's totals as a host receives them: copies of the record's address and name
// texts (owned by whoever filled the record), its number and connection count, and nine
// counters: the start and end times, the six totals and the spare word.
struct NetworkProfileInfo {
  char* addressText;
  char* nameText;
  uint32_t number;
  uint32_t connections;
  time_t startTime;
  time_t endTime;
  TrafficCounts received;
  TrafficCounts sent;
  uint32_t spare;
};

// The process-wide list of finished connections, oldest first. A record that is the same client
// (SameClient) as one in the list is merged into it, any other is appended as a copy.
const std::vector<TrafficRecord>& FinishedConnections();
void AddFinishedConnection(const TrafficRecord& record);
void ClearFinishedConnections();
