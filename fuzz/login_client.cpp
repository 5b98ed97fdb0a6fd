// Fuzzes the client's login and secure authentication with scripted server
// messages: the first byte chooses the setting (strict or legacy), the
// opening type and whether credentials are at hand; then records of a
// type (2 bytes), a length (2 bytes) and a body become the server's frames,
// all sent before the client starts and followed by its close message. The record's
// random bytes are fixed. The exchange must end (logged in or not) without
// a fault and free what it made.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "connection/ext.h"
#include "connection/session.h"
#include "connection/wire_frame.h"
#include "crypto/crypto_runtime.h"
#include "fuzz/support/wire_fuzz.h"
#include "runtime/print.h"

namespace {

int FixedRandom(unsigned char* buf, int count) {
  for (int i = 0; i < count; ++i) buf[i] = static_cast<unsigned char>(0x5A ^ i);
  return 0;
}

int Credentials(void*, std::string* user, std::string* password) {
  *user = "alice";
  *password = "ABcafe0123";
  return 0;
}

void Quiet(int, const char*) {}

RVLoginHooks g_hooks = {Credentials, nullptr, nullptr, nullptr, 0, nullptr};

const int kTypes[] = {1000, 1001, 1020, 1108};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    // The known-hosts file of a first contact goes to a scratch home.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tq-fuzz-login-XXXXXX").string();
    const char* home = mkdtemp(tmpl.data());
    if (home) setenv("RV_HOME", home, 1);
    if (fuzz_support::WireFuzzStart() != 0) return false;
    RVCryptoGetLib()->rand_bytes = FixedRandom;
    RVSetPrintHook(Quiet);
    return true;
  }();
  if (!ready || size < 1) return 0;
  uint8_t mode = data[0];
  g_hooks.legacy = mode & 1;
  g_hooks.credentials = (mode & 2) ? nullptr : Credentials;
  RVSetLoginHooks(&g_hooks);

  // The server's frames, plain headers, unencrypted; its close message ends
  // what it sends, the client's own messages go to the other end.
  std::vector<unsigned char> wire = fuzz_support::WireFuzzFrames(
      data, size, 1, [](size_t, size_t bytes) { return -static_cast<int32_t>(bytes % 30000 + 1); });
  RVTransportEnd b;
  RVExt* e = fuzz_support::WireFuzzConnection(wire, &b);
  std::snprintf(e->machine, sizeof e->machine, "fuzz.example");
  e->port = 1412;
  RVSession s{};
  RVSessionOptions(&s, "Machine=fuzz.example,Usr=bob,Pwd=ABcafe0123", 0);
  int rc = RVSessionOpenOver(&s, e, kTypes[(mode >> 2) & 3]);
  if (rc > 0 || rc < -2) std::abort();
  if (rc == 0 && !s.connection) std::abort();
  RVSessionFree(&s);
  b.ops->close(b.ctx);
  if (RVExtCount() != 0) std::abort();
  return 0;
}
