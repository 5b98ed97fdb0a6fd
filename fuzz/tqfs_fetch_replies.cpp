// Fuzzes the tqfs fetch's handling of the server's replies: the first byte
// chooses the server's version (443, 444 or 675) and whether a cap of 1,000
// bytes applies; then records of a type
// (2 bytes), a length (2 bytes) and a body become the replies to the
// fetch's requests in order (the open, then each read next), all sent
// before the fetch starts and followed by the server's close message. The
// fetch must end without a fault, leave a local file only when it reports
// success, and free its access and connection.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "connection/ext.h"
#include "connection/remote_access.h"
#include "connection/wire_frame.h"
#include "fetch/http_local_file.h"
#include "fetch/tqfs_fetch.h"
#include "fuzz/support/wire_fuzz.h"
#include "platform/file.h"
#include "runtime/print.h"

namespace {

void Quiet(int, const char*) {}

const int kVersions[] = {443, 444, 675, 675};

// The id of the reply to request `n` (0: the open): every request is
// followed by the reply wait's ping, which takes the next id.
int32_t ReplyId(size_t n) { return -static_cast<int32_t>((2 * n) % 32767 + 1); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string local = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tq-fuzz-tqfs-XXXXXX").string();
    const char* dir = mkdtemp(tmpl.data());
    return (dir ? std::string(dir) : std::filesystem::temp_directory_path().string()) + "/fetched";
  }();
  static bool ready = [] {
    if (fuzz_support::WireFuzzStart() != 0) return false;
    RVSetPrintHook(Quiet);
    return true;
  }();
  if (!ready || size < 1) return 0;
  int version = kVersions[data[0] & 3];

  std::vector<unsigned char> wire =
      fuzz_support::WireFuzzFrames(data, size, 1, [](size_t n, size_t) { return ReplyId(n); });
  RVTransportEnd b;
  RVExt* e = fuzz_support::WireFuzzConnection(wire, &b);
  e->peer_version[0] = version / 100;
  e->peer_version[1] = version / 10 % 10;
  e->peer_version[2] = version % 10;
  e->peer_version[3] = version;
  auto* access = new RVRemAccess{};
  access->flags = RVREM_OPEN;
  access->kind = RVREM_KIND_SERVER;
  access->connection = e;

  UpdLocalFile file;
  if (UpdLocalFileCreate(&file, local.c_str()) != 0) std::abort();
  // A cap of 1,000 bytes from the version byte's upper bits: capped and not.
  int64_t cap = (data[0] & 4) ? 1000 : 0;
  int rc = UpdTqfsCopyOver(access, "pkg/fuzzed.msi", &file, cap);
  bool exists = ::access(local.c_str(), F_OK) == 0;
  if (rc != 0 && rc != -1) std::abort();
  if ((rc == 0) != exists) std::abort();
  if (exists) PlatDeleteFile(local.c_str());
  b.ops->close(b.ctx);
  if (RVExtCount() != 0 || RVRemCount() != 0) std::abort();
  return 0;
}
