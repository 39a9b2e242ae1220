#include "libvorn/server/world/refobject.h"

#include <gtest/gtest.h>

#include <vector>

#include "libvorn/db/dbconn.h"
#include "libvorn/script/qzsvalue.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/world_services.h"
#include "tests/testlib/miniworld.h"
#include "tests/testlib/recording_debugio.h"

namespace {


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
  auto* connection = new DBConnection;
  auto* query = new DBQuery(connection, 0);   // holds a use of the connection
  auto* script = new QZSValue(QZSValue::FromText("held by the world"));
  struct Made {
    uint32_t kind;
    void* payload;
  } made[] = {{kRefEmpty, nullptr}, {kRefDBConnection, connection}, {kRefDBQuery, query}, {kRefScriptValue, script}};
  std::vector<Value> values;
  for (const Made& m : made) {
    RefObject* o = InitRefObject();
    o->kind = m.kind;
    o->payload = m.payload;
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
  EXPECT_EQ(1, GetRefCount(kValHeapObject, values[1].data));
  // The last Values go: each payload is destroyed through its own class (the sanitizer build
  // sees any leak), and the registry is empty.
  for (const Value& v : values) DecRefCount(v);
  EXPECT_EQ(0u, LiveRefObjectCount());

  // A dead handle touches nothing and is reported with code 69.
  RecordingDebugIO io;
  IncRefCount(values[2]);
  DecRefCount(values[2]);
  EXPECT_EQ(nullptr, ValuePointerOfType(values[2], kValHeapObject));
  EXPECT_EQ(0, GetRefCount(kValHeapObject, values[2].data));
  std::string h = std::to_string(values[2].data);
  EXPECT_EQ("BUG: Bad ref (45:" + h + ") in IncRefCount\nBUG: Bad ref (45:" + h + ") in DecRefCount\n", io.Joined());
}

}  // namespace
