#include "libvorn/utils/lazylib.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "tests/testlib/recording_debugio.h"

// A call no library has: declared for its type only, never linked.
extern "C" int vorn_lazylib_test_no_such_call(int);

namespace {

#define ZLIB_CALLS(X) X(zlibVersion) X(crc32)
VORN_LAZY_CALLS(ZlibCalls, Zlib, "libz.so.1", ZLIB_CALLS)

#define PARTLY_MISSING_CALLS(X) X(zlibVersion) X(vorn_lazylib_test_no_such_call)
VORN_LAZY_CALLS(PartlyMissingCalls, PartlyMissing, "libz.so.1", PARTLY_MISSING_CALLS)

#define UNLOADABLE_CALLS(X) X(zlibVersion)
VORN_LAZY_CALLS(UnloadableCalls, Unloadable, "libvorn-lazylib-test-none.so.0", UNLOADABLE_CALLS)

TEST(LazyLibrary, BindsEveryCallOnceAndTheCallsWork) {
  vorntest::RecordingDebugIO io;
  const ZlibCalls* z = Zlib();
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(Zlib(), z);
  EXPECT_STREQ(z->zlibVersion(), zlibVersion());
  const Bytef text[] = "lazy";
  EXPECT_EQ(z->crc32(0, text, 4), crc32(0, text, 4));
  EXPECT_EQ(io.BugCount(), 0);
}

// A missing library or call makes the whole table fail, said once however often it is asked for.
TEST(LazyLibrary, AMissingLibraryOrCallFailsTheTableAndIsSaidOnce) {
  vorntest::RecordingDebugIO io;
  EXPECT_EQ(PartlyMissing(), nullptr);
  EXPECT_EQ(PartlyMissing(), nullptr);
  EXPECT_EQ(Unloadable(), nullptr);
  EXPECT_EQ(Unloadable(), nullptr);
  ASSERT_EQ(io.BugCount(), 2);
  EXPECT_TRUE(io.Saw("libz.so.1 has no vorn_lazylib_test_no_such_call"));
  EXPECT_TRUE(io.Saw("cannot load libvorn-lazylib-test-none.so.0"));
}

}  // namespace
