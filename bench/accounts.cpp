// Checking a login against tqfsd's accounts: a known user with the right
// and a wrong password beside an unknown user, at the default scrypt cost.
// The unknown user's check is the baseline the others are compared with:
// an answer that came faster for unknown names would tell them apart. The
// ratios are printed after the benchmark table.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "crypto/crypto_runtime.h"
#include "server/accounts.h"

namespace {

FsdAccounts g_accounts;                  // 100 accounts of the default cost
std::map<std::string, double> g_seconds; // mean seconds per check of each case

// One check of `user` with `password` per iteration.
void Check(benchmark::State& state, const std::string& name, const std::string& user, const std::string& password) {
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(FsdAccountCheck(g_accounts, user, password));
  std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  if (state.iterations() > 0) g_seconds[name] = spent.count() / static_cast<double>(state.iterations());
}

void BM_KnownUserRightPassword(benchmark::State& state) { Check(state, "right", "user50", "password50"); }
void BM_KnownUserWrongPassword(benchmark::State& state) { Check(state, "wrong", "user50", "nope"); }
void BM_UnknownUser(benchmark::State& state) { Check(state, "unknown", "stranger", "password50"); }

BENCHMARK(BM_KnownUserRightPassword)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_KnownUserWrongPassword)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_UnknownUser)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  if (RVCryptoInitLibBare() != 0) return 1;
  for (int i = 0; i < 100; i++) {
    FsdAccount a{};
    a.user = "user" + std::to_string(i);
    // Only the measured account needs the real cost; the others are only searched.
    RVScryptCost cost = i == 50 || i == 0 ? kFsdScryptDefault : RVScryptCost{16, 1, 1};
    if (FsdAccountSetPassword(&a, "password" + std::to_string(i), cost) != 0) return 1;
    g_accounts.accounts.push_back(a);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  double base = g_seconds["unknown"];
  if (base > 0) {
    std::printf("\nper check, relative to an unknown user's (%.1f ms):\n", base * 1e3);
    for (const char* name : {"right", "wrong"})
      if (g_seconds.count(name)) std::printf("  known user, %s password: %.3f\n", name, g_seconds[name] / base);
  }
  return 0;
}
