// The reliability layer's limits over the in-memory transport: storms of
// 9701, resynchronisations in a row, the 4 MiB scan, the 30 s send wait on
// the shortened clock, and fresh cipher states set as attributes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "connection/ext.h"
#include "connection/ext_channel.h"
#include "crypto/crypto_runtime.h"
#include "runtime/report.h"
#include "tests/connection/wire_pair.h"

namespace {

// A frame in the checked (classic checksums) or plain header form as the
// peer's raw bytes.
Bytes Frame(int checked, int type, int id, const Bytes& body) {
  int header = RVFrameHeaderSize(checked);
  Bytes f(static_cast<size_t>(header) + body.size());
  RVFrameEncodeHeader(f.data(), static_cast<size_t>(header), static_cast<uint16_t>(type), id, body.data(),
                      static_cast<uint16_t>(body.size()), checked, 0);
  if (!body.empty()) std::memcpy(f.data() + header, body.data(), body.size());
  return f;
}
Bytes CheckedFrame(int type, int id, const Bytes& body) { return Frame(1, type, id, body); }
Bytes PlainFrame(int type, int id, const Bytes& body) { return Frame(0, type, id, body); }

// A connection reading checked frames, and the raw end of its peer.
class RawPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TQ_TEST_SECOND_MS", "1", 1);
    WireCaptureReports();
    RVTransportEnd a;
    RVTransportMemoryPair(0, &a, &raw_);
    ext_ = RVExtFromTransport(a, 0);
    ext_->flags |= RVEXT_RECV_CHECKED;
  }
  void TearDown() override {
    if (peer_.joinable()) peer_.join();
    RVExtFree(ext_);
    raw_.ops->close(raw_.ctx);
    RVSetReportHooks(nullptr);
    unsetenv("TQ_TEST_SECOND_MS");
  }
  void Put(const Bytes& b) {
    int err = 0;
    ASSERT_EQ(raw_.ops->send(raw_.ctx, b.data(), static_cast<int>(b.size()), 0, &err), static_cast<int>(b.size()));
  }
  // Runs the peer: it starts with `first`, and answers every 9701 (plain
  // frame) with `answer(id asked)`, until the connection's end goes away.
  template <class Answer>
  void Serve(Bytes first, Answer answer) {
    Put(first);
    peer_ = std::thread([this, answer] {
      Bytes seen;
      unsigned char buf[4096];
      for (;;) {
        if (!raw_.ops->wait(raw_.ctx, 5000)) return;
        int err = 0;
        int n = raw_.ops->recv(raw_.ctx, buf, sizeof buf, 0, &err);
        if (n <= 0 && n != RV_TRANSPORT_TIMEOUT) return;
        if (n > 0) seen.insert(seen.end(), buf, buf + n);
        // 9701: 25 E5 00 02, a 4-byte id, the short asked for.
        for (size_t i = 0; i + 10 <= seen.size();) {
          if (seen[i] == 0x25 && seen[i + 1] == 0xE5 && seen[i + 2] == 0 && seen[i + 3] == 2) {
            int asked = static_cast<int16_t>(RVGetBE16(&seen[i + 8]));
            seen.erase(seen.begin(), seen.begin() + static_cast<long>(i + 10));
            Bytes reply = answer(asked);
            if (reply.empty()) return;
            int sent_err = 0;
            if (raw_.ops->send(raw_.ctx, reply.data(), static_cast<int>(reply.size()), 0, &sent_err) < 0) return;
            i = 0;
          } else {
            ++i;
          }
        }
      }
    });
  }
  // The marker a resynchronisation answer starts with, for `id`.
  static Bytes Marker(int id) {
    Bytes body = {0, 11};
    for (char c : std::string("__tq_sync__")) body.push_back(static_cast<unsigned char>(c));
    body.push_back(static_cast<unsigned char>(id >> 8));
    body.push_back(static_cast<unsigned char>(id));
    return CheckedFrame(RVMSG_RESYNC_MARK, 1, body);
  }
  static Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  }
  // A checked frame whose header does not sum to 0.
  static Bytes Damaged() {
    Bytes f = CheckedFrame(50, 9, {1, 2, 3});
    f[5] ^= 0x01;
    return f;
  }
  RVExt* ext_ = nullptr;
  RVTransportEnd raw_{};
  std::thread peer_;
};

TEST_F(RawPeer, StormOfResyncRequestsBreaksAfterFifty) {
  const struct {
    const char* name;
    int before, after;  // 9701s before and after one ordinary message (after < 0: none)
    bool broken;
  } cases[] = {{"fifty", 50, -1, false}, {"fifty-one", 51, -1, true}, {"thirty, sound, thirty", 30, 30, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ext_->flags &= ~RVEXT_RECV_CHECKED;
    Bytes wire;
    auto add = [&](const Bytes& f) { wire.insert(wire.end(), f.begin(), f.end()); };
    for (int i = 0; i < c.before; ++i) add(PlainFrame(RVMSG_RESYNC_REQ, 100 + i, {0x7F, 0xFF}));
    if (c.after >= 0) add(PlainFrame(60, 3, {}));
    for (int i = 0; i < c.after; ++i) add(PlainFrame(RVMSG_RESYNC_REQ, 200 + i, {0x7F, 0xFF}));
    add(PlainFrame(61, 4, {}));
    Put(wire);
    int types[] = {61};
    RVMsg* last = RVExtGetMsgOfType(ext_, types, 1, 0);
    EXPECT_EQ(last != nullptr, !c.broken);
    RVMsgFree(last);
    EXPECT_EQ(RVExtAttrGet(ext_, 106), c.broken ? 1 : 0);
    EXPECT_EQ(WireAnyContains(WireReported().errors, "Too Many Resync Requests"), c.broken);
    EXPECT_EQ(RVExtAttrGet(ext_, 211), c.broken ? 50 : c.before + (c.after > 0 ? c.after : 0));
  }
}

TEST_F(RawPeer, FiftyResynchronisationsInARowThenBroken) {
  // Every answer is sound and followed by another damaged frame.
  Serve(Damaged(), [](int asked) { return Join({Marker(asked), CheckedFrame(RVMSG_STATUS, 2, {0, 0}), Damaged()}); });
  EXPECT_EQ(RVExtGetMsg(ext_), nullptr);
  raw_.ops->shutdown(raw_.ctx);
  EXPECT_EQ(RVExtAttrGet(ext_, 209), 50);
  EXPECT_EQ(RVExtAttrGet(ext_, 210), 50);
  EXPECT_EQ(RVExtAttrGet(ext_, 106), 1);
  EXPECT_EQ(WireReported().errors, std::vector<std::string>{"Unrecoverable Header Checksum Error - 2"});
}

TEST_F(RawPeer, SoundMessageStartsTheRowAgain) {
  std::atomic<int> answers{0};
  // Every tenth answer brings a sound message before the next damaged frame.
  Serve(Damaged(), [&answers](int asked) {
    Bytes between = ++answers % 10 == 0 ? CheckedFrame(50, 3, {7}) : Bytes{};
    if (answers > 120) return Join({Marker(asked), CheckedFrame(RVMSG_STATUS, 2, {0, 0}), CheckedFrame(51, 4, {})});
    return Join({Marker(asked), CheckedFrame(RVMSG_STATUS, 2, {0, 0}), between, Damaged()});
  });
  int types[] = {51};
  RVMsg* m = RVExtGetMsgOfType(ext_, types, 1, 5000);
  ASSERT_TRUE(m);
  RVMsgFree(m);
  raw_.ops->shutdown(raw_.ctx);
  EXPECT_EQ(RVExtAttrGet(ext_, 210), 121);
  EXPECT_EQ(RVExtAttrGet(ext_, 106), 0);
}

TEST_F(RawPeer, ScanGivesUpAfterFourMebibytesWithoutTheMarker) {
  // Nearly the marker again and again: a partial match that never completes.
  Serve(Damaged(), [](int) {
    Bytes junk;
    while (junk.size() < (4u << 20) + 4096)
      for (char c : std::string("__tq_sync_x")) junk.push_back(static_cast<unsigned char>(c));
    return junk;
  });
  EXPECT_EQ(RVExtGetMsg(ext_), nullptr);
  raw_.ops->shutdown(raw_.ctx);
  EXPECT_EQ(RVExtAttrGet(ext_, 106), 1);
  EXPECT_EQ(RVExtAttrGet(ext_, 209), 1);
  EXPECT_EQ(RVExtAttrGet(ext_, 210), 0);
  EXPECT_LE(RVExtAttrGet(ext_, 304), (4 << 20) + 2 * 1024 + 64);  // read no further than the limit
  EXPECT_EQ(WireReported().errors, std::vector<std::string>{"Unrecoverable Header Checksum Error - 2"});
}

TEST_F(RawPeer, MarkerWithAnotherIdOrNoStatusIsNoAnswer) {
  const struct {
    const char* name;
    bool wrong_id;  // the marker names an id that was not asked for
    int status;     // the 8000's status; -1: another message instead
  } cases[] = {{"wrong id", true, 0}, {"status 127", false, 127}, {"no 8000", false, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Serve(Damaged(), [c](int asked) {
      Bytes after = c.status < 0 ? CheckedFrame(50, 2, {}) : CheckedFrame(RVMSG_STATUS, 2, {0, static_cast<unsigned char>(c.status)});
      return Join({Marker(c.wrong_id ? asked + 1 : asked), after});
    });
    EXPECT_EQ(RVExtGetMsg(ext_), nullptr);
    raw_.ops->shutdown(raw_.ctx);
    EXPECT_EQ(RVExtAttrGet(ext_, 106), 1);
    EXPECT_EQ(RVExtAttrGet(ext_, 210), 0);
  }
}

TEST(WireSendWait, PeerThatNeverReadsBreaksAfterThirtySeconds) {
  setenv("TQ_TEST_SECOND_MS", "1", 1);
  RVTransportEnd a, b;
  RVTransportMemoryPair(4096, &a, &b);
  RVExt* e = RVExtFromTransport(a, 0);
  e->flags &= ~RVEXT_SEND_CLOSE;
  Bytes body(100000, 0x5A);
  ASSERT_EQ(RVExtMsgBegin(e, 1, 0), 0);
  RVExtPutBytes(e, body.data(), body.size());
  RVExtRestoreContext(e);
  EXPECT_EQ(RVExtFlush(e), -1);
  EXPECT_EQ(RVExtAttrGet(e, 106), 1);
  EXPECT_EQ(RVExtAttrGet(e, 312), 0);
  EXPECT_LE(RVExtAttrGet(e, 306), 4096);
  RVExtFree(e);
  b.ops->close(b.ctx);
  unsetenv("TQ_TEST_SECOND_MS");
}

TEST(WireCipherAttr, SettingAStateStartsItsCountsAfresh) {
  ASSERT_EQ(RVCryptoInitLibBare(), 0);
  RVTransportEnd a, b;
  RVTransportMemoryPair(0, &a, &b);
  RVExt* e = RVExtFromTransport(a, 0);
  e->flags &= ~RVEXT_SEND_CLOSE;
  e->since_rekey = 5000;
  e->encrypted_out = 99;
  e->encrypted_in = 42;
  unsigned char key[16] = {1};
  RVExtAttrSetP(e, 701, RVChannelNewState(RV_CIPHER_AES, 1, key, 16, key, 16));
  EXPECT_EQ(RVExtAttrGet(e, 322), 0);
  EXPECT_EQ(e->encrypted_out, 0);
  EXPECT_EQ(e->encrypted_in, 42);
  RVExtAttrSetP(e, 702, RVChannelNewState(RV_CIPHER_AES, 1, key, 16, key, 16));
  EXPECT_EQ(e->encrypted_in, 0);
  RVExtFree(e);
  b.ops->close(b.ctx);
}

}  // namespace

namespace {

TEST(WireSelect, WaitsOnInMemoryEnds) {
  setenv("TQ_TEST_SECOND_MS", "1000", 1);
  RVTransportEnd a1, b1, a2, b2;
  RVTransportMemoryPair(0, &a1, &b1);
  RVTransportMemoryPair(0, &a2, &b2);
  RVExt* ends[2] = {RVExtFromTransport(a1, 0), RVExtFromTransport(a2, 0)};
  RVExt* peer = RVExtFromTransport(b2, 1);
  for (RVExt* e : ends) e->flags &= ~RVEXT_SEND_CLOSE;
  peer->flags &= ~RVEXT_SEND_CLOSE;
  EXPECT_EQ(RVExtSelect(ends, 2, 0, 20000), 0);  // nothing within 20 ms
  std::thread sender([peer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    RVExtSendSimple(peer, 5, 0, nullptr, 0);
    RVExtFlush(peer);
  });
  EXPECT_EQ(RVExtSelect(ends, 2, 10, 0), 1);  // woken by the send, long before 10 s
  sender.join();
  EXPECT_EQ(RVExtAttrGet(ends[0], 108), 0);
  EXPECT_EQ(RVExtAttrGet(ends[1], 108), 1);
  for (RVExt* e : ends) RVExtFree(e);
  RVExtFree(peer);
  b1.ops->close(b1.ctx);
  unsetenv("TQ_TEST_SECOND_MS");
}

}  // namespace

namespace {

// An in-memory end that ends its sending: the peer reads what was queued,
// then the end of the stream, and can still send the other way.
TEST(WireMemory, EndedSendingReadsAsTheEndOfTheStream) {
  RVTransportEnd a, b;
  RVTransportMemoryPair(0, &a, &b);
  int err = 0;
  const unsigned char out[3] = {1, 2, 3};
  ASSERT_EQ(b.ops->send(b.ctx, out, 3, 0, &err), 3);
  EXPECT_EQ(a.ops->ready(a.ctx), 1);
  RVTransportMemoryEndSending(b.ctx);
  unsigned char in[8] = {};
  EXPECT_EQ(a.ops->recv(a.ctx, in, sizeof in, 1000, &err), 3);
  EXPECT_EQ(in[2], 3);
  EXPECT_EQ(a.ops->ready(a.ctx), 1);
  EXPECT_EQ(a.ops->wait(a.ctx, -1), 1);
  EXPECT_EQ(a.ops->recv(a.ctx, in, sizeof in, 1000, &err), 0);
  EXPECT_EQ(a.ops->send(a.ctx, out, 2, 0, &err), 2);
  EXPECT_EQ(b.ops->recv(b.ctx, in, sizeof in, 0, &err), 2);
  a.ops->close(a.ctx);
  b.ops->close(b.ctx);
}

}  // namespace
