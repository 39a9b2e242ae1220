// Traffic records of connections and clients.
#include "libvorn/net/traffic.h"

#include <cstdlib>
#include <cstring>

#include "libvorn/utils/cstr.h"

namespace {

const char* OrEmpty(const char* s) { return s ? s : ""; }

// The loopback address counts as no address, so a client seen locally and one whose address
// was never filled in compare equal.
const char* AddressKey(const char* s) {
  return (s && strcmp(s, "127.0.0.1") == 0) ? "" : OrEmpty(s);
}

// The copy is made before the old text is freed, so a failed allocation leaves the slot unchanged,
// and text may point into the slot itself. Null clears the slot.
bool ReplaceText(char*& slot, const char* text) {
  char* copy = nullptr;
  if (text && !(copy = StrDup(text))) return false;
  free(slot);
  slot = copy;
  return true;
}

}  // namespace

void AddTrafficCounts(TrafficCounts& totals, uint32_t bytes, uint32_t uncompressed,
                      uint32_t compressed) {
  totals.bytes += bytes;
  totals.uncompressed += uncompressed;
  totals.compressed += compressed;
}

TrafficRecord::TrafficRecord(const TrafficRecord& other) {
  // Assignment frees the old texts, so the pointers must be null first.
  Init();
  *this = other;
}

TrafficRecord& TrafficRecord::operator=(const TrafficRecord& other) {
  // Without this test, self-assignment would free the texts before duplicating them.
  if (&other == this) return *this;
  // A failed copy leaves the text empty: a record is a report, not a key.
  free(addressText);
  free(nameText);
  addressText = StrDup(other.addressText);
  nameText = StrDup(other.nameText);
  // Only the pointer is copied and no record frees it, so the text must outlive every record that
  // holds it.
  extraText = other.extraText;
  number = other.number;
  connections = other.connections;
  startTime = other.startTime;
  endTime = other.endTime;
  received = other.received;
  sent = other.sent;
  spare = other.spare;
  return *this;
}

TrafficRecord::~TrafficRecord() {
  free(addressText);
  free(nameText);
}

// Overwrites the pointers without freeing them; a record already in use goes through Reset.
void TrafficRecord::Init() {
  addressText = nullptr;
  nameText = nullptr;
  extraText = nullptr;
  number = 0;
  connections = 1;
  startTime = time(nullptr);
  endTime = 0;
  received.Clear();
  sent.Clear();
  spare = 0;
}

void TrafficRecord::Reset() {
  free(addressText);
  free(nameText);
  Init();
}

void TrafficRecord::AddTotals(const TrafficRecord& other) {
  AddTrafficCounts(received, other.received.bytes, other.received.uncompressed,
                   other.received.compressed);
  AddTrafficCounts(sent, other.sent.bytes, other.sent.uncompressed, other.sent.compressed);
}

void TrafficRecord::Merge(const TrafficRecord& other) {
  ++connections;
  // Keeps endTime - startTime equal to the summed durations, leaving out the gap between
  // connections. Merging 200-230 into 100-160 gives start 100 + 200 - 160 = 140 and end 230: 90 =
  // 60 + 30. It needs the old endTime, so it runs before the next line.
  startTime = startTime + other.startTime - endTime;
  endTime = other.endTime;
  AddTotals(other);
}

// Null and empty texts compare equal in all three text fields.
bool TrafficRecord::SameClient(const TrafficRecord& other) const {
  return number == other.number &&
         strcmp(AddressKey(addressText), AddressKey(other.addressText)) == 0 &&
         StrCaseCmpNull(OrEmpty(nameText), OrEmpty(other.nameText)) == 0 &&
         strcmp(OrEmpty(extraText), OrEmpty(other.extraText)) == 0;
}

bool TrafficRecord::SetAddressText(const char* text) { return ReplaceText(addressText, text); }
bool TrafficRecord::SetNameText(const char* text) { return ReplaceText(nameText, text); }

namespace {
std::vector<TrafficRecord>& Finished() {
  static std::vector<TrafficRecord> list;
  return list;
}
}  // namespace

// This is the live list, so adding or clearing can invalidate references to its elements.
const std::vector<TrafficRecord>& FinishedConnections() { return Finished(); }

void AddFinishedConnection(const TrafficRecord& record) {
  // The first matching entry absorbs the record; otherwise a copy is appended.
  for (TrafficRecord& t : Finished())
    if (t.SameClient(record)) {
      t.Merge(record);
      return;
    }
  Finished().push_back(record);
}

void ClearFinishedConnections() { Finished().clear(); }
