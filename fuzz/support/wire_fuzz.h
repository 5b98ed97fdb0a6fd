// The start of a wire protocol fuzz program: reports silenced, the
// connection runtime's waits on the shortest test clock, the crypto
// library bound in process.
#pragma once

#include <cstdlib>

#include "crypto/crypto_runtime.h"
#include "runtime/report.h"

namespace fuzz_support {

inline void Quiet(const char*) {}

// Once per process; 0 when the crypto library is ready.
inline int WireFuzzStart() {
  static int ready = [] {
    static const RVReportHooks hooks = {Quiet, Quiet, Quiet};
    RVSetReportHooks(&hooks);
    setenv("TQ_TEST_SECOND_MS", "1", 1);
    return RVCryptoInitLibBare();
  }();
  return ready;
}

}  // namespace fuzz_support
