// Fuzzes the reader of the client's known-hosts file: the input is the
// file's text. Every line is kept; every host read is found again by its
// machine (in another case) and port, and its written line reads back as
// the same host.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "connection/known_hosts.h"
#include "runtime/report.h"

namespace {

// Refused lines are reported; the fuzzer does not keep the reports.
void Drop(const char*) {}

// The name in upper case (ASCII).
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const RVReportHooks hooks = {Drop, Drop, Drop};
  RVSetReportHooks(&hooks);
  std::string text(reinterpret_cast<const char*>(data), size);
  RVKnownHosts hosts;
  RVKnownHostsParse(text, "fuzz", &hosts);
  std::string joined;
  for (const std::string& line : hosts.lines) joined += line + "\n";
  if (joined != text && joined != text + "\n") std::abort();
  if (hosts.hosts.size() != hosts.host_line.size()) std::abort();
  for (size_t i = 0; i < hosts.hosts.size(); i++) {
    const RVKnownHost& h = hosts.hosts[i];
    if (h.port < 1 || h.port > 65535 || h.machine.empty() || h.machine.size() > kRVKnownHostMachineMax) std::abort();
    if (RVKnownHostsFind(hosts, Upper(h.machine).c_str(), h.port) != &h) std::abort();
    RVKnownHosts back;
    RVKnownHostsParse(RVKnownHostLine(h), "fuzz", &back);
    if (back.hosts.size() != 1 || back.hosts[0].machine != h.machine || back.hosts[0].port != h.port ||
        std::memcmp(back.hosts[0].pin, h.pin, kRVKnownHostPinBytes) != 0 ||
        back.hosts[0].signs_transcript != h.signs_transcript)
      std::abort();
  }
  return 0;
}
