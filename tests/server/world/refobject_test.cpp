#include "libvorn/server/world/refobject.h"

#include <gtest/gtest.h>

#include <vector>

#include "libvorn/server/world/values.h"
#include "libvorn/server/world/world_services.h"
#include "tests/testlib/miniworld.h"
#include "tests/testlib/recording_debugio.h"

namespace {

std::vector<std::pair<uint32_t, void*>> destroyed;

TEST(RefObjectTest, HandlesSkipZeroAnd0xFFFFAndComeBackLowestFirst) {
  std::vector<RefObject*> objects;
  for (int i = 0; i < 0x10001; ++i) {
    RefObject* o = InitRefObject();
    ASSERT_NE(nullptr, o);
    ASSERT_NE(0u, o->handle);
    ASSERT_NE(0xFFFFu, o->handle);
    objects.push_back(o);
  }
  EXPECT_EQ(1u, objects.front()->handle);
  EXPECT_EQ(0x10002u, objects.back()->handle);   // 0xFFFF was passed over
  uint32_t h5 = objects[4]->handle, h9 = objects[8]->handle;
  RefObjectRelease(objects[8]);
  RefObjectRelease(objects[4]);
  RefObject* again = InitRefObject();
  EXPECT_EQ(h5, again->handle);
  EXPECT_EQ(h9, InitRefObject()->handle);
  objects[4] = again;
  objects[8] = static_cast<RefObject*>(RefObjectOfHandle(h9));
  for (RefObject* o : objects) RefObjectRelease(o);
  EXPECT_EQ(0u, LiveRefObjectCount());
}

TEST(RefObjectTest, ValuesNameObjectsByHandleAndKindsDestroyTheirPayloads) {
  MiniWorld world;
  destroyed.clear();
  for (uint32_t kind : {kRefZipFile, kRefDBConnection, kRefDBQuery, kRefScriptValue})
    SetRefObjectDestroyer(kind, [](void* p) { destroyed.push_back({0, p}); });
  int payloads[4];
  std::vector<Value> values;
  uint32_t kinds[4] = {kRefEmpty, kRefDBConnection, kRefDBQuery, kRefScriptValue};
  for (int i = 0; i < 4; ++i) {
    RefObject* o = InitRefObject();
    o->kind = kinds[i];
    o->payload = &payloads[i];
    Value v = MakePointerValue(o, kValHeapObject);
    ASSERT_EQ(kValHeapObject, v.type);
    EXPECT_EQ(o, ValuePointerOfType(v, kValHeapObject));
    EXPECT_EQ(nullptr, ValuePointerOfType(v, kValObj));
    values.push_back(v);   // the creation reference passes to the Value
  }
  EXPECT_LT(CompareValues(values[0], values[1]), 0);   // ordered by handle
  IncRefCount(values[1]);
  EXPECT_EQ(2, GetRefCount(kValHeapObject, values[1].data));
  DecRefCount(values[1]);
  for (const Value& v : values) DecRefCount(v);
  // Kind 0 has nothing to destroy; the others went through their destroyers, in release order.
  ASSERT_EQ(3u, destroyed.size());
  EXPECT_EQ(&payloads[1], destroyed[0].second);
  EXPECT_EQ(&payloads[3], destroyed[2].second);
  EXPECT_EQ(0u, LiveRefObjectCount());

  // A dead handle touches nothing and is reported with code 69.
  RecordingDebugIO io;
  IncRefCount(values[2]);
  DecRefCount(values[2]);
  EXPECT_EQ(nullptr, ValuePointerOfType(values[2], kValHeapObject));
  std::string h = std::to_string(values[2].data);
  EXPECT_EQ("BUG: Bad ref (45:" + h + ") in IncRefCount\nBUG: Bad ref (45:" + h + ") in DecRefCount\n", io.Joined());
  for (uint32_t kind : {kRefZipFile, kRefDBConnection, kRefDBQuery, kRefScriptValue}) SetRefObjectDestroyer(kind, nullptr);
}

}  // namespace
