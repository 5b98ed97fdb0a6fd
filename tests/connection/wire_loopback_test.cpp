// Both ends over loopback sockets: the test peer as a child process, and
// the corrupting proxy process between the ends. With checks and the resend
// queue a damaged frame is repaired by a resynchronisation and the transfer
// ends byte-identical; where repair cannot work the connection breaks with
// the fault's text and no damaged message is delivered. Whole frames
// dropped, duplicated or swapped carry no sign of it in the framing (there
// are no sequence numbers): they end cleanly, with what arrived intact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "connection/connect.h"
#include "connection/ext.h"
#include "connection/ext_reliable.h"
#include "connection/ext_wait.h"
#include "platform/socket.h"
#include "runtime/env.h"
#include "runtime/report.h"
#include "tests/connection/wire_pair.h"
#include "tests/connection/wire_peer.h"
#include "tests/support/temp_system.h"

namespace {

constexpr uint32_t kRepairing = RVOPT_CHECKS_ON | RVOPT_EXTENDED | RVOPT_QUEUE_ON;

// A damage of the proxy: direction, operation, frame, byte, count.
struct Damage {
  const char* dir;
  const char* op;
  int frame;
  int at;
  int count;
};

// How a transfer ended on the client.
struct Outcome {
  int blocks = 0;            // blocks delivered
  bool intact = true;        // every delivered block matched its index
  bool ended = false;        // the end of the stream arrived
  uint64_t digest = WireDigestStart;  // over the delivered blocks in order
  long broken = 0, error_code = 0, attempts = 0, successes = 0, replies = 0;
  size_t unread_max = 0;     // most messages left unread at once
  size_t queue_max = 0;      // longest resend queue
  long peer_replies = -1, peer_attempts = -1, peer_successes = -1;
  int peer_exit = -1, proxy_exit = -1;  // exit codes (128 + signal when killed)
};

// The peer, and the proxy when a damage is given, in a directory of their own.
class WireProcesses {
 public:
  explicit WireProcesses(const Damage* damage) {
    std::string dir = sys_.root();
    int peer_port = WireStartChild("wire_peer", {dir}, dir, "peer.port", &peer_);
    port_ = peer_port;
    if (damage && peer_port) {
      std::vector<std::string> args = {dir, std::to_string(peer_port)};
      if (damage->op) {
        args.insert(args.end(), {damage->dir, damage->op, std::to_string(damage->frame), std::to_string(damage->at),
                                 std::to_string(damage->count)});
      }
      port_ = WireStartChild("wire_proxy", args, dir, "proxy.port", &proxy_);
    }
  }
  // Ends both children (killed when they linger) and reads the peer's counters into `o`.
  void Finish(Outcome* o) {
    if (proxy_) o->proxy_exit = WireWaitChild(proxy_, 3);
    o->peer_exit = WireWaitChild(peer_, 3);
    proxy_ = peer_ = 0;
    o->peer_replies = WirePeerResult(sys_.root(), "replies");
    o->peer_attempts = WirePeerResult(sys_.root(), "attempts");
    o->peer_successes = WirePeerResult(sys_.root(), "successes");
  }
  ~WireProcesses() {
    if (proxy_) WireWaitChild(proxy_, 0);
    if (peer_) WireWaitChild(peer_, 0);
  }
  int port() const { return port_; }

 private:
  TempSystem sys_;
  pid_t peer_ = 0, proxy_ = 0;
  int port_ = 0;
};

// Checks one delivered block against its index and adds it to the outcome.
void Take(Outcome* o, const RVMsg* m) {
  std::vector<unsigned char> want(m->body.size());
  int index = m->body.size() >= 4 ? static_cast<int>(RVGetBE32(m->body.data())) : -1;
  WirePattern(index, static_cast<int>(want.size()), want.data());
  if (index < 0 || want != m->body) o->intact = false;
  o->digest = WireDigest(o->digest, m->body.data(), m->body.size());
  ++o->blocks;
}

void Counters(Outcome* o, RVExt* e) {
  o->broken = RVExtAttrGet(e, 106);
  o->error_code = RVExtAttrGet(e, 312);
  o->attempts = RVExtAttrGet(e, 209);
  o->successes = RVExtAttrGet(e, 210);
  o->replies = RVExtAttrGet(e, 211);
}

// The digest of blocks 0 .. count - 1 of `size` bytes.
uint64_t Expected(int count, int size) {
  uint64_t d = WireDigestStart;
  std::vector<unsigned char> b(static_cast<size_t>(size));
  for (int i = 0; i < count; ++i) {
    WirePattern(i, size, b.data());
    d = WireDigest(d, b.data(), b.size());
  }
  return d;
}

// Streams `count` blocks of `size` bytes from the peer to the client.
Outcome Stream(const Damage* damage, uint32_t options, int count, int size, int cipher = WIRE_PLAIN,
               int rekey_after = 0) {
  Outcome o;
  WireProcesses procs(damage);
  EXPECT_NE(procs.port(), 0);
  if (!procs.port()) return o;
  RVExt* e = WireConnect(procs.port(), options, WireHello{WIRE_STREAM, count, size, cipher, rekey_after});
  if (!e) {
    ADD_FAILURE() << "no connection";
    return o;
  }
  while (RVMsg* m = RVExtGetMsg(e)) {
    o.unread_max = std::max(o.unread_max, e->received.size());
    o.queue_max = std::max(o.queue_max, e->queue.size());
    int type = m->type;
    if (type == WIRE_BLOCK) Take(&o, m);
    RVMsgFree(m);
    if (type == WIRE_STREAM_END) {
      o.ended = true;
      RVExtSendSimple(e, WIRE_END, 0, nullptr, 0);
      RVExtFlush(e);
      break;
    }
  }
  Counters(&o, e);
  RVExtFree(e);
  procs.Finish(&o);
  return o;
}

class WireLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    WireCaptureReports();
    setenv("TQ_TEST_SECOND_MS", "20", 1);  // the client's 30 s waits last 0.6 s
  }
  void TearDown() override {
    RVSetReportHooks(nullptr);
    unsetenv("TQ_TEST_SECOND_MS");
  }
};

constexpr int kCount = 2000;  // blocks of a stream
constexpr int kSize = 960;    // bytes of a block: one frame each, a flush before each

// The sender keeps its last 500 messages for resending: a stream is
// repaired when the damage lies among them when the request to
// resynchronise arrives, so these damages lie in the last 400 frames.
TEST_F(WireLoopback, DamagedFramesAreRepairedWithChecksAndQueue) {
  const struct {
    const char* name;
    Damage damage;
    int client_resyncs;  // resynchronisations the client starts (and the peer answers)
  } cases[] = {
      {"clean", {"s2c", nullptr, 0, 0, 0}, 0},
      {"body byte flipped", {"s2c", "flip", 1600, 200, 1}, 1},
      {"header type flipped", {"s2c", "flip", 1650, 1, 1}, 1},
      {"header length flipped", {"s2c", "flip", 1700, 2, 1}, 1},
      {"checksum byte flipped", {"s2c", "flip", 1750, 9, 1}, 1},
      {"bytes dropped", {"s2c", "drop", 1800, 100, 3}, 1},
      {"header bytes dropped", {"s2c", "drop", 1820, 0, 4}, 1},
      {"bytes inserted", {"s2c", "insert", 1850, 40, 5}, 1},
      {"bytes duplicated", {"s2c", "dup", 1900, 20, 7}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WireCaptureReports();
    Outcome o = Stream(&c.damage, kRepairing, kCount, kSize);
    EXPECT_TRUE(o.ended);
    EXPECT_EQ(o.blocks, kCount);
    EXPECT_TRUE(o.intact);
    EXPECT_EQ(o.digest, Expected(kCount, kSize));
    EXPECT_EQ(o.broken, 0);
    EXPECT_EQ(o.attempts, c.client_resyncs);
    EXPECT_EQ(o.successes, c.client_resyncs);
    EXPECT_EQ(o.peer_replies, c.client_resyncs);
    EXPECT_LE(o.queue_max, 500u);
    EXPECT_TRUE(WireReported().errors.empty()) << WireReported().errors[0];
    EXPECT_EQ(o.peer_exit, 0);
    EXPECT_EQ(o.proxy_exit, 0);
  }
}

// Replies larger than a frame travel as a first frame and continuations
// under the reply's id, and a reply sent again keeps its id: a damaged
// frame in the middle of one is repaired, the reply joined again from its
// first frame (what was joined of it before is dropped).
TEST_F(WireLoopback, DamagedFramesOfFragmentedRepliesAreRepaired) {
  constexpr int kReplies = 40, kReplySize = 3000;  // three frames a reply, one request at a time
  for (int frame : {20, 21, 22, 61}) {
    SCOPED_TRACE(frame);
    WireCaptureReports();
    Damage d{"s2c", "flip", frame, 200, 1};
    WireProcesses procs(&d);
    ASSERT_NE(procs.port(), 0);
    RVExt* e = WireConnect(procs.port(), kRepairing, WireHello{WIRE_REQUEST, 0, kReplySize, WIRE_PLAIN, 0});
    ASSERT_TRUE(e);
    std::vector<unsigned char> want(kReplySize);
    for (int i = 0; i < kReplies; ++i) {
      RVExtMsgBegin(e, WIRE_REQUEST_BLOCK, 0);
      RVExtPutLong(e, i);
      int id = RVExtRestoreContext(e);
      RVExtFlush(e);
      RVMsg* m = RVExtGetMsgById(e, id, 10 * RVExtSecondMs());
      ASSERT_TRUE(m) << i << ": " << (WireReported().errors.empty() ? "" : WireReported().errors[0]);
      WirePattern(i, kReplySize, want.data());
      EXPECT_EQ(m->body, want) << i;
      RVMsgFree(m);
    }
    RVExtSendSimple(e, WIRE_END, 0, nullptr, 0);
    RVExtFlush(e);
    Outcome o;
    Counters(&o, e);
    RVExtFree(e);
    procs.Finish(&o);
    EXPECT_EQ(o.broken, 0);
    EXPECT_EQ(o.attempts, 1);
    EXPECT_EQ(o.successes, 1);
    EXPECT_TRUE(WireReported().errors.empty()) << WireReported().errors[0];
  }
}

TEST_F(WireLoopback, DamagedRequestsAreRepairedTowardsThePeer) {
  const Damage cases[] = {{"c2s", "flip", 100, 300, 1}, {"c2s", "drop", 120, 5, 2}, {"c2s", "insert", 150, 12, 3}};
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.op);
    WireProcesses procs(&d);
    ASSERT_NE(procs.port(), 0);
    RVExt* e = WireConnect(procs.port(), kRepairing, WireHello{WIRE_ECHO, 0, 0, WIRE_PLAIN, 0});
    ASSERT_TRUE(e);
    std::vector<unsigned char> body(700);
    for (int i = 0; i < 300; ++i) {
      WirePattern(i, 700, body.data());
      RVExtMsgBegin(e, WIRE_ECHO_REQ, 0);
      RVExtPutBytes(e, body.data(), body.size());
      int id = RVExtRestoreContext(e);
      RVExtFlush(e);
      RVMsg* m = RVExtGetMsgById(e, id, 10 * RVExtSecondMs());
      ASSERT_TRUE(m) << i;
      EXPECT_EQ(m->body, body) << i;
      RVMsgFree(m);
    }
    RVExtSendSimple(e, WIRE_END, 0, nullptr, 0);
    RVExtFlush(e);
    Outcome o;
    Counters(&o, e);
    RVExtFree(e);
    procs.Finish(&o);
    EXPECT_EQ(o.broken, 0);
    EXPECT_EQ(o.peer_attempts, 1);
    EXPECT_EQ(o.peer_successes, 1);
    EXPECT_EQ(o.replies, 1);
  }
}

TEST_F(WireLoopback, UnrepairableDamageBreaksWithItsText) {
  const struct {
    const char* name;
    uint32_t options;
    Damage damage;
    const char* text;
  } cases[] = {
      {"checks without queue", RVOPT_CHECKS_ON | RVOPT_EXTENDED, {"s2c", "flip", 500, 200, 1},
       "Unrecoverable Data Checksum Error 1"},
      {"classic checks without queue", RVOPT_CHECKS_ON, {"s2c", "flip", 500, 200, 1},
       "Unrecoverable Data Checksum Error 2"},
      {"plain length over 1,024", 0, {"s2c", "flip", 500, 2, 1}, "Unrecoverable Header Checksum Error - 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WireCaptureReports();
    Outcome o = Stream(&c.damage, c.options, kCount, kSize);
    EXPECT_FALSE(o.ended);
    EXPECT_EQ(o.broken, 1);
    EXPECT_TRUE(o.intact);
    EXPECT_LE(o.blocks, 500);
    EXPECT_EQ(WireReported().errors, std::vector<std::string>{c.text});
  }
}

TEST_F(WireLoopback, WholeFramesDroppedDuplicatedOrSwappedPassUnseen) {
  const struct {
    const char* name;
    Damage damage;
    int blocks;
  } cases[] = {
      {"frame dropped", {"s2c", "dropframe", 500, 0, 0}, kCount - 1},
      {"frame duplicated", {"s2c", "dupframe", 500, 0, 0}, kCount + 1},
      {"frames swapped", {"s2c", "swap", 500, 0, 0}, kCount},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = Stream(&c.damage, kRepairing, kCount, kSize);
    EXPECT_TRUE(o.ended);
    EXPECT_EQ(o.broken, 0);
    EXPECT_TRUE(o.intact);
    EXPECT_EQ(o.blocks, c.blocks);
    EXPECT_NE(o.digest, Expected(kCount, kSize));
    EXPECT_LE(o.unread_max, 2u);
    EXPECT_LE(o.queue_max, 500u);
    EXPECT_EQ(o.peer_exit, 0);
  }
}

TEST_F(WireLoopback, CutStallOrResetBreaksTheClient) {
  const struct {
    const char* name;
    Damage damage;
    bool reset;
  } cases[] = {
      {"cut", {"s2c", "cut", 500, 0, 0}, false},
      {"stall", {"s2c", "stall", 500, 0, 0}, false},
      {"reset", {"s2c", "reset", 500, 0, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = Stream(&c.damage, kRepairing, kCount, kSize);
    EXPECT_FALSE(o.ended);
    EXPECT_EQ(o.broken, 1);
    EXPECT_TRUE(o.intact);
    EXPECT_LE(o.blocks, 500);
    if (c.reset) {
      EXPECT_NE(o.error_code, 0);
    } else {
      EXPECT_EQ(o.error_code, 0);
    }
  }
}

TEST_F(WireLoopback, EncryptedStreamsRekeyAlongTheWay) {
  const struct {
    const char* name;
    int cipher;
  } cases[] = {{"AES-128-CBC", WIRE_AES}, {"Blowfish-CBC", WIRE_BLOWFISH}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Damage through_proxy = {"s2c", "flip", 1800, 300, 1};
    Outcome o = Stream(&through_proxy, kRepairing, kCount, kSize, c.cipher, 300);
    EXPECT_TRUE(o.ended);
    EXPECT_EQ(o.digest, Expected(kCount, kSize));
    EXPECT_EQ(o.broken, 0);
    EXPECT_EQ(o.successes, 1);
    EXPECT_TRUE(WireReported().errors.empty()) << WireReported().errors[0];
  }
}

TEST_F(WireLoopback, ReplyWaitServesTheRealServerEnd) {
  RVSetEnv("TQ_WIRE_PEER_SETTING", "from the client");
  WireProcesses procs(nullptr);
  ASSERT_NE(procs.port(), 0);
  RVExt* e = WireConnect(procs.port(), kRepairing, WireHello{WIRE_REQUEST | WIRE_SERVE_REQUESTS, 0, 3000, 0, 0});
  ASSERT_TRUE(e);
  std::vector<unsigned char> want(3000);
  for (int i = 0; i < 50; ++i) {
    RVExtMsgBegin(e, WIRE_REQUEST_BLOCK, 0);
    RVExtPutLong(e, i);
    int id = RVExtRestoreContext(e);
    RVExtFlush(e);
    RVMsg* m = getmsgbyid(e, id);
    ASSERT_TRUE(m) << i;
    EXPECT_EQ(m->type, WIRE_REPLY_BLOCK);
    WirePattern(i, 3000, want.data());
    EXPECT_EQ(m->body, want);
    RVMsgFree(m);
  }
  EXPECT_EQ(RVExtAttrGet(e, 106), 0);
  RVExtSendSimple(e, WIRE_END, 0, nullptr, 0);
  RVExtFlush(e);
  RVExtFree(e);
  Outcome o;
  procs.Finish(&o);
  EXPECT_EQ(o.peer_replies, 0);
  EXPECT_EQ(o.peer_exit, 0);
}

}  // namespace

namespace {

// Runs the raw peer sending `hex`; the client reads until it gets nothing
// more; returns what the peer recorded, and the client's counters in `o`.
std::string RawExchange(const std::string& hex, Outcome* o) {
  TempSystem sys;
  pid_t pid = 0;
  int port = WireStartChild("wire_raw", {sys.root(), hex}, sys.root(), "peer.port", &pid);
  EXPECT_NE(port, 0);
  PlatSocket cs = port ? RVConnectTcp("127.0.0.1", port) : PLAT_INVALID_SOCKET;
  if (cs != PLAT_INVALID_SOCKET) {
    RVExt* e = RVExtFromSocket(cs, 0);
    e->flags &= ~RVEXT_SEND_CLOSE;
    while (RVMsg* m = RVExtGetMsg(e)) RVMsgFree(m);
    Counters(o, e);
    RVExtFree(e);
  }
  WireWaitChild(pid, 5);
  return sys.ReadFile("raw.recv");
}

TEST_F(WireLoopback, RawPeerBytes) {
  // A request to resynchronise for an id never sent: the marker for 7F FF,
  // 8000 with 7F FF, nothing to resend; then the peer goes away.
  Outcome o;
  std::string got = RawExchange("25e50002000000097fff", &o);
  std::string marker = std::string("\x25\xe6\x00\x0f", 4);
  size_t at = got.find("__tq_sync__\x7f\xff");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(got.compare(0, 4, marker), 0);
  std::string status = std::string("\x1f\x40\x00\x02", 4);
  size_t st = got.find(status, at);
  ASSERT_NE(st, std::string::npos);
  EXPECT_EQ(got.substr(st + 8, 2), std::string("\x7f\xff", 2));
  EXPECT_EQ(o.replies, 1);

  // Silent in the middle of a frame: broken after the wait, error code 0.
  Outcome silent;
  RawExchange("0001000a00000001aabb", &silent);
  EXPECT_EQ(silent.broken, 1);
  EXPECT_EQ(silent.error_code, 0);
}

}  // namespace
