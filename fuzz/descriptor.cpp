// Fuzzes the descriptor reader: for any text, a value found is part of the
// text and fits its buffer, a too-long or over-full descriptor gives no
// value, and the masked form holds no "Pwd" value and fits its buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "connection/descriptor.h"
#include "runtime/report.h"

namespace {

void Quiet(const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const RVReportHooks hooks = {Quiet, Quiet, Quiet};
  RVSetReportHooks(&hooks);
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // up to the first zero byte
  int checked = RVDescCheck(text.c_str());
  if (checked == 0 && text.size() > RV_DESC_MAX) std::abort();
  for (const char* key : {"Machine", "Port", "App", "Pwd", "", "="}) {
    for (size_t room : {size_t{1}, size_t{8}, size_t{32}, size_t{1024}}) {
      char out[1024];
      std::memset(out, 0x5A, sizeof out);
      char* v = RVDescGetValue(text.c_str(), key, out, room);
      if (!v) continue;
      if (checked != 0 || !*key) std::abort();
      size_t n = std::strlen(v);
      if (n + 1 > room || text.find(v) == std::string::npos) std::abort();
    }
  }
  char masked[64];
  RVDescMaskSecrets(text.c_str(), masked, sizeof masked);
  if (std::strlen(masked) >= sizeof masked) std::abort();
  char pwd[1024];
  if (RVDescGetValue(masked, "Pwd", pwd, sizeof pwd) && std::strcmp(pwd, "****") != 0 && *pwd) std::abort();
  return 0;
}
