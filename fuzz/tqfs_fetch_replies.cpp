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

  std::vector<unsigned char> wire;
  size_t i = 1;
  for (size_t n = 0; i + 4 <= size && wire.size() < (1u << 20); ++n) {
    int type = ((data[i] << 8) | data[i + 1]) & RV_WIRE_TYPE_MASK;
    size_t len = static_cast<size_t>((data[i + 2] << 8) | data[i + 3]);
    i += 4;
    if (len > size - i) len = size - i;
    if (len > static_cast<size_t>(RV_WIRE_BUF)) len = RV_WIRE_BUF;
    unsigned char hdr[RV_WIRE_HDR_CHECKED];
    int hn = RVFrameEncodeHeader(hdr, sizeof hdr, static_cast<uint16_t>(type), ReplyId(n), data + i,
                                 static_cast<uint16_t>(len), 0, 0);
    if (hn <= 0) break;
    wire.insert(wire.end(), hdr, hdr + hn);
    wire.insert(wire.end(), data + i, data + i + len);
    i += len;
  }
  unsigned char close_hdr[RV_WIRE_HDR_CHECKED];
  int cn = RVFrameEncodeHeader(close_hdr, sizeof close_hdr, RVMSG_CLOSE, 0, nullptr, 0, 0, 0);
  if (cn > 0) wire.insert(wire.end(), close_hdr, close_hdr + cn);

  RVTransportEnd a, b;
  RVTransportMemoryPair(0, &a, &b);
  int err = 0;
  b.ops->send(b.ctx, wire.data(), static_cast<int>(wire.size()), 0, &err);
  RVExt* e = RVExtFromTransport(a, 0);
  e->flags &= ~RVEXT_SEND_CLOSE;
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
