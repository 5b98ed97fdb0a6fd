// The test peer: the server end as a child role, the raw role, and the
// client's side of their small protocol.
#include "tests/connection/wire_peer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "connection/connect.h"
#include "connection/ext.h"
#include "connection/ext_channel.h"
#include "connection/ext_reliable.h"
#include "crypto/crypto_runtime.h"
#include "platform/system.h"
#include "runtime/report.h"
#include "tests/support/child.h"

namespace {

void Quiet(const char*) {}

// Writes `port` to `dir`/`name` in one rename, so a reader never sees half of it.
void WritePort(const std::string& dir, const char* name, int port) {
  std::string tmp = dir + "/" + name + ".tmp";
  {
    std::ofstream f(tmp);
    f << port << "\n";
  }
  std::rename(tmp.c_str(), (dir + "/" + name).c_str());
}

// Sends one message carrying `body`; flushed when `flush`.
void SendBody(RVExt* e, int type, int id, const unsigned char* body, size_t len, bool flush) {
  if (RVExtMsgBegin(e, type, id) != 0) return;
  RVExtPutBytes(e, body, len);
  RVExtRestoreContext(e);
  if (flush) RVExtFlush(e);
}

// The next message the caller sees (internal ones skipped); null at the end.
RVMsg* NextMsg(RVExt* e) {
  for (;;) {
    RVMsg* m = RVExtGetMsg(e);
    if (!m || m->type != RVMSG_NOOP) return m;
    RVMsgFree(m);
  }
}

// Counts a sent message towards a forced rekey.
void CountForRekey(RVExt* e, const WireHello& h, long* sent) {
  if (h.rekey_after > 0 && ++*sent % h.rekey_after == 0) e->since_rekey = 10000;
}

// Takes what the client sent meanwhile (acknowledgements, requests to
// resynchronise), so that a long stream answers them as it goes.
void TakeWaiting(RVExt* s) {
  while (RVExtSelect(&s, 1, 0, 0) > 0) {
    RVMsg* m = RVExtGetMsg(s);
    if (!m) return;
    RVMsgFree(m);
  }
}

// Serves one client by the hello's mode until it ends.
void Serve(RVExt* s) {
  RVMsg* m = NextMsg(s);
  if (!m || m->type != WIRE_HELLO) {
    RVMsgFree(m);
    return;
  }
  WireHello h;
  h.mode = RVMsgGetLong(m);
  h.count = RVMsgGetLong(m);
  h.size = RVMsgGetLong(m);
  h.cipher = RVMsgGetLong(m);
  h.rekey_after = RVMsgGetLong(m);
  int hello_id = m->id;
  RVMsgFree(m);
  if (h.size < 0 || h.size > (1 << 20) || WireInstallCipher(s, h.cipher) != 0) return;
  SendBody(s, WIRE_READY, hello_id, nullptr, 0, true);
  std::vector<unsigned char> block(static_cast<size_t>(h.size));
  bool fixed = (h.mode & WIRE_FIXED_BLOCKS) != 0;
  if (fixed) WirePattern(0, h.size, block.data());
  // The bytes of block `index`: made afresh, or block 0's with the index.
  auto make = [&](int index) {
    if (!fixed) WirePattern(index, h.size, block.data());
    else if (h.size >= 4) RVPutBE32(block.data(), static_cast<uint32_t>(index));
  };
  long sent = 0;
  int mode = h.mode & 0xFF;
  if (mode == WIRE_STREAM) {
    for (int i = 0; i < h.count && !(s->flags & RVEXT_BROKEN); ++i) {
      make(i);
      SendBody(s, WIRE_BLOCK, 0, block.data(), block.size(), false);
      CountForRekey(s, h, &sent);
      if (i % 8 == 7) TakeWaiting(s);
    }
    SendBody(s, WIRE_STREAM_END, 0, nullptr, 0, true);
  }
  while ((m = NextMsg(s)) != nullptr) {
    int type = m->type;
    if (type == WIRE_ECHO_REQ) {
      SendBody(s, WIRE_ECHO_REPLY, m->id, m->body.data(), m->body.size(), true);
      CountForRekey(s, h, &sent);
    } else if (type == WIRE_REQUEST_BLOCK) {
      int index = RVMsgGetLong(m);
      if (h.mode & WIRE_SERVE_REQUESTS) {
        const char name[] = "TQ_WIRE_PEER_SETTING";
        unsigned char ask[2 + sizeof name - 1];
        RVPutBE16(ask, sizeof name - 1);
        std::memcpy(ask + 2, name, sizeof name - 1);
        SendBody(s, RVMSG_GET_SETTING, 0, ask, sizeof ask, false);
        const unsigned char value[2] = {0, 1};
        SendBody(s, RVMSG_PING, 0, value, 2, false);
      }
      make(index);
      SendBody(s, WIRE_REPLY_BLOCK, m->id, block.data(), block.size(), true);
      CountForRekey(s, h, &sent);
    }
    RVMsgFree(m);
    if (type == WIRE_END) break;
  }
}

}  // namespace

void WirePattern(int index, int size, unsigned char* out) {
  uint32_t x = static_cast<uint32_t>(index) * 2654435761u + 1;
  unsigned char head[4];
  RVPutBE32(head, static_cast<uint32_t>(index));
  for (int k = 0; k < size && k < 4; ++k) out[k] = head[k];
  for (int k = 4; k < size; ++k) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[k] = static_cast<unsigned char>(x);
  }
}

uint64_t WireDigest(uint64_t digest, const unsigned char* data, size_t len) {
  for (size_t i = 0; i < len; ++i) digest = (digest ^ data[i]) * 1099511628211ull;
  return digest;
}

int WireInstallCipher(RVExt* ext, int cipher) {
  if (cipher == WIRE_PLAIN) return 0;
  if (RVCryptoInitLibBare() != 0) return -1;
  unsigned char key[16], iv[16], saved[16];
  for (int i = 0; i < 16; ++i) {
    key[i] = static_cast<unsigned char>(0x30 + i);
    iv[i] = static_cast<unsigned char>(0xC0 + i);
    saved[i] = static_cast<unsigned char>(0x70 + i);
  }
  int algorithm = cipher == WIRE_AES ? RV_CIPHER_AES : RV_CIPHER_BLOWFISH;
  int iv_len = cipher == WIRE_AES ? 16 : 8;
  return RVChannelInstall(ext, algorithm, 1, key, 16, iv, iv_len, saved, 16);
}

int WireStartChild(const char* role, const std::vector<std::string>& args, const std::string& dir,
                   const char* port_file, pid_t* pid) {
  *pid = TqSpawnChild(role, args);
  std::string path = dir + "/" + port_file;
  for (int i = 0; i < 1000; ++i) {
    std::ifstream f(path);
    int port = 0;
    if (f >> port && port > 0) return port;
    if (::waitpid(*pid, nullptr, WNOHANG) == *pid) return 0;
    ::usleep(10000);
  }
  return 0;
}

RVExt* WireConnect(int port, uint32_t options, const WireHello& hello) {
  PlatSocket cs = RVConnectTcp("127.0.0.1", port);
  if (cs == PLAT_INVALID_SOCKET) return nullptr;
  RVExt* e = RVExtFromSocket(cs, 0);
  if (options) {
    // The peer's answer comes under the old state: take it before a cipher is on.
    if (RVExtProposeOptions(e, options) != 0) return e;
    RVMsgFree(RVExtGetMsg(e));
  }
  if (RVExtMsgBegin(e, WIRE_HELLO, 0) != 0) return e;
  RVExtPutLong(e, hello.mode);
  RVExtPutLong(e, hello.count);
  RVExtPutLong(e, hello.size);
  RVExtPutLong(e, hello.cipher);
  RVExtPutLong(e, hello.rekey_after);
  int id = RVExtRestoreContext(e);
  RVExtFlush(e);
  if (WireInstallCipher(e, hello.cipher) != 0) return e;
  RVMsg* ready = RVExtGetMsgById(e, id, 10 * RVExtSecondMs());
  RVMsgFree(ready);
  return e;
}

long WirePeerResult(const std::string& dir, const char* name) {
  std::ifstream f(dir + "/peer.result");
  std::string key;
  long value;
  while (f >> key >> value)
    if (key == name) return value;
  return -1;
}

int WireWaitChild(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 100; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  return TqWaitChild(pid);
}

// The server end: wire_peer DIR. Listens on loopback, writes peer.port,
// serves one client, writes peer.result.
TQ_CHILD_ROLE(wire_peer) {
  if (args.empty()) return 2;
  const std::string& dir = args[0];
  ::unsetenv("TQ_TEST_SECOND_MS");  // the peer keeps real time; the client may shorten its own
  static const RVReportHooks hooks = {Quiet, Quiet, Quiet};
  RVSetReportHooks(&hooks);
  int port = 0;
  PlatSocket l = RVExtListen(0, 1, &port);
  if (l == PLAT_INVALID_SOCKET) return 3;
  WritePort(dir, "peer.port", port);
  RVExt* s = RVExtAccept(l, 20000);
  PlatSockClose(l);
  if (!s) return 4;
  Serve(s);
  std::ofstream f(dir + "/peer.result");
  f << "attempts " << RVExtAttrGet(s, 209) << "\nsuccesses " << RVExtAttrGet(s, 210) << "\nreplies "
    << RVExtAttrGet(s, 211) << "\nreceived " << RVExtAttrGet(s, 308) << "\nbroken " << RVExtAttrGet(s, 106) << "\n";
  f.close();
  RVExtFree(s);
  return 0;
}

// The raw peer: wire_raw DIR HEX. Listens on loopback, writes peer.port,
// sends the bytes given in hexadecimal to the client, then records what it
// receives to raw.recv until the client closes or is silent for 2 s.
TQ_CHILD_ROLE(wire_raw) {
  if (args.size() < 2) return 2;
  const std::string& dir = args[0];
  std::vector<unsigned char> bytes;
  for (size_t i = 0; i + 1 < args[1].size(); i += 2)
    bytes.push_back(static_cast<unsigned char>(std::strtol(args[1].substr(i, 2).c_str(), nullptr, 16)));
  int port = 0;
  PlatSocket l = PlatSockListen(PLAT_AF_INET, 0, 1, &port);
  if (l == PLAT_INVALID_SOCKET) return 3;
  WritePort(dir, "peer.port", port);
  PlatSocket c = PlatSockAccept(l, 20000);
  PlatSockClose(l);
  if (c == PLAT_INVALID_SOCKET) return 4;
  for (size_t done = 0; done < bytes.size();) {
    int n = PlatSockSend(c, reinterpret_cast<const char*>(bytes.data() + done), static_cast<int>(bytes.size() - done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  std::ofstream rec(dir + "/raw.recv", std::ios::binary);
  char buf[4096];
  for (;;) {
    int n = PlatSockRecv(c, buf, sizeof buf, 2000);
    if (n <= 0) break;
    rec.write(buf, n);
  }
  rec.close();
  PlatSockClose(c);
  return 0;
}
