// Fuzzes the reader of tqfsd's configuration file: the input is the file's
// text. A text is taken or refused with one "fuzz:LINE: ..." line per fault;
// a taken one leaves every setting within its bounds.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/fsd_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  FsdConfig c;
  std::string error;
  if (FsdConfigReadText("fuzz", text, &c, &error) != 0) {
    if (error.rfind("fuzz:", 0) != 0) std::abort();
    size_t pos = 0;
    while ((pos = error.find('\n', pos)) != std::string::npos)
      if (error.compare(++pos, 5, "fuzz:") != 0) std::abort();
    return 0;
  }
  if (c.port < 0 || c.port > 65535 || c.block_size < 1 || c.block_size > 65534 || c.open_files < 1 ||
      c.max_clients < 1 || c.max_per_address < 1 || c.login_grace < 1 || c.login_grace > 120 || c.idle_time < 0 ||
      c.max_message < 65536 || c.max_message > (1 << 20) || c.offer.size() > 32 || !c.misbehave.empty())
    std::abort();
  for (const std::string& a : c.listen)
    if (a != "127.0.0.1" && a != "0.0.0.0" && a != "::1" && a != "::") std::abort();
  return 0;
}
