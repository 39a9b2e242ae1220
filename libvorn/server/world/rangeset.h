// A set of unsigned 32-bit numbers written as text: "any", "none", or numbers and ranges "a-b"
// separated by commas. The server keeps one for the ports a world may open.
#pragma once

#include <cstdint>
#include <string>

struct RangeNode {
  uint32_t low, high;
  RangeNode* next;
};

class RangeSet {
public:
  RangeSet() { Init(); }
  ~RangeSet() { Free(); }
  RangeSet(const RangeSet&) = delete;
  RangeSet& operator=(const RangeSet&) = delete;

  // No ranges, every number.
  void Init() {
    ranges = nullptr;
    any = true;
  }
  bool Contains(uint32_t n) const;
  // Reads text into the set; true when the whole text was understood. Ranges are added at the
  // front, so they print in the reverse order of the text. A null text changes nothing.
  bool Parse(const char* text);
  // Appends the text form: "any"/"none" without ranges, else the ranges in list order.
  void Print(std::string* out) const;
  // For a set without ranges yet: takes other's any flag and adds its ranges, joining ranges
  // that overlap or touch.
  void Merge(const RangeSet& other);
  // Keeps the numbers both sets hold.
  void Intersect(const RangeSet& other);
  // Frees the ranges; every number.
  void Clear() {
    Free();
    any = true;
  }
  void Reset() { Clear(); }
  void Free();

  RangeNode* ranges;
  bool any;

private:
  bool Add(uint32_t low, uint32_t high);
};
