// The tqfs fetch of one 64 MiB file from tqfsd over loopback (secure login,
// encrypted channel), beside HttpGet fetching the same file from
// python3 -m http.server in the same run: at tqfsd's default block size
// (large blocks the message layer fragments) and at one message body per
// block (the one-body-per-round-trip size). The round trip is measured on
// one connection (a read-next request answered by an end-of-file reply),
// and with it the protocol's bound of one block per round trip (block
// bytes / round-trip time).
//
//   bench_tqfs_fetch [--benchmark_filter=...]
//
// Beside them the sender's encryption alone: a 65,534-byte block reply
// encrypted frame by frame (AES-256-CBC, the cipher the secure login picks
// from tqfsd's default offer) on one core, the rate no single-stream sender
// of the protocol exceeds.
//
// And a named baseline, the lean copy (bench/support/lean_copy.h): the
// same data path written directly on sockets and OpenSSL, without the wire
// layer, at the default block size.
//
// At the end it prints the ratios tqfs / HttpGet (throughput), achieved /
// bound for both block sizes, tqfs / the encryption alone and tqfs / the
// lean copy.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/support/lean_copy.h"
#include "bench/support/peers.h"
#include "connection/ext.h"
#include "connection/ext_channel.h"
#include "connection/ext_internal.h"
#include "connection/ext_runtime.h"
#include "connection/ext_wait.h"
#include "connection/known_hosts.h"
#include "connection/remote_access.h"
#include "connection/remote_file.h"
#include "connection/session.h"
#include "connection/wire_transport.h"
#include "crypto/crypto_runtime.h"
#include "crypto/scramble.h"
#include "fetch/fetch_settings.h"
#include "fetch/http_get.h"
#include "fetch/tqfs_fetch.h"
#include "runtime/util.h"

namespace {

constexpr size_t kFileSize = 64u << 20;
constexpr int kSmallBlock = 1022;  // one message body: a short length and 1,022 bytes
constexpr int kLargeBlock = 65534; // tqfsd's default
const char* const kUser = "bench";
const char* const kPassword = "bench-password";

std::string g_dir, g_out_dir;
int g_http_port = 0;
std::map<int, int> g_fsd_port;       // by block size
std::map<std::string, double> g_seconds;  // mean seconds per fetch
std::map<int, double> g_rtt;              // mean round trip by block size's server, seconds
double g_encrypt_block = 0;               // mean seconds to encrypt one large block's frames

std::string Program() { return std::string(TQ_BINARY_DIR) + "/server/tqfsd"; }

int Credentials(void*, std::string* user, std::string* password) {
  std::vector<char> cur(64);
  RVScramble(kPassword, cur.data());
  *user = kUser;
  *password = cur.data();
  return 0;
}
RVLoginHooks g_hooks{Credentials, nullptr, nullptr, nullptr, 0, nullptr};

template <typename Fetch>
void Run(benchmark::State& state, const std::string& name, Fetch fetch) {
  std::string out = g_out_dir + "/" + name + ".bin";
  double total = 0;
  bool all_ok = true;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    bool ok = fetch(out);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    total += s;
    std::error_code ec;
    if (!ok || std::filesystem::file_size(out, ec) != kFileSize) {
      state.SkipWithError("fetch failed");
      all_ok = false;
    }
    std::filesystem::remove(out, ec);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
  if (all_ok && state.iterations() > 0) g_seconds[name] = total / static_cast<double>(state.iterations());
}

void BM_HttpGet(benchmark::State& state) {
  g_upd_fetch.protocol = UPD_PROTO_HTTP;
  g_upd_fetch.server = "127.0.0.1:" + std::to_string(g_http_port);
  Run(state, "HttpGet", [](const std::string& out) { return HttpGet("/big.bin", out.c_str()) == 0; });
}

void Tqfs(benchmark::State& state, int block) {
  g_upd_fetch.protocol = UPD_PROTO_TQFS;
  g_upd_fetch.server = "127.0.0.1:" + std::to_string(g_fsd_port[block]);
  Run(state, "Tqfs" + std::to_string(block),
      [](const std::string& out) { return UpdTqfsFetch("big.bin", out.c_str()) == 0; });
}
void BM_TqfsLargeBlocks(benchmark::State& state) { Tqfs(state, kLargeBlock); }
void BM_TqfsSmallBlocks(benchmark::State& state) { Tqfs(state, kSmallBlock); }

// The round trip on one connection: read next on an empty file, answered
// by the end-of-file reply (as the fetch waits for it, ping included).
void RoundTrip(benchmark::State& state, int block) {
  std::string desc = "Machine=127.0.0.1,Port=" + std::to_string(g_fsd_port[block]);
  RVRemAccess* a = REMAccess(desc.c_str());
  if (!a) {
    state.SkipWithError("no login");
    return;
  }
  RVExt* e = a->connection;
  int id = RVRemSendOpen(e, 0, "sys.t_binary", 0x40080000, "empty.bin", {});
  RVMsg* m = getmsgbyid(e, id);
  int handle = m && m->type == 0 ? RVMsgGetShort(m) : -1;
  RVMsgFree(m);
  int64_t n = 0;
  double total = 0;
  bool all_ok = handle >= 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    int rid = RVRemSendReadNext(e, handle, -1, 1, 32);
    RVMsg* r = getmsgbyid(e, rid);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!r) {
      state.SkipWithError("no reply");
      all_ok = false;
    }
    RVMsgFree(r);
    ++n;
  }
  if (n && all_ok) g_rtt[block] = total / static_cast<double>(n);
  RVRemRelease(a);
}
void BM_RoundTripLargeServer(benchmark::State& state) { RoundTrip(state, kLargeBlock); }
void BM_RoundTripSmallServer(benchmark::State& state) { RoundTrip(state, kSmallBlock); }

// The frames of one 65,534-byte block reply (a short length and the bytes,
// in bodies of at most 998 bytes: the buffer less the checksummed header and
// room for a cipher block) encrypted as the sender encrypts them, with one
// vector per message.
void BM_EncryptLargeBlock(benchmark::State& state) {
  RVTransportEnd a, b;
  RVTransportMemoryPair(0, &a, &b);
  RVExt* e = RVExtFromTransport(a, 1);
  e->flags &= ~RVEXT_SEND_CLOSE;
  unsigned char key[32], iv[16];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(i * 7 + 1);
  for (int i = 0; i < 16; ++i) iv[i] = static_cast<unsigned char>(i * 13 + 5);
  if (RVChannelInstall(e, RV_CIPHER_AES, 2, key, 32, iv, 16, key, 32) != 0) {
    state.SkipWithError("no cipher");
    RVExtFree(e);
    b.ops->close(b.ctx);
    return;
  }
  e->flags |= RVEXT_SEND_VECTORS;
  constexpr int kBody = RV_WIRE_BUF - RV_WIRE_HDR_CHECKED - RVEXT_CIPHER_ROOM;
  unsigned char body[RV_WIRE_BUF] = {0};
  int32_t id = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    id = id >= 32766 ? 1 : id + 1;
    for (int left = kLargeBlock + 2; left > 0; left -= kBody)
      benchmark::DoNotOptimize(RVChannelEncode(e, 0, -id, body, left < kBody ? left : kBody));
  }
  if (state.iterations() > 0)
    g_encrypt_block = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() /
                      static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLargeBlock);
  RVExtFree(e);
  b.ops->close(b.ctx);
}

void BM_LeanCopy(benchmark::State& state) {
  Run(state, "Lean", [](const std::string& out) { return BenchLeanCopy(g_dir + "/www/big.bin", out, kLargeBlock) >= 0; });
}

BENCHMARK(BM_EncryptLargeBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LeanCopy)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HttpGet)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TqfsLargeBlocks)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TqfsSmallBlocks)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundTripLargeServer)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundTripSmallServer)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void Report() {
  double http = g_seconds.count("HttpGet") ? g_seconds["HttpGet"] : 0;
  for (int block : {kLargeBlock, kSmallBlock}) {
    std::string name = "Tqfs" + std::to_string(block);
    if (!g_seconds.count(name)) continue;
    double s = g_seconds[name];
    double mbs = static_cast<double>(kFileSize) / s / 1e6;
    std::printf("block %5d: %.1f MB/s", block, mbs);
    if (http > 0) std::printf(", tqfs / HttpGet %.2f (HttpGet %.1f MB/s)", http / s, static_cast<double>(kFileSize) / http / 1e6);
    if (g_rtt.count(block) && g_rtt[block] > 0) {
      double bound = block / g_rtt[block] / 1e6;
      std::printf(", round trip %.1f us, bound %.1f MB/s, achieved / bound %.2f", g_rtt[block] * 1e6, bound,
                  mbs / bound);
    }
    std::printf("\n");
  }
  if (g_encrypt_block > 0) {
    double enc = kLargeBlock / g_encrypt_block / 1e6;
    std::printf("encryption alone (AES-256-CBC, one core): %.1f MB/s", enc);
    if (g_seconds.count("Tqfs" + std::to_string(kLargeBlock)))
      std::printf(", tqfs at block %d / encryption alone %.2f", kLargeBlock,
                  static_cast<double>(kFileSize) / g_seconds["Tqfs" + std::to_string(kLargeBlock)] / 1e6 / enc);
    std::printf("\n");
  }
  std::string large = "Tqfs" + std::to_string(kLargeBlock);
  if (g_seconds.count("Lean")) {
    double lean = static_cast<double>(kFileSize) / g_seconds["Lean"] / 1e6;
    std::printf("lean copy (block %d): %.1f MB/s", kLargeBlock, lean);
    if (http > 0) std::printf(", lean / HttpGet %.2f", http / g_seconds["Lean"]);
    if (g_seconds.count(large)) std::printf(", tqfs / lean %.2f", g_seconds["Lean"] / g_seconds[large]);
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  g_dir = BenchMakeSystem("tqbench-tqfs");
  if (g_dir.empty()) return 1;
  g_out_dir = g_dir + "/out";
  BenchWritePattern(g_dir + "/www/big.bin", kFileSize);
  std::ofstream(g_dir + "/www/empty.bin").close();
  std::string key = g_dir + "/host.pem", accounts = g_dir + "/accounts.txt";
  int rc = std::system((Program() + " hostkey --bits 2048 --host localhost --out " + key + " >/dev/null 2>&1").c_str());
  rc |= std::system(("printf '%s\\n' " + std::string(kPassword) + " | " + Program() + " passwd --file " + accounts +
                     " --scrypt 1024,8,1 add " + kUser + " >/dev/null 2>&1")
                        .c_str());
  g_http_port = BenchFreePort();
  bool up = rc == 0 && BenchStartPeer({"python3", "-m", "http.server", std::to_string(g_http_port), "--bind", "127.0.0.1"},
                                 g_dir + "/www", g_http_port);
  for (int block : {kLargeBlock, kSmallBlock}) {
    int port = BenchFreePort();
    g_fsd_port[block] = port;
    up = up && BenchStartPeer({Program(), "serve", "--host-key", key, "--accounts", accounts, "--port", std::to_string(port),
                          "--root", g_dir + "/www", "--block-size", std::to_string(block), "--fail-delay-ms", "10"},
                         g_dir, port);
  }
  if (up) {
    RVCryptoInitLib();
    RVExtInit();
    RVSetLoginHooks(&g_hooks);
    std::string known_hosts = RVKnownHostsPath();  // first use pins the host key here
    RVMakeDirs(known_hosts.c_str());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Report();
    RVExtShutdown();
  } else {
    std::fprintf(stderr, "peers did not start\n");
  }
  BenchStopPeers();
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
  return up ? 0 : 1;
}
