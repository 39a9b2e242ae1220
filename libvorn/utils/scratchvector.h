// A short-lived work list whose storage is kept for the next one of its kind, so that a hot walk
// does not allocate a vector on every call. Each ScratchVector<T, Tag> takes the spare storage
// of its kind when made (a nested one finds none and allocates its own) and leaves the larger of
// the two behind when it goes. One spare per kind in the process: for code that runs on one
// thread at a time, as the compiler does.
#pragma once

#include <vector>

template <class T, int Tag = 0>
class ScratchVector {
public:
  ScratchVector() {
    items.swap(Spare());
    items.clear();
  }
  ~ScratchVector() {
    items.clear();
    if (items.capacity() > Spare().capacity()) items.swap(Spare());
  }
  ScratchVector(const ScratchVector&) = delete;
  ScratchVector& operator=(const ScratchVector&) = delete;

  std::vector<T> items;

private:
  static std::vector<T>& Spare() {
    static std::vector<T> spare;
    return spare;
  }
};
