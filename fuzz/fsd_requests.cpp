// Fuzzes tqfsd's file service: the input is a logged-in client's messages
// (records of a 1-byte request type, a 2-byte length and the body; the type
// byte is taken modulo 16), each read by the request readers and then
// served by the file service of a connection over an in-memory transport,
// against a served root with files, a directory, a FIFO and links, beside
// a canary file outside it. Invariants: a name the resolver takes is
// relative, holds no "..", "." or empty component, no backslash, NUL or
// drive prefix; and the canary's bytes never reach the wire.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "connection/ext.h"
#include "fuzz/support/wire_fuzz.h"
#include "platform/open_beneath.h"
#include "server/fsd_names.h"
#include "server/fsd_requests.h"
#include "server/fsd_server.h"

namespace {

const char kCanary[] = "CANARY-outside-the-root-5d1e";

// Writes a file.
void Write(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// The server every input runs against, made once: its root in a fresh
// temporary directory.
FsdServer* Server() {
  static FsdServer* server = [] {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/fuzz-fsd-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    std::string dir = pattern.c_str();
    std::string root = dir + "/root";
    ::mkdir(root.c_str(), 0755);
    ::mkdir((root + "/d").c_str(), 0755);
    Write(dir + "/canary", kCanary);
    Write(root + "/a", "alpha");
    Write(root + "/d/b", std::string(300, 'b'));
    ::mkfifo((root + "/fifo").c_str(), 0644);
    if (::symlink("../canary", (root + "/out").c_str()) != 0 ||
        ::symlink((dir + "/canary").c_str(), (root + "/abs").c_str()) != 0 ||
        ::symlink("..", (root + "/up").c_str()) != 0 || ::symlink("d/b", (root + "/in").c_str()) != 0)
      std::abort();
    auto* s = new FsdServer;
    s->record = nullptr;
    s->config.block_size = 128;
    s->config.open_files = 4;
    s->config.root = root;
    std::string error;
    if (FsdOpenRoot(root, &s->root_fd, &error) != 0) std::abort();
    FsdLogSetQuiet(1);
    return s;
  }();
  return server;
}

// The resolver's invariant on one name.
void CheckName(const std::string& name) {
  std::string rel;
  if (FsdResolveName(name, &rel) != 0) return;
  if (rel.empty() || rel[0] == '/' || rel.back() == '/' || rel.find('\\') != std::string::npos ||
      rel.find('\0') != std::string::npos || rel.size() > kFsdNameMax)
    std::abort();
  if (rel.size() >= 2 && rel[1] == ':' && std::isalpha(static_cast<unsigned char>(rel[0]))) std::abort();
  size_t pos = 0;
  while (pos <= rel.size()) {
    size_t end = rel.find('/', pos);
    if (end == std::string::npos) end = rel.size();
    std::string part = rel.substr(pos, end - pos);
    if (part.empty() || part == "." || part == "..") std::abort();
    pos = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (fuzz_support::WireFuzzStart() != 0) return 0;
  FsdServer* server = Server();
  CheckName(std::string(reinterpret_cast<const char*>(data), size));

  RVTransportEnd a, b;
  RVTransportMemoryPair(0, &a, &b);
  RVExt* ext = RVExtFromTransport(a, 1);
  ext->flags &= ~RVEXT_SEND_CLOSE;
  FsdConn c{};
  c.server = server;
  c.ext = ext;
  c.number = 1;
  std::string wire;
  size_t i = 0;
  while (i + 3 <= size && !(ext->flags & RVEXT_BROKEN)) {
    static const int kTypes[16] = {1, 2, 3, 5, 6, 7, 8, 12, 13, 15, 6000, 1025, 1, 8, 2, 8};
    RVMsg m{};
    m.type = kTypes[data[i] & 15];
    m.id = 1 + static_cast<int32_t>(i % 30000);
    size_t len = static_cast<size_t>(data[i + 1] << 8 | data[i + 2]);
    i += 3;
    if (len > size - i) len = size - i;
    m.body.assign(data + i, data + i + len);
    i += len;
    FsdOpenRequest q;
    if (m.type == 1 && FsdReadOpenRequest(m.body, &q) == 0) CheckName(q.name);
    FsdFileMessage(&c, &m);
    // What went out so far, searched for the canary.
    unsigned char buf[65536];
    int err = 0;
    for (;;) {
      int n = b.ops->recv(b.ctx, buf, sizeof buf, 0, &err);
      if (n <= 0) break;
      wire.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    }
    if (wire.find("CANARY") != std::string::npos) std::abort();
    if (wire.size() > 4096) wire.erase(0, wire.size() - 64);
  }
  FsdFilesCloseAll(&c);
  RVExtFree(ext);
  b.ops->close(b.ctx);
  return 0;
}
