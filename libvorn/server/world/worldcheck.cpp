// The check values of the loaded world's texts and hub fields.
#include "libvorn/server/world/worldcheck.h"

#include <cstring>

#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/utils/worldrsc.h"
#include "libvorn/utils/rscid.h"

namespace {

// Separate flags are needed because 0 is itself a possible check value.
bool HaveStrings = false, HaveRecord = false;
uint32_t StringsCheck = 0, RecordCheck = 0;

// The terminating zero is counted in, so moving a character between neighbours shows: "ab", "c" is
// fed differently from "a", "bc".
uint32_t StringsValue() {
  uint32_t crc = 0;
  for (uint32_t id = 0, n = FirstRuntimeStringId(); id < n; ++id) {
    const char* text = GetStringText(id);
    crc = ResourceCrc(crc, text, (int)strlen(text) + 1);
  }
  return crc;
}

// An absent field is fed as an empty text, which still adds its one zero byte.
uint32_t RecordValue(const WorldRecord* r) {
  uint32_t crc = 0;
  for (uint32_t id : {r->hub, r->hubPassword}) {
    const char* text = id == 0xFFFF ? "" : GetStringText(id);
    crc = ResourceCrc(crc, text, (int)strlen(text) + 1);
  }
  return crc;
}

}  // namespace

bool CheckStringsCrc() { return !HaveStrings || StringsValue() == StringsCheck; }

bool CheckStringCrc(uint32_t id) { return id == 0xFFFF || IsLiveString(id); }

// With store set the answer is true, as the value is compared with itself. The check covers
// changes since the last store.
bool CheckWorldRecordCrc(bool store) {
  const WorldRecord* r = EnsureWorldRecord();
  if (!r) return true;
  uint32_t value = RecordValue(r);
  if (store) {
    RecordCheck = value;
    HaveRecord = true;
  }
  return !HaveRecord || value == RecordCheck;
}

void StoreStringsCrc() {
  StringsCheck = StringsValue();
  HaveStrings = true;
}

void ResetWorldChecks() { HaveStrings = HaveRecord = false; }
