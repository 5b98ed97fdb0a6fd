// The corrupting proxy: a child role between a client and the peer that
// relays both directions, records what it forwards, and damages one
// direction at one frame. It finds frames with its own header parser: plain
// headers until a 2027 turns checks on in that direction (checked headers
// from the next frame), plain again when one turns them off.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "connection/connect.h"
#include "connection/wire_frame.h"
#include "platform/socket.h"
#include "tests/support/child.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One fault, applied to one frame of one direction.
struct Fault {
  int dir = -1;        // 0 client to peer, 1 peer to client; -1 none
  std::string op;      // flip, drop, insert, dup, swap, dropframe, dupframe, cut, stall, reset
  long frame = 0;      // index of the frame, counted from 0 in that direction
  long at = 0;         // byte of the frame the byte operations start at
  long count = 1;      // bytes dropped, inserted or duplicated
};

// One direction of the relay.
struct Way {
  int from, to;        // sockets
  Bytes in;            // received, not yet a whole frame
  Bytes out;           // to forward
  bool checked = false;  // the sender's header form
  long frames = 0;     // frames seen
  Bytes held;          // a frame held back for a swap
  bool stalled = false;
  bool eof = false;
  FILE* record;        // what is forwarded
};

// Size of the frame at the start of `b` in the way's header form, or 0 when
// not all of it is there.
size_t FrameSize(const Way& w, const Bytes& b) {
  size_t h = w.checked ? 10 : 8;
  if (b.size() < h) return 0;
  size_t len = (static_cast<size_t>(b[2]) << 8) | b[3];
  if (len > 1024) len = 1024;  // a damaged plain header: the rest of the stream is garbage anyway
  return b.size() >= h + len ? h + len : 0;
}

// Follows a 2027 in the way's own header form: checks on or off from the next frame.
void FollowOptions(Way& w, const Bytes& f) {
  size_t h = w.checked ? 10 : 8;
  if (((f[0] << 8 | f[1]) & 0x7FFF) != 2027 || f.size() < h + 4) return;
  uint32_t bits = (static_cast<uint32_t>(f[h]) << 24) | (f[h + 1] << 16) | (f[h + 2] << 8) | f[h + 3];
  if (bits & 0x1) w.checked = true;
  if (bits & 0x2) w.checked = false;
}

// With --faults the relay cannot always read the 2027 that turns checked
// headers on (a channel cipher hides its body): a plain way whose next bytes
// form a checked header with a matching body checksum is taken to be
// checked from there on. False while the bytes do not tell yet.
bool g_detect_checked = false;

// Looks for the checked form at the start of w.in; returns false when more
// bytes are needed to decide.
bool DetectChecked(Way& w) {
  if (!g_detect_checked || w.checked) return true;
  if (w.in.size() < static_cast<size_t>(RV_WIRE_HDR_CHECKED)) return true;
  for (int extended : {1, 0}) {
    RVFrameHeader h;
    if (RVFrameDecodeHeader(w.in.data(), w.in.size(), 1, extended, &h) != RV_FRAME_COMPLETE) continue;
    if (w.in.size() < RV_WIRE_HDR_CHECKED + static_cast<size_t>(h.length)) return false;
    if (RVFrameCheckBody(&h, w.in.data() + RV_WIRE_HDR_CHECKED, extended) == RV_FRAME_COMPLETE) {
      w.checked = true;
      return true;
    }
  }
  return true;
}

// Ends the relay at once; an abortive close sends a reset.
[[noreturn]] void End(int a, int b, bool reset) {
  if (reset) {
    linger l = {1, 0};
    ::setsockopt(a, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::setsockopt(b, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  } else {
    ::shutdown(a, SHUT_RDWR);
    ::shutdown(b, SHUT_RDWR);
  }
  ::close(a);
  ::close(b);
  std::fflush(nullptr);
  ::_exit(0);
}

// Moves the whole frames of w.in to w.out, applying the faults to their
// frames; each applied fault is written to `applied`.
void Parse(Way& w, int index, const std::vector<Fault>& faults, FILE* applied) {
  for (;;) {
    if (!DetectChecked(w)) return;
    size_t n = FrameSize(w, w.in);
    if (n == 0) return;
    Bytes f(w.in.begin(), w.in.begin() + static_cast<long>(n));
    w.in.erase(w.in.begin(), w.in.begin() + static_cast<long>(n));
    long k = w.frames++;
    FollowOptions(w, f);
    if (w.stalled) continue;
    Bytes emit = f;
    const Fault* hit = nullptr;
    for (const Fault& x : faults)
      if (x.dir == index && k == x.frame) hit = &x;
    if (hit) {
      const Fault& fault = *hit;
      if (applied) {
        std::fprintf(applied, "%s %ld %s\n", index == 0 ? "c2s" : "s2c", k, fault.op.c_str());
        std::fflush(applied);
      }
      size_t at = static_cast<size_t>(fault.at) < f.size() ? static_cast<size_t>(fault.at) : f.size() - 1;
      size_t cnt = static_cast<size_t>(fault.count);
      const std::string& op = fault.op;
      if (op == "flip") emit[at] ^= 0x40;
      else if (op == "drop") emit.erase(emit.begin() + static_cast<long>(at), emit.begin() + static_cast<long>(std::min(emit.size(), at + cnt)));
      else if (op == "insert") emit.insert(emit.begin() + static_cast<long>(at), cnt, 0x55);
      else if (op == "dup") {
        Bytes part(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(std::min(f.size(), at + cnt)));
        emit.insert(emit.begin() + static_cast<long>(at), part.begin(), part.end());
      } else if (op == "dropframe") emit.clear();
      else if (op == "dupframe") emit.insert(emit.end(), f.begin(), f.end());
      else if (op == "swap") {
        w.held = f;
        continue;
      } else if (op == "cut" || op == "reset") {
        std::fwrite(w.out.data(), 1, w.out.size(), w.record);
        End(w.from, w.to, op == "reset");
      } else if (op == "stall") {
        w.stalled = true;
        continue;
      }
    }
    w.out.insert(w.out.end(), emit.begin(), emit.end());
    if (!w.held.empty() && !hit) {
      w.out.insert(w.out.end(), w.held.begin(), w.held.end());
      w.held.clear();
    }
  }
}

}  // namespace

// wire_proxy DIR PORT [DIR OP FRAME [AT [COUNT]]]: listens on loopback,
// writes proxy.port, relays one client to PORT, records c2s.bin and s2c.bin.
// DIR is c2s or s2c.
// wire_proxy DIR PORT --faults (DIR OP FRAME AT COUNT)...: several faults,
// each applied fault written as a line "DIR FRAME OP" to faults.txt, and
// at the end "frames c2s N s2c M".
TQ_CHILD_ROLE(wire_proxy) {
  if (args.size() < 2) return 2;
  const std::string& dir = args[0];
  std::vector<Fault> faults;
  if (args.size() >= 3 && args[2] == "--faults") {
    g_detect_checked = true;
    for (size_t i = 3; i + 5 <= args.size(); i += 5) {
      Fault x;
      x.dir = args[i] == "c2s" ? 0 : 1;
      x.op = args[i + 1];
      x.frame = std::atol(args[i + 2].c_str());
      x.at = std::atol(args[i + 3].c_str());
      x.count = std::atol(args[i + 4].c_str());
      faults.push_back(x);
    }
  } else if (args.size() >= 5) {
    Fault fault;
    fault.dir = args[2] == "c2s" ? 0 : 1;
    fault.op = args[3];
    fault.frame = std::atol(args[4].c_str());
    if (args.size() >= 6) fault.at = std::atol(args[5].c_str());
    if (args.size() >= 7) fault.count = std::atol(args[6].c_str());
    faults.push_back(fault);
  }
  FILE* applied = std::fopen((dir + "/faults.txt").c_str(), "w");
  int port = 0;
  PlatSocket l = PlatSockListen(PLAT_AF_INET, 0, 1, &port);
  if (l == PLAT_INVALID_SOCKET) return 3;
  {
    std::ofstream f(dir + "/proxy.port.tmp");
    f << port << "\n";
  }
  std::rename((dir + "/proxy.port.tmp").c_str(), (dir + "/proxy.port").c_str());
  PlatSocket c = PlatSockAccept(l, 20000);
  PlatSockClose(l);
  if (c == PLAT_INVALID_SOCKET) return 4;
  PlatSocket s = RVConnectTcp("127.0.0.1", std::atoi(args[1].c_str()));
  if (s == PLAT_INVALID_SOCKET) return 5;
  PlatSockSetNonBlocking(c, 1);
  PlatSockSetNonBlocking(s, 1);
  Way ways[2];
  ways[0].from = c;
  ways[0].to = s;
  ways[0].record = std::fopen((dir + "/c2s.bin").c_str(), "wb");
  ways[1].from = s;
  ways[1].to = c;
  ways[1].record = std::fopen((dir + "/s2c.bin").c_str(), "wb");
  unsigned char buf[65536];
  for (;;) {
    pollfd p[2] = {{c, 0, 0}, {s, 0, 0}};
    for (int i = 0; i < 2; ++i) {
      Way& w = ways[i];
      pollfd& from = p[i];
      pollfd& to = p[1 - i];
      if (!w.eof && w.out.size() < (1u << 20)) from.events |= POLLIN;
      if (!w.out.empty()) to.events |= POLLOUT;
    }
    if (::poll(p, 2, 20000) <= 0) break;  // silent for 20 s: the test is over
    bool over = false;
    for (int i = 0; i < 2; ++i) {
      Way& w = ways[i];
      if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) && !w.eof) {
        ssize_t n = ::recv(w.from, buf, sizeof buf, 0);
        if (n > 0) {
          w.in.insert(w.in.end(), buf, buf + n);
          Parse(w, i, faults, applied);
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
          w.eof = true;
          if (n < 0) over = true;
        }
      }
      if ((p[1 - i].revents & POLLOUT) && !w.out.empty()) {
        ssize_t n = ::send(w.to, w.out.data(), w.out.size(), MSG_NOSIGNAL);
        if (n > 0) {
          std::fwrite(w.out.data(), 1, static_cast<size_t>(n), w.record);
          w.out.erase(w.out.begin(), w.out.begin() + n);
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
          over = true;
        }
      }
      if (w.eof && w.out.empty() && !w.stalled) ::shutdown(w.to, SHUT_WR);
    }
    if (over || (ways[0].eof && ways[1].eof && ways[0].out.empty() && ways[1].out.empty())) break;
  }
  std::fclose(ways[0].record);
  std::fclose(ways[1].record);
  if (applied) {
    std::fprintf(applied, "frames c2s %ld s2c %ld\n", ways[0].frames, ways[1].frames);
    std::fclose(applied);
  }
  ::close(c);
  ::close(s);
  return 0;
}
