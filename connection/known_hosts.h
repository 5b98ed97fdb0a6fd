// The known-hosts file of the client: the host key each server (machine
// and port) presented first, pinned by the SHA-256 of its key text, and
// whether that server signs the login's transcript.
//
// One line per machine and port, fields separated by spaces or tabs:
//
//   MACHINE PORT sha256:HEX MARK
//
// MACHINE is the name or address the client connects to (1 to 127 bytes,
// no control characters; compared without case; an IPv6 address as it is
// written, without brackets), PORT 1 to 65535, HEX the 64 hexadecimal
// digits of the digest, MARK "signs-transcript" or "challenge-only". Lines
// starting with '#' and empty lines are comments. Any other line is
// refused with a logged warning naming the line; the good lines count.
// When the file is rewritten every line is kept as it was, refused lines
// too, so nothing an administrator wrote is lost.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

constexpr size_t kRVKnownHostPinBytes = 32;      // SHA-256
constexpr size_t kRVKnownHostMachineMax = 127;   // bytes of a machine name
constexpr size_t kRVKnownHostsLineMax = 1023;    // bytes of a line, without its line break
constexpr size_t kRVKnownHostsFileMax = 1 << 20; // bytes of the whole file

// One pinned server.
struct RVKnownHost {
  std::string machine;                        // machine name or address as written
  int port;                                   // TCP port
  unsigned char pin[kRVKnownHostPinBytes];    // SHA-256 of the host key text
  int signs_transcript;                       // 1: the host has signed the transcript
};

// The file as read.
struct RVKnownHosts {
  std::vector<std::string> lines;  // every line, without its line break
  std::vector<RVKnownHost> hosts;  // the good lines' hosts, in file order (the first of a machine and port)
  std::vector<size_t> host_line;   // index in `lines` of each host's line
};

// What RVKnownHostsCheck found.
enum : int {
  RV_HOST_PINNED = 0,    // the machine and port are pinned to this key
  RV_HOST_UNKNOWN = 1,   // no line for the machine and port
  RV_HOST_MISMATCH = 2,  // pinned to another key
};

// The known-hosts file: "<RV_HOME>/TQUpdate/Config/tqfs-known-hosts.txt".
std::string RVKnownHostsPath();

// The SHA-256 of a key text (its characters, no terminator), through the
// crypto library record. 0, or -1.
int RVKnownHostPin(const char* key_text, unsigned char pin[kRVKnownHostPinBytes]);

// The file line of `host` (no line break).
std::string RVKnownHostLine(const RVKnownHost& host);

// Reads a file's text; each refused line is reported with RVReportWarning
// "Known hosts <name> line <n> refused: <reason>"; a second line for a
// machine and port is refused likewise (the first counts).
void RVKnownHostsParse(const std::string& text, const char* name, RVKnownHosts* out);

// Reads the file `path` (never through a symbolic link). A missing file is
// 0 with no hosts. -1 (reported) when it cannot be read or exceeds
// kRVKnownHostsFileMax.
int RVKnownHostsRead(const char* path, RVKnownHosts* out);

// The host of `machine` (without case) and `port`, or null.
const RVKnownHost* RVKnownHostsFind(const RVKnownHosts& hosts, const char* machine, int port);

// Looks up `machine` and `port` in the file `path` and compares the pin:
// RV_HOST_PINNED (*signs_transcript set from the line), RV_HOST_UNKNOWN or
// RV_HOST_MISMATCH; -1 when the file cannot be read (the caller then trusts
// nothing new).
int RVKnownHostsCheck(const char* path, const char* machine, int port, const unsigned char pin[kRVKnownHostPinBytes],
                      int* signs_transcript);

// Trust on first use: adds the line of `host` to the file `path`, rewritten
// in one step (mode 0644, writable by its owner only). A line for the
// machine and port already there stays as it is: -1 then (the caller
// checks again), as for a file that cannot be read or written (reported).
int RVKnownHostsAdd(const char* path, const RVKnownHost& host);

// Marks the host of `machine` and `port` pinned to `pin` as one that signs
// the transcript (its line rewritten, the file in one step). 0 when the
// mark is set (or was), -1 when no such line or on failure (reported).
int RVKnownHostsMarkSigns(const char* path, const char* machine, int port,
                          const unsigned char pin[kRVKnownHostPinBytes]);
