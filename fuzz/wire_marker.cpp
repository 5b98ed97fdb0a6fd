// Fuzzes the scan for the resynchronisation marker against its definition:
// after every byte the marker counts as seen exactly when its 11
// characters were the last 11 bytes since the previous sighting.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "connection/ext_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char kMarker[] = "__tq_sync__";
  int matched = 0;
  size_t since = 0;  // bytes since the last sighting (or the start)
  for (size_t i = 0; i < size; ++i) {
    matched = RVReliableMarkerStep(matched, data[i]);
    ++since;
    bool seen = since >= 11 && std::memcmp(data + i + 1 - 11, kMarker, 11) == 0;
    if (matched < 0 || matched > 11 || seen != (matched == 11)) std::abort();
    // The partial match is the longest marker prefix ending here.
    if (!seen) {
      int longest = 0;
      for (int k = 10; k > 0 && !longest; --k)
        if (static_cast<size_t>(k) <= since && std::memcmp(data + i + 1 - k, kMarker, static_cast<size_t>(k)) == 0)
          longest = k;
      if (matched != longest) std::abort();
    } else {
      matched = 0;  // the scan starts again after a sighting
      since = 0;
    }
  }
  return 0;
}
