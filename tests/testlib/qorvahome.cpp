/*
 * Points HOME and QORVA_SYSTEM at temporary directories for one test; Forget runs before they are
 * set, and again in the destructor while env_ and both directories still exist.
 */
#include "tests/testlib/qorvahome.h"

#include "libvorn/utils/config.h"
#include "libvorn/utils/configpaths.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"

namespace vorntest {

QorvaHome::QorvaHome(bool withSystemDir) {
  Forget();
  env_.Set("HOME", home.path().c_str());
  env_.Set("QORVA_SYSTEM", withSystemDir ? sys.path().c_str() : nullptr);
}

QorvaHome::~QorvaHome() { Forget(); }

void QorvaHome::Forget() {
  TheConfig().Reset();
  ResetSystemDirs();
  ResetPathState();
  ResetConfigPaths();
}

}  // namespace vorntest
