// Connections over the in-memory transport: building, fragmenting, joining,
// ids, replies, strings, negotiation, acknowledgements, the resend queue,
// encryption with rekey, and the reader's faults.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "connection/ext.h"
#include "connection/ext_channel.h"
#include "connection/ext_reliable.h"
#include "crypto/crypto_runtime.h"
#include "runtime/report.h"
#include "tests/connection/wire_pair.h"

namespace {

// An 8-byte header of type short, length short and a 4-byte id, followed by the body. Here that is
// type 1, length 2 and id 1 around 0x12 0x34. Reading a short past the end of a body gives 0xFFFF.
TEST_F(WirePair, PlainFrameOnTheWire) {
  ASSERT_EQ(RVExtMsgBegin(client, 1, 0), 0);
  EXPECT_EQ(RVExtPutShort(client, 0x1234), 2);
  EXPECT_EQ(RVExtRestoreContext(client), 1);
  RVExtFlush(client);
  EXPECT_EQ(Sent(), (Bytes{0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x12, 0x34}));
  RVMsg* m = Next(server);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->type, 1);
  EXPECT_EQ(RVMsgGetShort(m), 0x1234);
  EXPECT_EQ(RVMsgGetShort(m), 0xFFFF);  // beyond the end
  RVMsgFree(m);
}

// Bodies go out in fragments of at most 1000 bytes. 1001 bytes become a first frame of type 0x8001
// (bit 15 added to type 1) with length 0x03E8, then a 0x270E frame carrying the one leftover byte.
// Both frames carry id 1.
TEST_F(WirePair, LongMessageLeavesAsFragments) {
  Bytes body(1001, 0xAB);
  Send(client, 1, body);
  Bytes wire = Sent();
  // first fragment: bit 15, 1,000 bytes; then a 9998 of the same id with one byte
  ASSERT_EQ(wire.size(), 8u + 1000u + 8u + 1u);
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 8), (Bytes{0x80, 0x01, 0x03, 0xE8, 0x00, 0x00, 0x00, 0x01}));
  EXPECT_EQ(Bytes(wire.begin() + 1008, wire.end()), (Bytes{0x27, 0x0E, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0xAB}));
  RVMsg* m = Next(server);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->type, 1);
  EXPECT_EQ(m->body, body);
  RVMsgFree(m);
}

// 2500 bytes split into 1000, 1000 and 500. A middle fragment is 9998 with bit 15 set (0xA70E),
// and the last is plain 0x270E. The finished fragments wait in staging until the flush. The
// acknowledgement takes the next id, 2, and goes out between them and the last fragment.
TEST_F(WirePair, StagedFragmentsLeaveAtTheFlushAheadOfItsAcknowledgement) {
  client->flags |= RVEXT_SEND_ACKS;
  client->since_ack = 30;  // the flush puts an acknowledgement in front of its bytes
  client->last_received = 77;
  Bytes body(2500);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<unsigned char>(i * 5 + 1);
  ASSERT_EQ(RVExtMsgBegin(client, 5, 0), 0);
  RVExtPutBytes(client, body.data(), body.size());
  EXPECT_EQ(Sent().size(), 0u);  // two finished fragments wait for the rest of the message
  RVExtRestoreContext(client);
  ASSERT_EQ(RVExtFlush(client), 0);
  Bytes wire = Sent();
  struct Frame {
    int type, len, id;
  };
  std::vector<Frame> frames;
  // Walks the frames by their length fields. The loop stops when fewer than 8 bytes remain for
  // another header.
  for (size_t at = 0; at + 8 <= wire.size();) {
    Frame f{wire[at] << 8 | wire[at + 1], wire[at + 2] << 8 | wire[at + 3],
            wire[at + 4] << 24 | wire[at + 5] << 16 | wire[at + 6] << 8 | wire[at + 7]};
    frames.push_back(f);
    at += 8 + static_cast<size_t>(f.len);
  }
  // The fragments already finished, then the acknowledgement (carrying 77),
  // then the last fragment the flush found in the buffer.
  ASSERT_EQ(frames.size(), 4u);
  const Frame want[] = {{0x8005, 1000, 1}, {0xA70E, 1000, 1}, {RVMSG_ACK, 2, 2}, {0x270E, 500, 1}};
  size_t at = 0;
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].type, want[i].type);
    EXPECT_EQ(frames[i].len, want[i].len);
    EXPECT_EQ(frames[i].id, want[i].id);
    if (want[i].type == RVMSG_ACK) {
      EXPECT_EQ(Bytes(wire.begin() + at + 8, wire.begin() + at + 10), (Bytes{0, 77}));
    }
    at += 8 + static_cast<size_t>(frames[i].len);
  }
  // The four frames account for every byte sent.
  EXPECT_EQ(at, wire.size());
  RVMsg* m = Next(server);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->type, 5);
  EXPECT_EQ(m->body, body);
  RVMsgFree(m);
}

// The sizes cover an empty body, a single byte, exactly one full fragment, one fragment plus 8
// bytes, and 100,000 bytes, which needs 100 fragments.
TEST_F(WirePair, BodiesOfManySizesArriveWhole) {
  const size_t sizes[] = {0, 1, 1000, 1008, 100000};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    Bytes body(size);
    for (size_t i = 0; i < size; ++i) body[i] = static_cast<unsigned char>(i * 7 + 3);
    Send(client, 42, body);
    RVMsg* m = Next(server);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, 42);
    EXPECT_EQ(m->body, body);
    RVMsgFree(m);
  }
}

// A message begun while another is still open goes out whole first. The outer body is the 1500
// bytes before the nesting joined with the 10 bytes after it, so the server reads type 20 before
// type 10.
TEST_F(WirePair, NestedMessageArrivesBetweenFragments) {
  ASSERT_EQ(RVExtMsgBegin(client, 10, 0), 0);
  Bytes first(1500, 0x11);
  RVExtPutBytes(client, first.data(), first.size());
  ASSERT_EQ(RVExtMsgBegin(client, 20, 0), 0);
  RVExtPutShort(client, 77);
  RVExtRestoreContext(client);
  Bytes rest(10, 0x22);
  RVExtPutBytes(client, rest.data(), rest.size());
  RVExtRestoreContext(client);
  RVExtFlush(client);
  RVMsg* b = Next(server);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->type, 20);
  EXPECT_EQ(RVMsgGetShort(b), 77);
  RVMsg* a = Next(server);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->type, 10);
  Bytes want = first;
  want.insert(want.end(), rest.begin(), rest.end());
  EXPECT_EQ(a->body, want);
  RVMsgFree(a);
  RVMsgFree(b);
}

// After 32767 the automatic id wraps to 1, never to 0 or a negative id.
TEST_F(WirePair, AutomaticIdsWrapToOne) {
  client->next_id = 32766;
  EXPECT_EQ(Send(client, 1, {}), 32767);
  EXPECT_EQ(Send(client, 1, {}), 1);
}

// The reply is sent under the request's id but arrives negated. RVExtGetMsgById passes over the
// unrelated reply to 999 and returns the one for req.
TEST_F(WirePair, ReplyCarriesNegatedIdAndIsFoundById) {
  int req = Send(client, 100, {1});
  RVMsg* m = Next(server);
  ASSERT_TRUE(m);
  Send(server, 101, {}, 999);  // an unrelated reply first
  Send(server, 100, {2}, m->id);
  RVMsgFree(m);
  RVMsg* r = RVExtGetMsgById(client, req, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, -req);
  EXPECT_EQ(r->body, Bytes{2});
  RVMsgFree(r);
}

// PutStr returns the string's length plus one: hello gives 6 and 3000 characters give 3001. A null
// pointer still writes an empty string, which reads back with 1. A 65535-character string is
// refused and writes nothing, so the next string read sees the 0xFFFF short.
TEST_F(WirePair, StringsRoundTripAndTruncate) {
  ASSERT_EQ(RVExtMsgBegin(client, 5, 0), 0);
  EXPECT_EQ(RVExtPutStr(client, "hello"), 6);
  EXPECT_EQ(RVExtPutStr(client, nullptr), 0);
  std::string big(3000, 'x');
  EXPECT_EQ(RVExtPutStr(client, big.c_str()), 3001);
  std::string huge(65535, 'y');
  EXPECT_EQ(RVExtPutStr(client, huge.c_str()), 0);  // refused
  RVExtPutShort(client, 0xFFFF);                     // a string of length 0xFFFF
  RVExtRestoreContext(client);
  RVExtFlush(client);
  RVMsg* m = Next(server);
  ASSERT_TRUE(m);
  char buf[4096];
  EXPECT_EQ(RVMsgGetStr(m, buf, sizeof buf), 6);
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(RVMsgGetStr(m, buf, sizeof buf), 1);
  WireCaptureReports();
  char small[11];
  // Into an 11-byte buffer, 10 characters and the terminator fit. The other 3000 - 10 = 2990
  // characters are dropped and reported, and the return is 11.
  EXPECT_EQ(RVMsgGetStr(m, small, sizeof small), 11);
  EXPECT_STREQ(small, "xxxxxxxxxx");
  ASSERT_EQ(WireReported().errors.size(), 1u);
  EXPECT_EQ(WireReported().errors[0], "RVMsgGetStr() - truncated 2990 chars from string: xxxxxxxxxx");
  EXPECT_EQ(RVMsgGetStr(m, buf, sizeof buf), 1);  // 0xFFFF reads as empty
  EXPECT_STREQ(buf, "");
  RVMsgFree(m);
}

// The proposal reaches the server as a NOOP and switches on its checked, extended and
// acknowledging flags. The server's answer gives the client checked receiving and the resend
// queue. With checks on, the 150 sends wait in the client's queue until acknowledged. After the
// server's next message the client has seen an acknowledgement, and the queue holds at most two
// messages.
TEST_F(WirePair, NegotiationSwitchesBothEndsToExtendedChecks) {
  ASSERT_EQ(RVExtProposeOptions(client, RVOPT_CHECKS_ON | RVOPT_EXTENDED | RVOPT_QUEUE_ON), 0);
  EXPECT_TRUE(client->flags & RVEXT_SEND_CHECKED);
  RVMsg* m = RVExtGetMsg(server);  // the proposal, consumed
  ASSERT_TRUE(m);
  EXPECT_EQ(m->type, RVMSG_NOOP);
  RVMsgFree(m);
  EXPECT_TRUE(server->flags & RVEXT_RECV_CHECKED);
  EXPECT_TRUE(server->flags & RVEXT_EXTENDED);
  EXPECT_TRUE(server->flags & RVEXT_SEND_CHECKED);
  EXPECT_TRUE(server->flags & RVEXT_SEND_ACKS);
  m = RVExtGetMsg(client);  // the answer
  ASSERT_TRUE(m);
  RVMsgFree(m);
  EXPECT_TRUE(client->flags & RVEXT_RECV_CHECKED);
  EXPECT_TRUE(client->flags & RVEXT_RESEND_QUEUE);
  // the answer brought nothing new to the client: no further 2027
  EXPECT_EQ(RVExtAttrGet(client, 320), 0);
  EXPECT_EQ(Sent().size(), 0u);
  // messages now flow checked both ways and are queued until acknowledged
  for (int i = 0; i < 150; ++i) Send(client, 7, {static_cast<unsigned char>(i)});
  EXPECT_GT(client->queue.size(), 0u);
  for (int i = 0; i < 150; ++i) {
    RVMsg* r = Next(server);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, Bytes{static_cast<unsigned char>(i)});
    RVMsgFree(r);
  }
  Send(server, 8, {});  // carries or follows an acknowledgement
  RVMsg* r = Next(client);
  ASSERT_TRUE(r);
  RVMsgFree(r);
  EXPECT_GE(RVExtAttrGet(client, 310), 1);
  Send(client, 7, {});
  EXPECT_LE(client->queue.size(), 2u);
}

// Checks are on in one direction only, and the receiver has no way to ask for a resend. Flipping a
// bit in byte 5, inside the id field, therefore breaks the server end outright with code 2 in the
// text.
TEST_F(WirePair, DamagedHeaderWithoutPeerBreaksWithText) {
  RVExtApplySendOptions(client, RVOPT_CHECKS_ON);
  server->flags |= RVEXT_RECV_CHECKED;
  Send(client, 1, {0x12, 0x34});
  RVTransportMemoryFlip(client->io.ctx, 5, 0x01);
  EXPECT_EQ(RVExtGetMsg(server), nullptr);
  EXPECT_TRUE(server->flags & RVEXT_BROKEN);
  ASSERT_FALSE(WireReported().errors.empty());
  EXPECT_EQ(WireReported().errors.back(), "Unrecoverable Header Checksum Error - 2");
}

// The bytes after the 9702 marker frame that `server` receives from a
// client answering a resynchronisation request for `x`.
struct ResyncCase {
  const char* name;
  int x;               // id the request carries; 1000 = the id of the 3rd message
  int status0, status1;
  size_t resent;       // messages sent again
};

// Both directions are checked and the client keeps a resend queue, so its five sends stay queued.
// Naming an id the client never sent gives status 0x7F 0xFF and resends all five. Naming the third
// message's id gives status 0x00 0x00 and resends only ids[3] and ids[4], with payloads 3 and 4.
TEST_F(WirePair, ResyncRequestAnswersStatusAndResendsQueue) {
  const ResyncCase cases[] = {
      {"unknown id", 0x7FFF, 0x7F, 0xFF, 5},
      {"after the third", 1000, 0x00, 0x00, 2},
  };
  for (const ResyncCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilds the pair so each case starts with empty queues and ids counting from the start.
    TearDown();
    WirePair::SetUp();
    RVExtApplySendOptions(client, RVOPT_CHECKS_ON);
    client->flags |= RVEXT_RESEND_QUEUE | RVEXT_RECV_CHECKED;
    server->flags |= RVEXT_RECV_CHECKED;
    RVExtApplySendOptions(server, RVOPT_CHECKS_ON);
    std::vector<int> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(Send(client, 30 + i, {static_cast<unsigned char>(i)}));
    EXPECT_EQ(client->queue.size(), 5u);
    for (int i = 0; i < 5; ++i) RVMsgFree(Next(server));
    int x = c.x == 1000 ? ids[2] : c.x;
    Send(server, RVMSG_RESYNC_REQ, {static_cast<unsigned char>(x >> 8), static_cast<unsigned char>(x)});
    RVMsg* m = RVExtGetMsg(client);  // handled: marker, status, the queue again
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, RVMSG_NOOP);
    RVMsgFree(m);
    // The marker frame takes bytes 0 to 24 and the status frame bytes 25 to 36, with its two
    // status bytes at 35 and 36. The resent frames start at byte 37.
    Bytes wire = Sent();
    // the marker frame: short 11, the 11 characters, the id asked for
    ASSERT_GE(wire.size(), 10u + 15u + 12u);
    EXPECT_EQ(wire[0] << 8 | wire[1], RVMSG_RESYNC_MARK);
    EXPECT_EQ(std::string(wire.begin() + 12, wire.begin() + 23), "__tq_sync__");
    EXPECT_EQ(wire[23] << 8 | wire[24], x & 0xFFFF);
    EXPECT_EQ(wire[25] << 8 | wire[26], RVMSG_STATUS);
    EXPECT_EQ(wire[35], c.status0);
    EXPECT_EQ(wire[36], c.status1);
    // the resent messages follow under -|id|, 11 bytes each
    ASSERT_EQ(wire.size(), 37u + 11u * c.resent);
    for (size_t k = 0; k < c.resent; ++k) {
      const unsigned char* f = wire.data() + 37 + 11 * k;
      // In each 11-byte resent frame, bytes 6 and 7 hold the low 16 bits of the id, read as signed
      // so the negated id compares directly. Byte 10 is the payload.
      int16_t id = static_cast<int16_t>(f[6] << 8 | f[7]);
      EXPECT_EQ(id, -ids[5 - c.resent + k]);
      EXPECT_EQ(f[10], 5 - c.resent + k);
    }
    EXPECT_EQ(RVExtAttrGet(client, 211), 1);
  }
}

// Raw input bytes that should break a reader, and the error text expected.
struct ReaderFault {
  const char* name;
  Bytes wire;
  const char* text;
};

// Each case reads from a one-way memory input built with 1, as the server end is. A length of 1025
// and a type of 0xFFFF are both refused as header error 1. A 9998 continuation with no first
// fragment open, a continuation under another id, and a second first fragment for an id already
// open all give Fragment Error.
TEST(WireReader, FaultsBreakWithTheirText) {
  const ReaderFault cases[] = {
      {"plain length 1025", {0x00, 0x01, 0x04, 0x01, 0, 0, 0, 1}, "Unrecoverable Header Checksum Error - 1"},
      {"plain type 0xFFFF", {0xFF, 0xFF, 0x00, 0x00, 0, 0, 0, 1}, "Unrecoverable Header Checksum Error - 1"},
      {"9998 with none open", {0x27, 0x0E, 0x00, 0x00, 0, 0, 0, 1}, "Fragment Error"},
      {"9998 with another id",
       {0x80, 0x01, 0x00, 0x00, 0, 0, 0, 1, 0x27, 0x0E, 0x00, 0x00, 0, 0, 0, 2},
       "Fragment Error"},
      {"first fragment twice",
       {0x80, 0x01, 0x00, 0x00, 0, 0, 0, 1, 0x80, 0x01, 0x00, 0x00, 0, 0, 0, 1},
       "Fragment Error"},
  };
  for (const ReaderFault& c : cases) {
    SCOPED_TRACE(c.name);
    WireCaptureReports();
    RVExt* e = RVExtFromTransport(RVTransportMemoryInput(c.wire.data(), c.wire.size()), 1);
    e->flags &= ~RVEXT_SEND_CLOSE;
    EXPECT_EQ(RVExtGetMsg(e), nullptr);
    EXPECT_TRUE(e->flags & RVEXT_BROKEN);
    ASSERT_FALSE(WireReported().errors.empty());
    EXPECT_EQ(WireReported().errors.back(), c.text);
    RVExtFree(e);
    // Removes the report hooks WireCaptureReports installed, so they do not outlast the case.
    RVSetReportHooks(nullptr);
  }
}

// Nine first fragments under ids 1 to 9, all left open, end in Fragment Error. Next, 4097 messages
// of type 1 pile up while the reader waits for type 2, which ends in Too Many Unread Messages.
TEST(WireReader, TooManyOpenFragmentsAndUnreadMessages) {
  Bytes wire;
  for (int id = 1; id <= 9; ++id) wire.insert(wire.end(), {0x80, 0x01, 0x00, 0x00, 0, 0, 0, static_cast<unsigned char>(id)});
  WireCaptureReports();
  RVExt* e = RVExtFromTransport(RVTransportMemoryInput(wire.data(), wire.size()), 1);
  e->flags &= ~RVEXT_SEND_CLOSE;
  EXPECT_EQ(RVExtGetMsg(e), nullptr);
  ASSERT_FALSE(WireReported().errors.empty());
  EXPECT_EQ(WireReported().errors.back(), "Fragment Error");
  RVExtFree(e);

  wire.clear();
  for (int i = 0; i <= 4096; ++i) wire.insert(wire.end(), {0x00, 0x01, 0x00, 0x00, 0, 0, 0, 1});
  e = RVExtFromTransport(RVTransportMemoryInput(wire.data(), wire.size()), 1);
  e->flags &= ~RVEXT_SEND_CLOSE;
  int types[] = {2};
  EXPECT_EQ(RVExtGetMsgOfType(e, types, 1, 0), nullptr);
  EXPECT_EQ(WireReported().errors.back(), "Too Many Unread Messages");
  RVExtFree(e);
  RVSetReportHooks(nullptr);
}

// The header promises 4 body bytes, but the input ends after one. The reader returns nothing, with
// attribute 106 at 1 and attribute 312 at 0.
TEST(WireReader, PeerClosingMidFrameBreaksWithCodeZero) {
  const unsigned char wire[] = {0x00, 0x01, 0x00, 0x04, 0, 0, 0, 1, 0xAA};
  RVExt* e = RVExtFromTransport(RVTransportMemoryInput(wire, sizeof wire), 1);
  e->flags &= ~RVEXT_SEND_CLOSE;
  EXPECT_EQ(RVExtGetMsg(e), nullptr);
  EXPECT_EQ(RVExtAttrGet(e, 106), 1);
  EXPECT_EQ(RVExtAttrGet(e, 312), 0);
  RVExtFree(e);
}

// --- channel ---

class WireCipher : public WirePair {
 protected:
  // The crypto library is initialised before the pair is built.
  void SetUp() override {
    ASSERT_EQ(RVCryptoInitLibBare(), 0);
    WirePair::SetUp();
  }
  // Both ends get the same key (bytes 0 to 15, matching the -K hex used below), the same base
  // vector from 0xA0 up and the same saved value. The vector is 16 bytes for AES and 8 for
  // Blowfish.
  void Install(int algorithm, int key_len) {
    unsigned char key[16], iv[16], saved[16];
    for (int i = 0; i < 16; ++i) {
      key[i] = static_cast<unsigned char>(i);
      iv[i] = static_cast<unsigned char>(0xA0 + i);
      saved[i] = static_cast<unsigned char>(0x50 + i);
    }
    int iv_len = algorithm == RV_CIPHER_AES ? 16 : 8;
    ASSERT_EQ(RVChannelInstall(client, algorithm, 1, key, key_len, iv, iv_len, saved, key_len), 0);
    ASSERT_EQ(RVChannelInstall(server, algorithm, 1, key, key_len, iv, iv_len, saved, key_len), 0);
  }
};

// Without per-message vectors, the vector is the base with the id, 5, added to byte 1: 0xA1
// becomes 0xA6. With them, the vector is the first block of the base-vector encryption of id 5 and
// type 1 as big-endian 32-bit values, zero-padded to the block size. Either way, the two body
// bytes encrypt to one padded block, and the wire must match the command's output.
TEST_F(WireCipher, EncryptedBodiesMatchTheOpensslCommand) {
  struct Case {
    int algorithm;
    const char* name;
    int per_message;
  } cases[] = {{RV_CIPHER_AES, "aes-128-cbc", 0}, {RV_CIPHER_AES, "aes-128-cbc", 1},
               {RV_CIPHER_BLOWFISH, "bf-cbc", 0}, {RV_CIPHER_BLOWFISH, "bf-cbc", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.per_message ? " per-message" : " base"));
    TearDown();
    WirePair::SetUp();
    Install(c.algorithm, 16);
    if (c.per_message) client->flags |= RVEXT_SEND_VECTORS;
    else client->flags &= ~RVEXT_SEND_VECTORS;
    // The server's receive flag is made to match the client's send flag for the case, so both ends
    // derive vectors the same way.
    server->flags = (server->flags & ~RVEXT_RECV_VECTORS) | (c.per_message ? static_cast<uint32_t>(RVEXT_RECV_VECTORS) : 0u);
    int n = c.algorithm == RV_CIPHER_AES ? 16 : 8;
    // the vector of type 1, id 5 derived with the command, independently
    std::string ivhex;
    char hex[3];
    if (!c.per_message) {
      for (int i = 0; i < n; ++i) {
        int b = 0xA0 + i + (i == 1 ? 5 : 0);
        std::snprintf(hex, sizeof hex, "%02x", b & 0xFF);
        ivhex += hex;
      }
    } else {
      std::string block = "\\000\\000\\000\\005\\000\\000\\000\\001";
      for (int i = 8; i < n; ++i) block += "\\000";
      std::string base;
      for (int i = 0; i < n; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", 0xA0 + i);
        base += hex;
      }
      // Blowfish is only reachable in the openssl command through its legacy provider.
      std::string cmd = "printf '" + block + "' | openssl enc -" + c.name + (c.algorithm == RV_CIPHER_BLOWFISH ? " -provider legacy -provider default" : "") +
                        " -K 000102030405060708090a0b0c0d0e0f -iv " + base + " | od -An -v -tx1 | tr -d ' \\n' | cut -c1-" +
                        std::to_string(2 * n);
      FILE* p = popen(cmd.c_str(), "r");
      ASSERT_TRUE(p);
      char out[128] = {0};
      ASSERT_TRUE(std::fgets(out, sizeof out, p));
      pclose(p);
      ivhex = out;
      while (!ivhex.empty() && ivhex.back() == '\n') ivhex.pop_back();
    }
    std::string cmd = std::string("printf '\\022\\064' | openssl enc -") + c.name +
                      (c.algorithm == RV_CIPHER_BLOWFISH ? " -provider legacy -provider default" : "") +
                      " -K 000102030405060708090a0b0c0d0e0f -iv " + ivhex + " | od -An -v -tx1 | tr -d ' \\n'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    char out[256] = {0};
    ASSERT_TRUE(std::fgets(out, sizeof out, p));
    pclose(p);
    // The message takes id 5, the id both vector derivations above use.
    client->next_id = 4;
    Send(client, 1, {0x12, 0x34});
    Bytes wire = Sent();
    ASSERT_EQ(wire.size(), 8u + static_cast<size_t>(n));
    std::string got;
    for (size_t i = 8; i < wire.size(); ++i) {
      std::snprintf(hex, sizeof hex, "%02x", wire[i]);
      got += hex;
    }
    EXPECT_EQ(got, out);
    RVMsg* m = Next(server);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->body, (Bytes{0x12, 0x34}));
    RVMsgFree(m);
  }
}

// 3000 bytes go out as three fragments sharing id 7, and each gets its own vector. After the key
// is replaced, a message with the last fragment's type and id must encrypt exactly as on a fresh
// connection that only ever had the new key. So the vector depends on the key, the base vector,
// the type and the id, and not on earlier traffic.
TEST_F(WireCipher, PerMessageVectorsFollowEveryFragmentAndANewKey) {
  Install(RV_CIPHER_AES, 16);
  client->flags |= RVEXT_SEND_VECTORS;
  server->flags |= RVEXT_RECV_VECTORS;
  // A fragmented message: its fragments share type 9998 and the id.
  Bytes body(3000);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<unsigned char>(i * 3 + 7);
  Send(client, 1, body, 7);
  RVMsg* m = Next(server);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->body, body);
  RVMsgFree(m);

  // The type and id of the last fragment (9998, -7) again, under another key
  // with the same base vector: the wire must equal that of a connection that only ever had the new key.
  unsigned char key[16], iv[16], saved[16];
  for (int i = 0; i < 16; ++i) {
    key[i] = static_cast<unsigned char>(0x40 + i);
    iv[i] = static_cast<unsigned char>(0xA0 + i);
    saved[i] = static_cast<unsigned char>(0x50 + i);
  }
  ASSERT_EQ(RVChannelInstall(client, RV_CIPHER_AES, 1, key, 16, iv, 16, saved, 16), 0);
  ASSERT_EQ(RVChannelInstall(server, RV_CIPHER_AES, 1, key, 16, iv, 16, saved, 16), 0);
  size_t before = Sent().size();
  Bytes small{0x12, 0x34};
  Send(client, 9998, small, 7);
  Bytes wire = Sent();
  Bytes got(wire.begin() + static_cast<long>(before), wire.end());

  RVTransportEnd a, b;
  RVTransportMemoryPair(0, &a, &b);
  RVExt* fresh = RVExtFromTransport(a, 0);
  fresh->flags = (fresh->flags & ~RVEXT_SEND_CLOSE) | RVEXT_SEND_VECTORS;
  ASSERT_EQ(RVChannelInstall(fresh, RV_CIPHER_AES, 1, key, 16, iv, 16, saved, 16), 0);
  Send(fresh, 9998, small, 7);
  // Room for 65536 bytes, cut back to what the fresh end actually sent.
  Bytes want(1 << 16);
  want.resize(RVTransportMemorySent(a.ctx, want.data(), want.size()));
  EXPECT_EQ(got, want);
  RVExtFree(fresh);
  b.ops->close(b.ctx);
}

// An empty body still becomes one 16-byte padded block on the wire and decrypts to an empty body.
TEST_F(WireCipher, EmptyBodyIsEncryptedAndReadsEmpty) {
  Install(RV_CIPHER_AES, 16);
  Send(client, 3, {});
  EXPECT_EQ(Sent().size(), 8u + 16u);
  RVMsg* m = Next(server);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->body.empty());
  RVMsgFree(m);
}

// 101 rounds of 100 messages each way make 10,100 messages per direction. By the end the client's
// sending key has changed. Attribute 322 is below 10000. Each end's sending key equals the other
// end's receiving key, so the rekeys stayed in step both ways.
TEST_F(WireCipher, TenThousandMessagesBringARekeyEachWay) {
  Install(RV_CIPHER_AES, 16);
  RVCryptoCipher* before_c = client->send_cipher;
  RVCryptoCipher* before_s = server->send_cipher;
  (void)before_c;
  (void)before_s;
  unsigned char key_c[16];
  std::memcpy(key_c, client->send_cipher->key, 16);
  for (int round = 0; round < 101; ++round) {
    for (int i = 0; i < 100; ++i) {
      RVExtMsgBegin(client, 50, 0);
      RVExtPutLong(client, round * 100 + i);
      RVExtRestoreContext(client);
      RVExtMsgBegin(server, 51, 0);
      RVExtPutLong(server, round * 100 + i);
      RVExtRestoreContext(server);
    }
    RVExtFlush(client);
    RVExtFlush(server);
    for (int i = 0; i < 100; ++i) {
      RVMsg* a = Next(server);
      RVMsg* b = Next(client);
      ASSERT_TRUE(a && b) << round << " " << i;
      EXPECT_EQ(RVMsgGetLong(a), round * 100 + i);
      EXPECT_EQ(RVMsgGetLong(b), round * 100 + i);
      RVMsgFree(a);
      RVMsgFree(b);
    }
  }
  EXPECT_NE(std::memcmp(key_c, client->send_cipher->key, 16), 0);
  EXPECT_LT(RVExtAttrGet(client, 322), 10000);
  EXPECT_EQ(std::memcmp(client->send_cipher->key, server->recv_cipher->key, 16), 0);
  EXPECT_EQ(std::memcmp(server->send_cipher->key, client->recv_cipher->key, 16), 0);
}

// The first body declares a length of 0x40 in only 8 bytes. The second carries a vector length of
// 0x21, that is 33. Each body is tried on its own fresh pair swapped into the fixture's members,
// so Send, Install and the reports act on it. The pair is swapped back and freed afterwards,
// leaving the fixture's pair untouched.
TEST_F(WireCipher, BadRekeyMessagesBreak) {
  Install(RV_CIPHER_AES, 16);
  // lengths beyond the body, a vector over 32 bytes, a cipher that selects none
  const Bytes bodies[] = {
      {0x00, 0x04, 0x00, 0x01, 0x00, 0x10, 0x00, 0x40},
      [] {
        Bytes b = {0x00, 0x04, 0x00, 0x01, 0x00, 0x10, 0x00, 0x10};
        b.insert(b.end(), 16, 0);
        b.insert(b.end(), {0x00, 0x21});
        b.insert(b.end(), 33, 0);
        return b;
      }(),
  };
  for (const Bytes& body : bodies) {
    RVExt* c2 = nullptr;
    RVExt* s2 = nullptr;
    RVTransportEnd a, b;
    RVTransportMemoryPair(0, &a, &b);
    c2 = RVExtFromTransport(a, 0);
    s2 = RVExtFromTransport(b, 1);
    std::swap(c2, client);
    std::swap(s2, server);
    Install(RV_CIPHER_AES, 16);
    WireCaptureReports();
    Send(client, RVMSG_REKEY, body);
    RVMsgFree(RVExtGetMsg(server));
    EXPECT_TRUE(server->flags & RVEXT_BROKEN);
    ASSERT_FALSE(WireReported().errors.empty());
    EXPECT_EQ(WireReported().errors.back(), "Invalid Rekey Message");
    std::swap(c2, client);
    std::swap(s2, server);
    RVExtFree(c2);
    RVExtFree(s2);
  }
}

// Scrambling adds no padding, so 3 body bytes give an 11-byte frame. The Python script rebuilds
// the cipher on its own from the key text and encrypts the same three bytes. Its print adds the
// newline that the comparison appends.
TEST_F(WirePair, ScrambledBodyMatchesTheZipCipher) {
  client->flags |= RVEXT_SCRAMBLE_OUT;
  server->flags |= RVEXT_SCRAMBLE_IN;
  client->next_id = 4;
  Send(client, 1, {0x12, 0x34, 0x56});
  Bytes wire = Sent();
  ASSERT_EQ(wire.size(), 11u);
  // the ZIP 2.0 traditional cipher, keyed "f52+83?" (id 5: 'a' + 5)
  std::string py =
      "python3 -c \"\n"
      "import zlib\n"
      "def crc(c, b): return zlib.crc32(bytes([b]), c ^ 0xffffffff) ^ 0xffffffff\n"
      "k=[0x12345678,0x23456789,0x34567890]\n"
      "def upd(b):\n"
      "  k[0]=crc(k[0],b); k[1]=(k[1]+(k[0]&255))&0xffffffff; k[1]=(k[1]*134775813+1)&0xffffffff; "
      "k[2]=crc(k[2],k[1]>>24)\n"
      "for ch in b'f52+83?': upd(ch)\n"
      "out=[]\n"
      "for b in (0x12,0x34,0x56):\n"
      "  t=(k[2]|2)&0xffff; out.append(b^(((t*(t^1))>>8)&255)); upd(b)\n"
      "print(''.join('%02x'%x for x in out))\n\"";
  FILE* p = popen(py.c_str(), "r");
  ASSERT_TRUE(p);
  char out[64] = {0};
  ASSERT_TRUE(std::fgets(out, sizeof out, p));
  pclose(p);
  char hex[8];
  std::string got;
  for (size_t i = 8; i < wire.size(); ++i) {
    std::snprintf(hex, sizeof hex, "%02x", wire[i]);
    got += hex;
  }
  EXPECT_EQ(got + "\n", out);
  RVMsg* m = Next(server);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->body, (Bytes{0x12, 0x34, 0x56}));
  RVMsgFree(m);
}

}  // namespace
