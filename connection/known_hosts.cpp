// Reading, checking and extending the client's known-hosts file.
#include "connection/known_hosts.h"

#include <mutex>

#include "crypto/crypto_runtime.h"
#include "platform/error.h"
#include "platform/file.h"
#include "runtime/env.h"
#include "runtime/hex.h"
#include "runtime/report.h"

namespace {

// Written lower case by RVKnownHostLine; ParseHostLine compares the file's prefix without regard
// to case, so "SHA256:" is also read.
const char kPinPrefix[] = "sha256:";
// The fourth field must equal one of these two marks exactly, with case; only this one sets
// signs_transcript to 1.
const char kMarkSigns[] = "signs-transcript";
const char kMarkChallenge[] = "challenge-only";

// Serialises this process's rewrites of the file, so that two connections
// pinning at once both keep their line.
std::mutex g_rewrite_lock;

// ASCII lower case of one byte.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when two machine names are the same without regard to ASCII case.
bool SameMachine(const std::string& a, const char* b) {
  // A name in b that is longer or shorter than a fails: "Srv" matches "srv" but not "srv2",
  // because b must end exactly where a ends.
  size_t i = 0;
  for (; i < a.size(); i++)
    if (!b[i] || Lower(a[i]) != Lower(b[i])) return false;
  return b[i] == '\0';
}

// Splits at runs of spaces and tabs.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t i = 0;
  // Runs of blanks yield no empty fields: "  a \t b " gives ["a", "b"].
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') i++;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// True for a comment or empty line.
bool IsComment(const std::string& line) {
  // A line of only spaces and tabs counts as a comment, and so does a '#' after leading blanks.
  size_t first = line.find_first_not_of(" \t");
  return first == std::string::npos || line[first] == '#';
}

// Reads one host line; the reason in *why when it is refused.
bool ParseHostLine(const std::string& line, RVKnownHost* host, std::string* why) {
  // The line is measured after the caller has removed a trailing carriage return.
  if (line.size() > kRVKnownHostsLineMax) {
    *why = "longer than 1023 bytes";
    return false;
  }
  std::vector<std::string> f = Fields(line);
  // Exactly four fields are required, so a trailing "# note" after the mark refuses the line.
  if (f.size() != 4) {
    *why = "not MACHINE PORT sha256:HEX MARK";
    return false;
  }
  if (f[0].size() > kRVKnownHostMachineMax) {
    *why = "machine name longer than 127 bytes";
    return false;
  }
  for (unsigned char c : f[0]) {
    if (c < 0x20 || c == 0x7f) {
      *why = "control character in the machine name";
      return false;
    }
  }
  int port = 0;
  // At most five digits keeps port within int before the range test: "08080" gives 8080, while "0"
  // and "65536" are refused.
  bool port_ok = !f[1].empty() && f[1].size() <= 5;
  for (char c : f[1]) {
    port_ok = port_ok && c >= '0' && c <= '9';
    if (port_ok) port = port * 10 + (c - '0');
  }
  if (!port_ok || port < 1 || port > 65535) {
    *why = "port not from 1 to 65535";
    return false;
  }
  const std::string& pin = f[2];
  // Subtracting one drops the terminator, so the field must be 7 characters plus two hex digits
  // for each pin byte.
  size_t prefix = sizeof kPinPrefix - 1;
  bool pin_ok = pin.size() == prefix + 2 * kRVKnownHostPinBytes;
  for (size_t i = 0; pin_ok && i < prefix; i++) pin_ok = Lower(pin[i]) == kPinPrefix[i];
  std::vector<unsigned char> bytes;
  // Pin bytes are copied only once the length, prefix and hex all pass.
  pin_ok = pin_ok && RVHexDecode(pin.data() + prefix, pin.size() - prefix, &bytes) == 0;
  for (size_t i = 0; pin_ok && i < kRVKnownHostPinBytes; i++) host->pin[i] = bytes[i];
  if (!pin_ok) {
    *why = "the key digest is not sha256: and 64 hexadecimal digits";
    return false;
  }
  if (f[3] != kMarkSigns && f[3] != kMarkChallenge) {
    *why = "the mark is neither signs-transcript nor challenge-only";
    return false;
  }
  // The machine, port and mark are set only after every test passes; a refused host is discarded
  // by the caller.
  host->machine = f[0];
  host->port = port;
  host->signs_transcript = f[3] == kMarkSigns ? 1 : 0;
  return true;
}

// The file text of `hosts`' lines.
std::string FileText(const RVKnownHosts& hosts) {
  std::string text;
  // Every line gets a line break, so a last line that lacked one gains it, and a kept '\r' is
  // written back unchanged.
  for (const std::string& line : hosts.lines) text += line + "\n";
  return text;
}

// Replaces the file with `hosts`' lines; 0, or -1 reported.
int WriteHosts(const char* path, const RVKnownHosts& hosts) {
  PlatFileInfo info;
  // If stat fails, for example because the file does not exist yet, the write goes ahead; only an
  // existing link or non-regular file is refused.
  if (PlatFileStat(path, &info) == 0 && (info.is_link || !info.is_regular)) {
    RVReportError("Known hosts %s: a symbolic link or not a regular file", path);
    return -1;
  }
  if (PlatWriteFileAtomic(path, FileText(hosts), 0644) != 0) {
    RVReportError("Known hosts %s: cannot write, Error: %u", path, PlatGetLastError());
    return -1;
  }
  return 0;
}

// True when the pins are equal.
bool SamePin(const unsigned char* a, const unsigned char* b) {
  // The XOR of every byte is ORed together rather than returning at the first difference, so the
  // loop covers all pin bytes for any input.
  unsigned char diff = 0;
  for (size_t i = 0; i < kRVKnownHostPinBytes; i++) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::string RVKnownHostsPath() {
  const char* home = RVGetEnv("RV_HOME");
  // With RV_HOME unset, the path is relative to the current directory.
  return std::string(home ? home : ".") + "/TQUpdate/Config/tqfs-known-hosts.txt";
}

int RVKnownHostPin(const char* key_text, unsigned char pin[kRVKnownHostPinBytes]) {
  RVCryptoLib* lib = RVCryptoGetLib();
  if (!lib || !key_text) return -1;
  std::string text = key_text;
  unsigned char digest[RV_DIGEST_MAX_LEN];
  int len;
  {
    RVCryptoGuard guard;
    // The digest covers the key text's bytes without a terminator, under the crypto guard.
    len = lib->digest_mem(text.data(), static_cast<int>(text.size()), digest, RV_DIGEST_SHA256);
  }
  // Any digest length other than the pin size, including a failure result, gives -1.
  if (len != static_cast<int>(kRVKnownHostPinBytes)) return -1;
  for (size_t i = 0; i < kRVKnownHostPinBytes; i++) pin[i] = digest[i];
  return 0;
}

std::string RVKnownHostLine(const RVKnownHost& host) {
  return host.machine + " " + std::to_string(host.port) + " " + kPinPrefix +
         RVHexEncode(host.pin, kRVKnownHostPinBytes) + " " + (host.signs_transcript ? kMarkSigns : kMarkChallenge);
}

void RVKnownHostsParse(const std::string& text, const char* name, RVKnownHosts* out) {
  *out = RVKnownHosts{};
  size_t pos = 0;
  // "a\n\nb" gives the lines "a", "", "b"; a text ending in '\n' adds no empty last line. lines
  // keeps every line raw, so a rewrite preserves comments and refused lines.
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    out->lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  for (size_t i = 0; i < out->lines.size(); i++) {
    std::string line = out->lines[i];
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (IsComment(line)) continue;
    RVKnownHost host{};
    std::string why;
    // The duplicate test sees only hosts accepted so far, so the first line for a machine (any
    // case) and port wins.
    if (ParseHostLine(line, &host, &why) && RVKnownHostsFind(*out, host.machine.c_str(), host.port))
      why = "the machine and port are pinned on an earlier line";
    if (!why.empty()) {
      RVReportWarning("Known hosts %s line %zu refused: %s", name, i + 1, why.c_str());
      continue;
    }
    out->hosts.push_back(host);
    // host_line[k] is the index in lines of hosts[k], letting RVKnownHostsMarkSigns replace just
    // that line.
    out->host_line.push_back(i);
  }
}

int RVKnownHostsRead(const char* path, RVKnownHosts* out) {
  *out = RVKnownHosts{};
  std::string text;
  if (PlatReadFile(path, &text) != 0) {
    uint32_t e = PlatGetLastError();
    // A missing file or directory yields an empty list and 0.
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return 0;
    RVReportError("Known hosts %s: cannot read, Error: %u", path, e);
    return -1;
  }
  if (text.size() > kRVKnownHostsFileMax) {
    RVReportError("Known hosts %s: larger than 1 MiB", path);
    return -1;
  }
  RVKnownHostsParse(text, path, out);
  return 0;
}

const RVKnownHost* RVKnownHostsFind(const RVKnownHosts& hosts, const char* machine, int port) {
  for (const RVKnownHost& h : hosts.hosts)
    if (h.port == port && SameMachine(h.machine, machine)) return &h;
  return nullptr;
}

// *signs_transcript is written only for RV_HOST_PINNED; -1 means the file could not be read.
int RVKnownHostsCheck(const char* path, const char* machine, int port, const unsigned char pin[kRVKnownHostPinBytes],
                      int* signs_transcript) {
  RVKnownHosts hosts;
  if (RVKnownHostsRead(path, &hosts) != 0) return -1;
  const RVKnownHost* host = RVKnownHostsFind(hosts, machine, port);
  if (!host) return RV_HOST_UNKNOWN;
  if (!SamePin(host->pin, pin)) return RV_HOST_MISMATCH;
  *signs_transcript = host->signs_transcript;
  return RV_HOST_PINNED;
}

int RVKnownHostsAdd(const char* path, const RVKnownHost& host) {
  // The lock spans read, check and write, so two adds in this process cannot lose each other's
  // line; other processes are not covered.
  std::lock_guard<std::mutex> hold(g_rewrite_lock);
  RVKnownHosts hosts;
  if (RVKnownHostsRead(path, &hosts) != 0) return -1;
  // A machine and port already pinned, whatever the pin, gives -1 and no write.
  if (RVKnownHostsFind(hosts, host.machine.c_str(), host.port)) return -1;
  std::string line = RVKnownHostLine(host);
  RVKnownHost check{};
  std::string why;
  // Parsing the built line first keeps an entry out of the file that the next read would refuse;
  // for example, a machine name containing a space makes five fields.
  if (!ParseHostLine(line, &check, &why)) {
    RVReportError("Known hosts %s: cannot add the host: %s", path, why.c_str());
    return -1;
  }
  // A last line without its line break keeps its own line.
  hosts.lines.push_back(line);
  return WriteHosts(path, hosts);
}

int RVKnownHostsMarkSigns(const char* path, const char* machine, int port,
                          const unsigned char pin[kRVKnownHostPinBytes]) {
  std::lock_guard<std::mutex> hold(g_rewrite_lock);
  RVKnownHosts hosts;
  if (RVKnownHostsRead(path, &hosts) != 0) return -1;
  for (size_t i = 0; i < hosts.hosts.size(); i++) {
    RVKnownHost& h = hosts.hosts[i];
    if (h.port != port || !SameMachine(h.machine, machine)) continue;
    // A different pin gives -1 and an already signing host gives 0, both without writing.
    if (!SamePin(h.pin, pin)) return -1;
    if (h.signs_transcript) return 0;
    h.signs_transcript = 1;
    hosts.lines[hosts.host_line[i]] = RVKnownHostLine(h);
    return WriteHosts(path, hosts);
  }
  // Reached when no line pins this machine and port.
  return -1;
}
