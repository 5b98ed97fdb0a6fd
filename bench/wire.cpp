// The wire protocol's throughput over loopback: 256 MiB from the test peer
// (a child process, the server end) to the client through the full stack
// (extended checksums, acknowledgements, resend queue), plain and with
// AES-128-CBC or Blowfish-CBC, streamed in 64 KiB messages or one request
// per 64 KiB block awaited with getmsgbyid. In the same run the protocol's
// bound: the same bytes over plain TCP in 1,024-byte sends and receives
// (the size of the protocol's buffers), streamed and as a ping-pong of the
// same sizes; and a plain TCP copy with large writes. At the end the ratios
// of the throughputs are printed.
//
//   bench_wire [--mib=N] [--benchmark_filter=...]
//
// --mib=N moves N MiB instead of 256 (for quick runs).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "connection/connect.h"
#include "connection/ext.h"
#include "connection/ext_internal.h"
#include "connection/ext_reliable.h"
#include "connection/ext_wait.h"
#include "runtime/report.h"
#include "tests/connection/wire_peer.h"
#include "tests/support/child.h"

namespace {

constexpr int kBlock = 64 * 1024;   // bytes of a message, a request's answer, a large write
constexpr int kSmall = 1024;        // the protocol's buffer: the bound's sends and receives
size_t g_total = 256u << 20;        // bytes moved per run
std::string g_dir;                  // the children's port files
std::map<std::string, double> g_seconds;  // mean seconds per run, by benchmark

void Quiet(const char*) {}

// Sends all of `len` bytes of `data` on `s`. 0 or -1.
int SendAll(int s, const unsigned char* data, size_t len) {
  while (len > 0) {
    ssize_t n = ::send(s, data, len, MSG_NOSIGNAL);
    if (n <= 0) return -1;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

// Receives exactly `len` bytes in receives of at most `chunk`. 0 or -1.
int RecvAll(int s, unsigned char* buf, size_t len, size_t chunk) {
  while (len > 0) {
    ssize_t n = ::recv(s, buf, len < chunk ? len : chunk, 0);
    if (n <= 0) return -1;
    len -= static_cast<size_t>(n);
    if (chunk >= kBlock) buf += n;  // large reads fill the buffer; small ones reuse its start
  }
  return 0;
}

int Connect(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// Starts a child role listening for one client; returns its port, or 0.
int Start(const char* role, std::vector<std::string> args, pid_t* pid) {
  std::filesystem::remove(g_dir + "/peer.port");
  args.insert(args.begin(), g_dir);
  return WireStartChild(role, args, g_dir, "peer.port", pid);
}

// Times `run` (which returns the bytes it moved) once per iteration against
// a fresh child started by `start`, and keeps the mean.
template <class StartFn, class RunFn>
void Timed(benchmark::State& state, const char* name, StartFn start, RunFn run) {
  double total = 0;
  for (auto _ : state) {
    pid_t pid = 0;
    int port = start(&pid);
    if (!port) {
      state.SkipWithError("child did not start");
      break;
    }
    auto t0 = std::chrono::steady_clock::now();
    size_t moved = run(port);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    WireWaitChild(pid, 10);
    state.SetIterationTime(s);
    total += s;
    if (moved != g_total) {
      state.SkipWithError("transfer incomplete");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_total));
  if (state.iterations() > 0) g_seconds[name] = total / static_cast<double>(state.iterations());
}

// --- plain TCP ---

// Streams g_total bytes in sends of `chunk`.
size_t TcpStream(int port, size_t chunk) {
  int s = Connect(port);
  std::vector<unsigned char> buf(kBlock);
  size_t got = 0;
  for (;;) {
    ssize_t n = ::recv(s, buf.data(), chunk, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(s);
  return got;
}

// One 8-byte request per kBlock answer, received in 1,024-byte receives.
size_t TcpPingPong(int port) {
  int s = Connect(port);
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::vector<unsigned char> buf(kBlock);
  size_t got = 0;
  unsigned char req[8] = {0};
  while (got < g_total) {
    if (SendAll(s, req, sizeof req) != 0 || RecvAll(s, buf.data(), kBlock, kSmall) != 0) break;
    got += kBlock;
  }
  ::close(s);
  return got;
}

// --- the wire protocol ---

constexpr uint32_t kOptions = RVOPT_CHECKS_ON | RVOPT_EXTENDED | RVOPT_QUEUE_ON;

int StartPeer(pid_t* pid) { return Start("wire_peer", {}, pid); }

size_t WireStream(int port, int cipher) {
  int count = static_cast<int>(g_total / kBlock);
  RVExt* e = WireConnect(port, kOptions, WireHello{WIRE_STREAM | WIRE_FIXED_BLOCKS, count, kBlock, cipher, 0});
  size_t got = 0;
  while (RVMsg* m = RVExtGetMsg(e)) {
    int type = m->type;
    if (type == WIRE_BLOCK) got += m->body.size();
    RVMsgFree(m);
    if (type == WIRE_STREAM_END) break;
  }
  RVExtSendSimple(e, WIRE_END, 0, nullptr, 0);
  RVExtFlush(e);
  RVExtFree(e);
  return got;
}

size_t WireRequests(int port, int cipher) {
  RVExt* e = WireConnect(port, kOptions, WireHello{WIRE_REQUEST | WIRE_FIXED_BLOCKS, 0, kBlock, cipher, 0});
  size_t got = 0;
  for (int i = 0; got < g_total; ++i) {
    if (RVExtMsgBegin(e, WIRE_REQUEST_BLOCK, 0) != 0) break;
    RVExtPutLong(e, i);
    int id = RVExtRestoreContext(e);  // leaves with the wait's ping, in one send
    RVMsg* m = getmsgbyid(e, id);
    if (!m) break;
    got += m->body.size();
    RVMsgFree(m);
  }
  RVExtSendSimple(e, WIRE_END, 0, nullptr, 0);
  RVExtFlush(e);
  RVExtFree(e);
  return got;
}

void BM_TcpCopyLargeWrites(benchmark::State& state) {
  Timed(state, "tcp copy", [](pid_t* pid) { return Start("wire_tcp", {"stream", std::to_string(kBlock)}, pid); },
        [](int port) { return TcpStream(port, kBlock); });
}
void BM_BoundStream1024(benchmark::State& state) {
  Timed(state, "bound stream", [](pid_t* pid) { return Start("wire_tcp", {"stream", std::to_string(kSmall)}, pid); },
        [](int port) { return TcpStream(port, kSmall); });
}
void BM_BoundPingPong1024(benchmark::State& state) {
  Timed(state, "bound ping-pong", [](pid_t* pid) { return Start("wire_tcp", {"pingpong", std::to_string(kSmall)}, pid); },
        [](int port) { return TcpPingPong(port); });
}
void BM_WireStreamPlain(benchmark::State& state) {
  Timed(state, "stream plain", StartPeer, [](int port) { return WireStream(port, WIRE_PLAIN); });
}
void BM_WireStreamAes128Cbc(benchmark::State& state) {
  Timed(state, "stream aes", StartPeer, [](int port) { return WireStream(port, WIRE_AES); });
}
void BM_WireStreamBlowfishCbc(benchmark::State& state) {
  Timed(state, "stream blowfish", StartPeer, [](int port) { return WireStream(port, WIRE_BLOWFISH); });
}
void BM_WireRequestsPlain(benchmark::State& state) {
  Timed(state, "requests plain", StartPeer, [](int port) { return WireRequests(port, WIRE_PLAIN); });
}
void BM_WireRequestsAes128Cbc(benchmark::State& state) {
  Timed(state, "requests aes", StartPeer, [](int port) { return WireRequests(port, WIRE_AES); });
}
void BM_WireRequestsBlowfishCbc(benchmark::State& state) {
  Timed(state, "requests blowfish", StartPeer, [](int port) { return WireRequests(port, WIRE_BLOWFISH); });
}

// The channel transform alone: one full body (998 bytes) encrypted as a
// message, its vector set from the base vector.
void BM_ChannelEncodeBody(benchmark::State& state) {
  RVTransportEnd a, b;
  RVTransportMemoryPair(0, &a, &b);
  RVExt* e = RVExtFromTransport(a, 0);
  e->flags &= ~RVEXT_SEND_CLOSE;
  WireInstallCipher(e, static_cast<int>(state.range(0)));
  unsigned char body[1024 + 32] = {0};
  int id = 0;
  for (auto _ : state) benchmark::DoNotOptimize(RVChannelEncode(e, WIRE_BLOCK, ++id & 0x7FFF, body, 998));
  state.SetBytesProcessed(state.iterations() * 998);
  RVExtFree(e);
  b.ops->close(b.ctx);
}

BENCHMARK(BM_ChannelEncodeBody)->Arg(WIRE_AES)->Arg(WIRE_BLOWFISH);
BENCHMARK(BM_TcpCopyLargeWrites)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoundStream1024)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoundPingPong1024)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WireStreamPlain)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WireStreamAes128Cbc)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WireStreamBlowfishCbc)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WireRequestsPlain)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WireRequestsAes128Cbc)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WireRequestsBlowfishCbc)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Prints the throughput of `ours` as a share of `base`'s.
void Ratio(const char* ours, const char* base) {
  if (g_seconds.count(ours) && g_seconds.count(base) && g_seconds[ours] > 0)
    std::printf("%-18s / %-16s: %.2f (%.0f ms vs %.0f ms)\n", ours, base, g_seconds[base] / g_seconds[ours],
                g_seconds[ours] * 1000, g_seconds[base] * 1000);
}

}  // namespace

// The plain TCP peer: wire_tcp DIR stream|pingpong CHUNK. Listens on
// loopback, writes peer.port; streams the run's bytes in sends of CHUNK, or
// answers each 8-byte request with a block in sends of CHUNK.
TQ_CHILD_ROLE(wire_tcp) {
  if (args.size() < 3) return 2;
  size_t total = static_cast<size_t>(std::strtoull(std::getenv("TQ_BENCH_WIRE_BYTES"), nullptr, 10));
  size_t chunk = static_cast<size_t>(std::atoi(args[2].c_str()));
  int port = 0;
  PlatSocket l = PlatSockListen(PLAT_AF_INET, 0, 1, &port);
  if (l == PLAT_INVALID_SOCKET) return 3;
  {
    std::ofstream f(args[0] + "/peer.port.tmp");
    f << port << "\n";
  }
  std::rename((args[0] + "/peer.port.tmp").c_str(), (args[0] + "/peer.port").c_str());
  int c = PlatSockAccept(l, 20000);
  PlatSockClose(l);
  if (c < 0) return 4;
  int one = 1;
  ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::vector<unsigned char> block(kBlock, 0x5A);
  if (args[1] == "stream") {
    for (size_t sent = 0; sent < total; sent += chunk)
      if (SendAll(c, block.data(), chunk) != 0) break;
  } else {
    unsigned char req[8];
    for (size_t sent = 0; sent < total; sent += kBlock) {
      if (RecvAll(c, req, sizeof req, sizeof req) != 0) break;
      for (size_t k = 0; k < kBlock; k += chunk)
        if (SendAll(c, block.data(), chunk) != 0) break;
    }
  }
  ::close(c);
  return 0;
}

int main(int argc, char** argv) {
  int child = TqRunChildIfRequested(argc, argv);
  if (child >= 0) return child;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--mib=", 6) == 0) g_total = static_cast<size_t>(std::atol(argv[i] + 6)) << 20;
    else args.push_back(argv[i]);
  }
  g_total -= g_total % kBlock;
  ::setenv("TQ_BENCH_WIRE_BYTES", std::to_string(g_total).c_str(), 1);
  static const RVReportHooks hooks = {Quiet, Quiet, Quiet};
  RVSetReportHooks(&hooks);
  std::string tmpl = (std::filesystem::temp_directory_path() / "tqbench-wire-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  g_dir = tmpl;
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n%zu MiB; throughput ratios (higher is better for the first):\n", g_total >> 20);
  Ratio("stream plain", "bound stream");
  Ratio("stream aes", "bound stream");
  Ratio("stream blowfish", "bound stream");
  Ratio("requests plain", "bound ping-pong");
  Ratio("requests aes", "bound ping-pong");
  Ratio("requests blowfish", "bound ping-pong");
  Ratio("stream plain", "tcp copy");
  Ratio("stream aes", "tcp copy");
  Ratio("requests plain", "tcp copy");
  Ratio("bound stream", "tcp copy");
  std::filesystem::remove_all(g_dir);
  return 0;
}
