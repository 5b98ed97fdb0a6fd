// Load test of tqfsd over loopback (not part of the test suite): a real
// tqfsd serving a file of --size bytes; for each count of --clients, that
// many clients at once each log in securely (method 0x02) and fetch the
// file with raw requests, beside --idle connections that never log in.
// Prints logins per second, aggregate MB/s, median and 99th-percentile login
// and fetch times, the peak memory of the listening process and its
// connection processes together (resident, and proportional, which counts
// shared pages once), processes and descriptors; then how many clients a
// server with a limit of --limit turns away, cleanly, out of --limit + 16.
// Bounded: every client gives up after 120 s.
//
//   bench_fsd_load [--clients 1,16,64,256] [--idle 200] [--size 1048576] [--limit 64]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "connection/ext.h"
#include "crypto/crypto_runtime.h"
#include "tests/server/fsd_script.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// The value of `key` (kB) in the /proc/PID file `file`, or 0.
long StatusKb(pid_t pid, const char* key, const char* file = "status") {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return 0;
}

// Descriptors open in `pid`.
int Descriptors(pid_t pid) {
  FILE* p = ::popen(("ls /proc/" + std::to_string(pid) + "/fd 2>/dev/null | wc -l").c_str(), "r");
  if (!p) return 0;
  int n = 0;
  if (std::fscanf(p, "%d", &n) != 1) n = 0;
  ::pclose(p);
  return n;
}

// Samples the server's resident memory and descriptors, keeping the peaks.
struct Sampler {
  const FsdProcess* server;
  std::atomic<bool> stop{false};
  long peak_kb = 0;      // resident, shared pages counted in every process
  long peak_pss_kb = 0;  // proportional: shared pages divided among their processes
  int peak_fds = 0;
  int peak_children = 0;
  std::thread thread;

  void Start() {
    thread = std::thread([this] {
      while (!stop) {
        std::vector<pid_t> kids = server->Children();
        long kb = StatusKb(server->pid(), "VmRSS:");
        long pss = StatusKb(server->pid(), "Pss:", "smaps_rollup");
        int fds = Descriptors(server->pid());
        for (pid_t k : kids) {
          kb += StatusKb(k, "VmRSS:");
          pss += StatusKb(k, "Pss:", "smaps_rollup");
          fds += Descriptors(k);
        }
        peak_kb = std::max(peak_kb, kb);
        peak_pss_kb = std::max(peak_pss_kb, pss);
        peak_fds = std::max(peak_fds, fds);
        peak_children = std::max(peak_children, static_cast<int>(kids.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  void Stop() {
    stop = true;
    thread.join();
  }
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

std::vector<int> Counts(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) out.push_back(std::atoi(part.c_str()));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string clients = "1,16,64,256";
  int idle = 200, limit = 64;
  size_t size = 1 << 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i], v = argv[i + 1];
    if (a == "--clients") clients = v;
    else if (a == "--idle") idle = std::atoi(v.c_str());
    else if (a == "--size") size = static_cast<size_t>(std::atol(v.c_str()));
    else if (a == "--limit") limit = std::atoi(v.c_str());
  }
  if (RVCryptoInitLibBare() != 0) return 1;
  std::string pattern = std::filesystem::temp_directory_path().string() + "/fsd-load-XXXXXX";
  char* tmpl = pattern.data();
  if (!::mkdtemp(tmpl)) return 1;
  std::string root = std::string(tmpl) + "/root";
  std::system(("mkdir -p " + root + " && head -c " + std::to_string(size) + " /dev/urandom > " + root + "/pkg.bin").c_str());

  // Idle connections are kept for the whole run (LoginGrace at its largest).
  FsdProcess server({"--root", root, "--fail-delay-ms", "0", "--max-clients", "2000", "--max-per-address", "2000",
                     "--login-grace", "120"});
  if (server.port() <= 0) {
    std::fprintf(stderr, "tqfsd did not start\n%s", server.Log().c_str());
    return 1;
  }
  std::vector<std::unique_ptr<ScriptClient>> idlers;
  for (int i = 0; i < idle; ++i) {
    auto c = std::make_unique<ScriptClient>();
    if (c->Connect(server.port())) idlers.push_back(std::move(c));
  }
  std::printf("tqfsd load: %zu-byte file, %zu idle connections that never log in\n", size, idlers.size());
  std::printf("%8s %9s %8s %10s %10s %10s %10s %9s %9s %6s %6s %6s\n", "clients", "logins/s", "MB/s", "login-p50",
              "login-p99", "fetch-p50", "fetch-p99", "rss-MiB", "pss-MiB", "procs", "fds", "failed");
  for (int n : Counts(clients)) {
    Sampler sampler;
    sampler.server = &server;
    sampler.Start();
    std::vector<double> login_ms(static_cast<size_t>(n), 0), fetch_ms(static_cast<size_t>(n), 0);
    std::atomic<int> failed{0};
    std::vector<Clock::time_point> login_end(static_cast<size_t>(n)), fetch_end(static_cast<size_t>(n));
    Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
      threads.emplace_back([&, i] {
        ScriptClient c;
        Clock::time_point t0 = Clock::now();
        if (!c.Connect(server.port()) || !c.Login("alice", "wonderland")) {
          failed++;
          login_end[static_cast<size_t>(i)] = fetch_end[static_cast<size_t>(i)] = Clock::now();
          return;
        }
        Clock::time_point t1 = Clock::now();
        int h = 0;
        std::string data;
        if (c.OpenFile("pkg.bin", &h) != 0 || !c.ReadFile(h, 16, &data) || data.size() != size) failed++;
        Clock::time_point t2 = Clock::now();
        login_ms[static_cast<size_t>(i)] = Ms(t0, t1);
        fetch_ms[static_cast<size_t>(i)] = Ms(t1, t2);
        login_end[static_cast<size_t>(i)] = t1;
        fetch_end[static_cast<size_t>(i)] = t2;
        RVExtSendClose(c.ext());
      });
    }
    for (std::thread& t : threads) t.join();
    sampler.Stop();
    Clock::time_point last_login = *std::max_element(login_end.begin(), login_end.end());
    Clock::time_point last_fetch = *std::max_element(fetch_end.begin(), fetch_end.end());
    double logins_per_s = n / (Ms(start, last_login) / 1000.0);
    // Aggregate: all bytes fetched over the time from the first fetch's start to the last one's end.
    Clock::time_point first_fetch = last_fetch;
    for (int i = 0; i < n; ++i)
      first_fetch = std::min(first_fetch, fetch_end[static_cast<size_t>(i)] -
                                              std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double, std::milli>(fetch_ms[static_cast<size_t>(i)])));
    double mbps = static_cast<double>(size) * (n - failed) / (1 << 20) / (Ms(first_fetch, last_fetch) / 1000.0);
    std::printf("%8d %9.1f %8.1f %10.1f %10.1f %10.1f %10.1f %9.1f %9.1f %6d %6d %6d\n", n, logins_per_s, mbps,
                Percentile(login_ms, 0.5), Percentile(login_ms, 0.99), Percentile(fetch_ms, 0.5),
                Percentile(fetch_ms, 0.99), sampler.peak_kb / 1024.0, sampler.peak_pss_kb / 1024.0,
                sampler.peak_children + 1, sampler.peak_fds, failed.load());
    std::fflush(stdout);
  }
  idlers.clear();

  // Refusals above a limit: limit + 16 clients held at once.
  FsdProcess limited({"--root", root, "--fail-delay-ms", "0", "--max-clients", std::to_string(limit),
                      "--max-per-address", std::to_string(limit + 100)});
  std::vector<std::unique_ptr<ScriptClient>> held;
  for (int i = 0; i < limit; ++i) {
    auto c = std::make_unique<ScriptClient>();
    if (c->Connect(limited.port()) && c->Login("alice", "wonderland")) held.push_back(std::move(c));
  }
  int refused = 0, served = 0;
  for (int i = 0; i < 16; ++i) {
    ScriptClient c;
    if (!c.Connect(limited.port()) || !c.Open()) {
      ++refused;
      continue;
    }
    if (c.NextType() == -1) ++refused;
    else ++served;
  }
  std::printf("limit %d: %zu held, of 16 more %d refused before any message, %d served\n", limit, held.size(), refused,
              served);
  std::system(("rm -rf " + std::string(tmpl)).c_str());
  return 0;
}
