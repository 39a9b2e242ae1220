// A private HOME and system directory for one test. Every process-wide directory, path and
// configuration cache is forgotten when it is made and again when it goes, so no test sees the
// real user's files or another test's.
#pragma once

#include "tests/testlib/testlib.h"

namespace vorntest {

class QorvaHome {
public:
  // Without a system directory QORVA_SYSTEM is unset.
  explicit QorvaHome(bool withSystemDir = true);
  ~QorvaHome();
  QorvaHome(const QorvaHome&) = delete;
  QorvaHome& operator=(const QorvaHome&) = delete;

  // Drops the cached system and user directories, path state, configuration paths and the
  // configuration store.
  static void Forget();

  TempDir home, sys;

private:
  EnvGuard env_;
};

}  // namespace vorntest
