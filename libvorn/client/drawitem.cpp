// The draw-item arrays' own operations: the default item written by Reset, and Push by fields.
#include "libvorn/client/drawitem.h"

#include "libvorn/client/clientworld.h"

DrawItem DefaultDrawItem() {
  DrawItem item;
  memset((void*)&item, 0, sizeof(item));
  item.imageId = 0xFFFF;
  item.width = (int16_t)ClientMap.iconWidth;
  item.height = (int16_t)ClientMap.iconHeight;
  item.value = NullValueRef();
  return item;
}

template <class T, class SizeT>
void BasicInlineArray<T, SizeT>::Reset() requires std::same_as<T, DrawItem> {
  DrawItem item = DefaultDrawItem();
  for (uint32_t i = 0; i < kInlineArrayRoom; i++) inlineArea[i] = item;
  InitNoFill();
}

// The four pairs carry eight signed 16-bit values, low half first: pair2 = 0x00200005 gives boundY
// 5 and width 32, and a half of 0xFFF0 becomes -16. Width and height come from the caller, not
// from the map's icon size.
template <class T, class SizeT>
void BasicInlineArray<T, SizeT>::Push(int32_t id, float layer, uint32_t pair0, uint32_t pair1, uint32_t pair2,
                                      uint32_t pair3, int32_t flags, uint8_t kind, int32_t reference)
    requires std::same_as<T, DrawItem> {
  T* slot = Append();
  // Without a slot the item is dropped and the caller is not told.
  if (!slot) return;
  DrawItem item;
  // Padding must be zero here too, or equal lists would differ byte for byte.
  memset((void*)&item, 0, sizeof(item));
  item.imageId = id;
  item.layer = layer;
  item.pixelX = (int16_t)(pair0 & 0xFFFF);
  item.pixelY = (int16_t)(pair0 >> 16);
  item.pixelZ = (int16_t)(pair1 & 0xFFFF);
  item.boundX = (int16_t)(pair1 >> 16);
  item.boundY = (int16_t)(pair2 & 0xFFFF);
  item.width = (int16_t)(pair2 >> 16);
  item.height = (int16_t)(pair3 & 0xFFFF);
  item.depthGroup = (int16_t)(pair3 >> 16);
  item.flags = flags;
  item.value = MakeClientValue(kind, (uint32_t)reference);
  *slot = item;
}

// The bodies live in this file, so other files can link to them only through these instantiations;
// another SizeT needs its own pair.
template void BasicInlineArray<DrawItem, uint32_t>::Reset();
template void BasicInlineArray<DrawItem, uint32_t>::Push(int32_t, float, uint32_t, uint32_t, uint32_t, uint32_t, int32_t,
                                                         uint8_t, int32_t);
