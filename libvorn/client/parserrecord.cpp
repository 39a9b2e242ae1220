// The candidate arrays' own operations: defaults, and clearing and copying with the node lists.
#include "libvorn/client/parserrecord.h"

#include <new>

#include "libvorn/client/clientworld.h"

namespace {

// The defaults of a new element; the type byte of the command is the caller's to write.
void SetDefaults(CommandCandidate& c) {
  c.command.pad[0] = c.command.pad[1] = c.command.pad[2] = 0;
  c.command.datum = 0xFFFF;
  c.source = NullValueRef();
  c.failWord = nullptr;
  c.state = 0;   // word index 0, no kind bits
  c.args = nullptr;
  c.argCount = 0;
}

// Copies source's fields and node list into destination, whose own list is already gone.
void CopyCandidate(const CommandCandidate& source, CommandCandidate& destination) {
  destination = source;
  destination.args = nullptr;
  ArgNode** tail = &destination.args;
  for (const ArgNode* node = source.args; node; node = node->next) {
    ArgNode* copy = new (std::nothrow) ArgNode(*node);
    if (!copy) {
      BugPrintf("Out of memory!\n");
      FreeCandidateArgs(destination);
      return;
    }
    copy->next = nullptr;
    *tail = copy;
    tail = &copy->next;
  }
}

CommandCandidate& Scratch() {
  static CommandCandidate scratch{};
  return scratch;
}

}  // namespace

void FreeCandidateArgs(CommandCandidate& candidate) {
  for (ArgNode* node = candidate.args; node;) {
    ArgNode* next = node->next;
    delete node;
    node = next;
  }
  candidate.args = nullptr;
  candidate.argCount = 0;
}

template <class T, class SizeT>
void BasicInlineArray<T, SizeT>::FreeNodeLists() requires std::same_as<T, CommandCandidate> {
  for (uint32_t i = 0; i < size; i++) FreeCandidateArgs(data[i]);
}

template <class T, class SizeT>
void BasicInlineArray<T, SizeT>::Clear() requires std::same_as<T, CommandCandidate> {
  FreeNodeLists();
  Release();
}

template <class T, class SizeT>
T* BasicInlineArray<T, SizeT>::PushDefault() requires std::same_as<T, CommandCandidate> {
  T* slot = Append();
  if (!slot) {
    // Whatever a caller hung on the scratch element last time is dropped now.
    slot = &Scratch();
    FreeCandidateArgs(*slot);
  }
  SetDefaults(*slot);
  return slot;
}

template <class T, class SizeT>
void BasicInlineArray<T, SizeT>::Assign(const BasicInlineArray& other) requires std::same_as<T, CommandCandidate> {
  if (&other == this) return;
  Clear();
  for (uint32_t i = 0; i < other.size; i++) {
    T* slot = Append();
    if (!slot) return;   // reported; the array is left empty
    SetDefaults(*slot);
    CopyCandidate(other.data[i], *slot);
  }
}

template <class T, class SizeT>
void BasicInlineArray<T, SizeT>::AssignElement(const T& source, T& destination)
    requires std::same_as<T, CommandCandidate> {
  if (&source == &destination) return;
  FreeCandidateArgs(destination);
  CopyCandidate(source, destination);
}

template void BasicInlineArray<CommandCandidate, uint16_t>::FreeNodeLists();
template void BasicInlineArray<CommandCandidate, uint16_t>::Clear();
template CommandCandidate* BasicInlineArray<CommandCandidate, uint16_t>::PushDefault();
template void BasicInlineArray<CommandCandidate, uint16_t>::Assign(const BasicInlineArray&);
template void BasicInlineArray<CommandCandidate, uint16_t>::AssignElement(const CommandCandidate&, CommandCandidate&);
