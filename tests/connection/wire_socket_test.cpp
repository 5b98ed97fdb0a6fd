// The socket transport over a real loopback TCP connection: bytes taken from
// the kernel in one receive and handed out in the caller's smaller pieces
// count as ready, keep their order, and are followed by the peer's close.
#include <gtest/gtest.h>

#include <vector>

#include "connection/connect.h"
#include "connection/ext.h"
#include "connection/wire_transport.h"
#include "platform/socket.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A connected loopback pair: `near` is the end under test, `far` the raw peer.
class SocketEnds : public ::testing::Test {
 protected:
  void SetUp() override {
    int port = 0;
    PlatSocket listener = PlatSockListen(PLAT_AF_INET, 0, 1, &port);
    ASSERT_NE(listener, PLAT_INVALID_SOCKET);
    near_ = RVConnectTcp("127.0.0.1", port);
    far_ = PlatSockAccept(listener, 10000);
    PlatSockClose(listener);
    ASSERT_NE(near_, PLAT_INVALID_SOCKET);
    ASSERT_NE(far_, PLAT_INVALID_SOCKET);
  }
  void TearDown() override {
    if (far_ != PLAT_INVALID_SOCKET) PlatSockClose(far_);
  }
  // Sends all of `b` from the raw peer.
  void FarSend(const Bytes& b) {
    size_t done = 0;
    while (done < b.size()) {
      int n = PlatSockSend(far_, reinterpret_cast<const char*>(b.data() + done), static_cast<int>(b.size() - done));
      if (n <= 0) {
        ASSERT_EQ(PlatSockWait(far_, 1, 10000), 1);
        continue;
      }
      done += static_cast<size_t>(n);
    }
  }
  PlatSocket near_ = PLAT_INVALID_SOCKET;
  PlatSocket far_ = PLAT_INVALID_SOCKET;
};

TEST_F(SocketEnds, BytesHandedOutInSmallPiecesStayReadyUntilTaken) {
  RVTransportEnd t = RVTransportSocket(near_, 1);
  Bytes sent(5000);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<unsigned char>(i * 13 + 1);
  FarSend(sent);
  ASSERT_EQ(t.ops->wait(t.ctx, 10000), 1);
  Bytes got;
  int err = 0;
  while (got.size() < sent.size()) {
    // Once the first receive has taken what the kernel held, only the
    // transport's own buffer has the rest: it must still count as ready.
    ASSERT_EQ(t.ops->ready(t.ctx), 1) << "after " << got.size() << " bytes";
    ASSERT_EQ(t.ops->wait(t.ctx, 0), 1);
    unsigned char piece[7];
    int n = t.ops->recv(t.ctx, piece, static_cast<int>(sizeof piece), 10000, &err);
    ASSERT_GT(n, 0);
    got.insert(got.end(), piece, piece + n);
  }
  EXPECT_EQ(got, sent);
  EXPECT_EQ(t.ops->ready(t.ctx), 0);
  unsigned char b[100];
  EXPECT_EQ(t.ops->recv(t.ctx, b, static_cast<int>(sizeof b), 20, &err), RV_TRANSPORT_TIMEOUT);

  // The last bytes before the peer's close come out, then the close.
  FarSend(Bytes{1, 2, 3});
  PlatSockClose(far_);
  far_ = PLAT_INVALID_SOCKET;
  ASSERT_EQ(t.ops->wait(t.ctx, 10000), 1);
  ASSERT_EQ(t.ops->recv(t.ctx, b, 2, 10000, &err), 2);
  EXPECT_EQ(t.ops->ready(t.ctx), 1);
  ASSERT_EQ(t.ops->recv(t.ctx, b + 2, static_cast<int>(sizeof b) - 2, 10000, &err), 1);
  EXPECT_EQ(Bytes(b, b + 3), (Bytes{1, 2, 3}));
  EXPECT_EQ(t.ops->recv(t.ctx, b, static_cast<int>(sizeof b), 10000, &err), 0);
  t.ops->close(t.ctx);
}

TEST_F(SocketEnds, SelectSeesAMessageTheLastReadAlreadyTookFromTheKernel) {
  RVExt* reader = RVExtFromTransport(RVTransportSocket(near_, 1), 0);
  reader->flags &= ~RVEXT_SEND_CLOSE;
  RVExt* writer = RVExtFromTransport(RVTransportSocket(far_, 0), 1);
  writer->flags &= ~RVEXT_SEND_CLOSE;
  // Two messages flushed together; the first fills exactly 1,024 wire bytes
  // (a frame of 1,000 body bytes and a 9998 of 8), so the connection's own
  // input buffer ends with it and the second is left to the transport.
  Bytes first(1008, 0x31), second(3000, 0x32);
  ASSERT_EQ(RVExtMsgBegin(writer, 11, 0), 0);
  RVExtPutBytes(writer, first.data(), first.size());
  RVExtRestoreContext(writer);
  ASSERT_EQ(RVExtMsgBegin(writer, 12, 0), 0);
  RVExtPutBytes(writer, second.data(), second.size());
  RVExtRestoreContext(writer);
  ASSERT_EQ(RVExtFlush(writer), 0);

  RVExt* ends[1] = {reader};
  ASSERT_EQ(RVExtSelect(ends, 1, 10, 0), 1);
  RVMsg* m = RVExtGetMsg(reader);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->type, 11);
  EXPECT_EQ(m->body, first);
  RVMsgFree(m);
  // The second message waits in the connection's or the transport's buffer,
  // not in the kernel: still ready at once.
  EXPECT_EQ(RVExtSelect(ends, 1, 0, 0), 1);
  m = RVExtGetMsg(reader);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->type, 12);
  EXPECT_EQ(m->body, second);
  RVMsgFree(m);
  EXPECT_EQ(RVExtSelect(ends, 1, 0, 0), 0);
  RVExtFree(writer);
  RVExtFree(reader);
}

}  // namespace
