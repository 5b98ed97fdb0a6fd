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
    char tmpl[] = "/tmp/tq-fuzz-login-XXXXXX";
    const char* home = mkdtemp(tmpl);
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

  // The server's frames, plain headers, unencrypted.
  std::vector<unsigned char> wire;
  size_t i = 1;
  while (i + 4 <= size && wire.size() < (1u << 20)) {
    int type = ((data[i] << 8) | data[i + 1]) & RV_WIRE_TYPE_MASK;
    size_t len = static_cast<size_t>((data[i + 2] << 8) | data[i + 3]);
    i += 4;
    if (len > size - i) len = size - i;
    if (len > static_cast<size_t>(RV_WIRE_BUF)) len = RV_WIRE_BUF;
    unsigned char hdr[RV_WIRE_HDR_CHECKED];
    int hn = RVFrameEncodeHeader(hdr, sizeof hdr, static_cast<uint16_t>(type), -static_cast<int32_t>(wire.size() % 30000 + 1),
                                 data + i, static_cast<uint16_t>(len), 0, 0);
    if (hn <= 0) break;
    wire.insert(wire.end(), hdr, hdr + hn);
    wire.insert(wire.end(), data + i, data + i + len);
    i += len;
  }
  // The server's close message ends what it sends; the client's own
  // messages go to the other end, which stays open.
  unsigned char close_hdr[RV_WIRE_HDR_CHECKED];
  int cn = RVFrameEncodeHeader(close_hdr, sizeof close_hdr, RVMSG_CLOSE, 0, nullptr, 0, 0, 0);
  if (cn > 0) wire.insert(wire.end(), close_hdr, close_hdr + cn);
  RVTransportEnd a, b;
  RVTransportMemoryPair(0, &a, &b);
  int err = 0;
  b.ops->send(b.ctx, wire.data(), static_cast<int>(wire.size()), 0, &err);
  RVExt* e = RVExtFromTransport(a, 0);
  e->flags &= ~RVEXT_SEND_CLOSE;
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
