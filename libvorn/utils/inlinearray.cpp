// The out-of-line part of the Value arrays: removal of every element naming a given place.
#include "libvorn/utils/inlinearray.h"

template <class T, class SizeT>
void BasicInlineArray<T, SizeT>::RemoveEquivalent(uint8_t type, uint32_t value) requires std::same_as<T, Value> {
  for (uint32_t i = size; i-- > 0;)
    if (ClientRefsSamePlace(data[i].type, data[i].data, type, value)) RemoveAt(i);
}

template void BasicInlineArray<Value, uint16_t>::RemoveEquivalent(uint8_t, uint32_t);
