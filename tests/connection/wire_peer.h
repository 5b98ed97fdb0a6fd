// The test peer: a child process acting as the server end of the wire
// protocol over loopback ("wire_peer" role), and the corrupting proxy that
// sits between the ends ("wire_proxy" role). Both write the port they
// listen on to a file of their directory; the peer writes its counters when
// it ends.
//
// After connecting (and proposing its options), the client sends a hello
// (type 10: long mode, count, size, cipher, rekey_after); the peer installs
// the fixed-key cipher when asked and answers 11 under the hello's id, then:
//   echo      type 7 comes back as type 8 under the reply id, same body;
//   stream    `count` messages of type 20 with `size` bytes of the pattern,
//             then type 21;
//   request   each type 30 (long index) is answered with type 31 of `size`
//             bytes of the pattern, after a 5001 and a ping asking for an
//             answer when the client asked for serving (mode bit 0x100).
// Type 99 from the client ends every mode. The raw role sends given bytes
// and records what it receives.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct RVExt;

enum WirePeerMode : int {
  WIRE_ECHO = 1,
  WIRE_STREAM = 2,
  WIRE_REQUEST = 3,
  WIRE_SERVE_REQUESTS = 0x100,  // request mode: a 5001 and a ping before each reply
  WIRE_FIXED_BLOCKS = 0x200,    // every block block 0's bytes with its own index (cheap to make)
};

enum WirePeerCipher : int { WIRE_PLAIN = 0, WIRE_AES = 1, WIRE_BLOWFISH = 2 };

// Message types between the test client and the peer.
enum : int {
  WIRE_HELLO = 10,
  WIRE_READY = 11,
  WIRE_ECHO_REQ = 7,
  WIRE_ECHO_REPLY = 8,
  WIRE_BLOCK = 20,
  WIRE_STREAM_END = 21,
  WIRE_REQUEST_BLOCK = 30,
  WIRE_REPLY_BLOCK = 31,
  WIRE_END = 99,
};

// What the client asks of the peer.
struct WireHello {
  int mode;         // WirePeerMode, with WIRE_SERVE_REQUESTS possibly
  int count;        // messages of the stream
  int size;         // bytes of each block
  int cipher;       // WirePeerCipher
  int rekey_after;  // the peer rekeys after this many messages sent (0: as usual)
};

// The bytes of block `index` of `size` bytes: the index as a long, then
// bytes derived from it.
void WirePattern(int index, int size, unsigned char* out);

// A 64-bit FNV-1a digest, continued from `digest` (start: WireDigestStart).
constexpr uint64_t WireDigestStart = 1469598103934665603ull;
uint64_t WireDigest(uint64_t digest, const unsigned char* data, size_t len);

// Installs the peer's fixed key on `ext` (the same on both ends). 0 or -1.
int WireInstallCipher(RVExt* ext, int cipher);

// Starts a child of the running program (`self`, or null for this program)
// in `role` with `args`, and waits up to 10 s for the port it writes to
// `dir`/`port_file`. Returns the port, or 0; *pid gets the child.
int WireStartChild(const char* role, const std::vector<std::string>& args, const std::string& dir,
                   const char* port_file, pid_t* pid);

// Connects to the peer (or the proxy) at `port`, proposes `options` (0:
// none), sends the hello and installs the cipher; the open connection after
// the peer's ready, or null.
RVExt* WireConnect(int port, uint32_t options, const WireHello& hello);

// The counters the peer wrote when it ended, by name ("attempts",
// "successes", "replies", "received", "broken"); -1 when missing.
long WirePeerResult(const std::string& dir, const char* name);

// Waits up to `seconds` for a child; kills it when it is still running.
// Returns its exit code (128 + signal when killed).
int WireWaitChild(pid_t pid, int seconds);
