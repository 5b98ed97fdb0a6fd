// The login server's messages against bytes written by hand from their
// layouts: every body tqfsd sends, and its readers of every client body.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connection/ext.h"
#include "crypto/crypto_runtime.h"
#include "crypto/scramble.h"
#include "server/fsd_messages.h"

namespace {

// Bytes from a string literal (which may hold zero bytes: give its size).
FsdBytes B(const char* s, size_t n) { return FsdBytes(s, s + n); }
// Subtracting one drops the literal's terminating zero, so BYTES("AB") gives two bytes while zero
// bytes inside the literal are kept.
#define BYTES(lit) B(lit, sizeof(lit) - 1)

// Bytes from a hexadecimal text with optional spaces.
FsdBytes H(const std::string& hex) {
  // Spaces are removed first, then each pair of digits becomes one byte: "7F FD" becomes "7FFD",
  // which gives 0x7F, 0xFD. A lone final digit is dropped because i + 1 < size fails for it.
  FsdBytes out;
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// Appends the parts in the order given, so a body can be assembled field by field as the layout
// lists them.
FsdBytes Cat(std::initializer_list<FsdBytes> parts) {
  FsdBytes out;
  for (const FsdBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Gives count bytes counting up from `from`, each wrapped to a byte. Seq(0, 16) is 00 through 0F.
FsdBytes Seq(int from, int count) {
  FsdBytes out;
  for (int i = 0; i < count; ++i) out.push_back(static_cast<unsigned char>(from + i));
  return out;
}

// Each builder's output is compared with hand-written bytes. Lengths and numbers are big-endian. A
// string is a two-byte length followed by its bytes: "tq-rsa AB 03" is 12 characters, hence 00 0C.
TEST(FsdMessages, ServerBodiesMatchTheirLayouts) {
  const unsigned char sig[] = {1, 2, 3};
  // The vector counts up while the key and the second vector are filled with 0x11 and 0x22, so a
  // field written in the wrong place changes the bytes visibly.
  FsdBytes iv = Seq(0, 16), key = FsdBytes(16, 0x11), iv2 = FsdBytes(16, 0x22);
  const unsigned char mask[] = {0x22, 0, 0, 0};
  struct Case {
    const char* what;
    FsdBytes got, want;
  } cases[] = {
      {"1031", FsdBody1031(0), H("00 00")},
      {"1032", FsdBodyKeyText("tq-rsa AB 03"), Cat({H("00 0C"), BYTES("tq-rsa AB 03")})},
      {"1033", FsdBodyKeyText("tq-dh 17 05 0B"), Cat({H("00 0E"), BYTES("tq-dh 17 05 0B")})},
      {"1034 default offer", FsdBody1034({{4, 256, 2}, {4, 128, 2}}), H("00 04 01 00 00 02  00 04 00 80 00 02")},
      {"1036", FsdBody1036(4, 2, 32, iv.data(), 16), Cat({H("00 04 00 02 00 20 00 10"), Seq(0, 16)})},
      {"1038", FsdBody1038("ts1:ab", sig, 3), Cat({H("00 06"), BYTES("ts1:ab"), H("00 03 01 02 03")})},
      {"1038 without transcript", FsdBody1038("", sig, 3), H("00 00 00 03 01 02 03")},
      {"1044", FsdBody1044(4, 2, key.data(), 16, iv2.data(), 16),
       Cat({H("00 04 00 02 00 10"), FsdBytes(16, 0x11), H("00 10"), FsdBytes(16, 0x22)})},
      {"1044 none", FsdBody1044None(), H("00 01")},
      {"1045", FsdBody1045("ab", "al", sig, 3, 4, 2, 32), H("00 02 61 62  00 02 61 6C  00 03 01 02 03  00 04 00 02 00 20")},
      {"1040", FsdBody1040(mask, 4, 0), H("00 04 22 00 00 00 00 00")},
      {"8000 32765", FsdBody8000(32765), H("7F FD")},
      {"8000 32763", FsdBody8000(32763), H("7F FB")},
      {"8000 32762", FsdBody8000(32762), H("7F FA")},
      {"8000 32767", FsdBody8000(32767), H("7F FF")},
      {"5007", FsdBody5007(2, 1, 0), H("00 02 00 00 00 01 00 00 00 00")},
      {"7000", FsdBodyText("bad"), H("00 03 62 61 64")},
      {"7001 empty", FsdBodyText(""), H("00 00")},
      {"1007 form 301", FsdBody1007(301), H("00 00 01 2D")},
      {"1030", FsdBody1030("/t"), H("00 01 00 02 2F 74")},
      {"acceptance 4.6.1", FsdBodyAccept(1, 4, 6, 1), H("00 00 00 01 00 04 00 06 00 01")},
  };
  // The case name goes into the failure message, so a mismatch names the builder that produced it.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// The acceptance is message type 0: it crosses the wire like any other.
TEST(FsdMessages, AcceptanceTypeZeroCrossesTheWire) {
  RVTransportEnd a, b;
  RVTransportMemoryPair(0, &a, &b);
  RVExt* server = RVExtFromTransport(a, 1);
  RVExt* client = RVExtFromTransport(b, 0);
  FsdBytes body = FsdBodyAccept(7, 4, 6, 1);
  // The send must report a positive result, and the flush must succeed, before the client side
  // reads from the in-memory pair.
  ASSERT_GT(RVExtSendSimple(server, 0, 0, body.data(), body.size()), 0);
  ASSERT_EQ(RVExtFlush(server), 0);
  RVMsg* m = RVExtGetMsg(client);
  ASSERT_NE(m, nullptr);
  // The type is checked as 0 and the body byte for byte, so the acceptance is not mistaken for a
  // missing message.
  EXPECT_EQ(m->type, 0);
  EXPECT_EQ(m->body, body);
  // The message is freed before both ends are.
  RVMsgFree(m);
  RVExtFree(client);
  RVExtFree(server);
}

TEST(FsdMessages, OpeningRequest) {
  // Process 4321 from 127.0.0.1.
  FsdBytes body = Cat({H("00 06 00 07 00 05 00 12"), BYTES("127.0.0.1_00004321"), H("00 00 10 E1 00 00")});
  FsdOpening o;
  ASSERT_EQ(FsdReadOpening(1000, body, &o), 0);
  EXPECT_EQ(o.version[0], 6);
  EXPECT_EQ(o.version[1], 7);
  EXPECT_EQ(o.version[2], 5);
  EXPECT_EQ(o.client_id, "127.0.0.1_00004321");
  EXPECT_EQ(o.pid, 4321);
  EXPECT_EQ(o.auth_ident, "");
  // With an authentication ident.
  FsdBytes with = body;
  // Removes the empty ident's two length bytes and puts in a two-byte ident "ab".
  with.resize(with.size() - 2);
  with = Cat({with, H("00 02 61 62")});
  ASSERT_EQ(FsdReadOpening(1001, with, &o), 0);
  EXPECT_EQ(o.auth_ident, "ab");

  struct Bad {
    const char* what;
    int type;
    FsdBytes body;
  } bad[] = {
      {"ends in the pid", 1000, FsdBytes(body.begin(), body.begin() + 30)},
      {"string past the body", 1000, Cat({H("00 06 00 07 00 05 00 40"), BYTES("127.0.0.1")})},
      {"a byte too many", 1000, Cat({body, H("00")})},
      {"empty", 1000, {}},
      {"unlisted type with a body", 1020, H("00 06")},
  };
  for (const Bad& b : bad) EXPECT_EQ(FsdReadOpening(b.type, b.body, &o), -1) << b.what;
  // Types outside the list carry nothing.
  ASSERT_EQ(FsdReadOpening(1020, {}, &o), 0);
  EXPECT_EQ(o.type, 1020);
  EXPECT_EQ(o.client_id, "");
}

TEST(FsdMessages, LoginAnswerAtBothFormVersions) {
  // Form 301: the user and the current form ("AB" + the password scrambled with "AB").
  char scrambled[64];
  // For the two-character password, 4 scrambled characters are taken, so the form string is "AB" +
  // 4 = 6 bytes, hence 00 06.
  RVScrambleWithKey("pw", scrambled, "AB");
  FsdBytes b301 = Cat({H("00 02 61 6C"), H("00 06"), BYTES("AB"), B(scrambled, 4)});
  std::string user, password;
  ASSERT_EQ(FsdRead1008(b301, 301, &user, &password), 0);
  EXPECT_EQ(user, "al");
  EXPECT_EQ(password, "pw");

  // Form 300: the fixed-key raw form, then the fixed-key hexadecimal form.
  char hex[64];
  RVScrambleWithKey("pw", hex, RV_SCRAMBLE_FIXED_KEY);
  unsigned char raw[2] = {'p', 'w'};
  RVScrambleInPlace(raw, 2, RV_SCRAMBLE_FIXED_KEY);
  // Form 300 is the user, then the two raw scrambled bytes, then the 4-character fixed-key text of
  // the same password.
  FsdBytes b300 = Cat({H("00 02 61 6C 00 02"), FsdBytes(raw, raw + 2), H("00 04"), B(hex, 4)});
  ASSERT_EQ(FsdRead1008(b300, 300, &user, &password), 0);
  EXPECT_EQ(password, "pw");
  // The two forms must carry the same password.
  FsdBytes mixed = b300;
  // Offset 6 is the first raw byte (after 00 02 61 6C 00 02). Flipping its low bit makes the raw
  // form disagree with the text form.
  mixed[6] ^= 0x01;
  EXPECT_EQ(FsdRead1008(mixed, 300, &user, &password), -1);
  // A 301 answer read as 300 lacks its third string.
  EXPECT_EQ(FsdRead1008(b301, 300, &user, &password), -1);
}

TEST(FsdMessages, KeyPhaseAnswers) {
  RVCipherEntry e{};
  ASSERT_EQ(FsdRead1035(H("00 04 01 00 00 02"), &e), 0);
  EXPECT_EQ(e.algorithm, 4);
  EXPECT_EQ(e.bits, 256);
  EXPECT_EQ(e.mode, 2);
  // The mode field is cut to one byte.
  EXPECT_EQ(FsdRead1035(H("00 04 01 00 00"), &e), -1);

  std::string text;
  FsdBytes challenge;
  // The challenge length 0x80 announces 128 bytes.
  FsdBytes c1037 = Cat({H("00 05"), BYTES("tq-rs"), H("00 80"), Seq(0, 128)});
  ASSERT_EQ(FsdRead1037(c1037, &text, &challenge), 0);
  EXPECT_EQ(text, "tq-rs");
  EXPECT_EQ(challenge, Seq(0, 128));
  // A complete 127-byte challenge is refused too, not only a truncated one.
  EXPECT_EQ(FsdRead1037(Cat({H("00 05"), BYTES("tq-rs"), H("00 7F"), Seq(0, 127)}), &text, &challenge), -1);
  // The length says 128, but only 100 bytes follow.
  EXPECT_EQ(FsdRead1037(Cat({H("00 05"), BYTES("tq-rs"), H("00 80"), Seq(0, 100)}), &text, &challenge), -1);

  ASSERT_EQ(FsdRead1033(Cat({H("00 0E"), BYTES("tq-dh 17 05 0B")}), &text), 0);
  EXPECT_EQ(text, "tq-dh 17 05 0B");
  // Length 0xFFFF is far beyond the five bytes present.
  EXPECT_EQ(FsdRead1033(Cat({H("FF FF"), BYTES("tq-dh")}), &text), -1);

  FsdClientCipher cc;
  ASSERT_EQ(FsdRead1036(Cat({H("00 04 00 02 00 20 00 10"), Seq(0, 16)}), &cc), 0);
  EXPECT_EQ(cc.algorithm, 4);
  EXPECT_EQ(cc.mode, 2);
  EXPECT_EQ(cc.key_len, 32);
  EXPECT_EQ(cc.iv, Seq(0, 16));
  // The same layout with a 16-byte vector is accepted above. A 33-byte vector is refused even
  // though all its bytes are present.
  EXPECT_EQ(FsdRead1036(Cat({H("00 04 00 02 00 20 00 21"), Seq(0, 33)}), &cc), -1);  // vector of 33
}

TEST(FsdMessages, AuthenticationAnswers) {
  // 1043: user and the current form of "pw".
  char scrambled[64];
  RVScrambleWithKey("pw", scrambled, "XY");
  std::string user, password, token, proof;
  // Length 6 covers the key "XY" plus the 4 scrambled characters of "pw".
  ASSERT_EQ(FsdRead1043(Cat({H("00 05"), BYTES("alice"), H("00 06"), BYTES("XY"), B(scrambled, 4)}), &user, &password), 0);
  EXPECT_EQ(user, "alice");
  EXPECT_EQ(password, "pw");
  EXPECT_EQ(FsdRead1043(Cat({H("00 05"), BYTES("alice"), H("00 05"), BYTES("XYabc")}), &user, &password), -1);  // odd form

  // 1046: attributes 401, 402, 403.
  ASSERT_EQ(FsdRead1046(H("00 01 61  00 02 74 6B  00 04 61 62 5F 31"), &user, &token, &proof), 0);
  EXPECT_EQ(user, "a");
  EXPECT_EQ(token, "tk");
  EXPECT_EQ(proof, "ab_1");

  // 1044: the no-cipher answer and a full one.
  FsdClientCipher cc;
  // Algorithm 1, mode 1, then a zero key length and a zero vector length.
  ASSERT_EQ(FsdRead1044(H("00 01 00 01 00 00 00 00"), &cc), 0);
  EXPECT_EQ(cc.algorithm, RV_CIPHER_NONE);
  EXPECT_TRUE(cc.key.empty());
  ASSERT_EQ(FsdRead1044(Cat({H("00 04 00 02 00 10"), FsdBytes(16, 0x11), H("00 10"), FsdBytes(16, 0x22)}), &cc), 0);
  EXPECT_EQ(cc.key, FsdBytes(16, 0x11));
  EXPECT_EQ(cc.iv, FsdBytes(16, 0x22));
  struct Bad {
    const char* what;
    FsdBytes body;
  } bad[] = {
      {"no cipher, short", H("00 01 00 01 00 00")},
      {"no cipher with a key length", H("00 01 00 01 00 10 00 00")},
      {"key past the body", Cat({H("00 04 00 02 00 20"), FsdBytes(16, 0x11)})},
      {"vector of 33", Cat({H("00 04 00 02 00 10"), FsdBytes(16, 0x11), H("00 21"), FsdBytes(33, 0x22)})},
      {"key of 65,535 bytes announced", H("00 04 00 02 FF FF")},
  };
  for (const Bad& b : bad) EXPECT_EQ(FsdRead1044(b.body, &cc), -1) << b.what;

  // 1042 and 1047.
  int32_t pid = 0;
  // A string "jo" followed by the 32-bit pid 0x10E1 = 4321.
  ASSERT_EQ(FsdReadIdentity(H("00 02 6A 6F 00 00 10 E1"), &user, &pid), 0);
  EXPECT_EQ(user, "jo");
  EXPECT_EQ(pid, 4321);
  ASSERT_EQ(FsdRead1047(H("00 02 6A 6F"), &user), 0);
  // The length says 3, but 2 bytes follow.
  EXPECT_EQ(FsdRead1047(H("00 03 6A 6F"), &user), -1);
}

TEST(FsdMessages, ClientInformationAndProveAnswer) {
  // The third and fifth fields are both 00 00 but come out as "" and "0". The fifth and last
  // fields are read as 16-bit numbers written in decimal, so 00 40 gives "64".
  FsdBytes body = Cat({H("00 04"), BYTES("None"), H("00 07"), BYTES("WINDOWS"), H("00 00"), H("00 0A"),
                       BYTES("Machine=h,"), H("00 00"), H("00 02"), BYTES("tq"), H("00 07"), BYTES("Unknown"),
                       H("00 07"), BYTES("Unknown"), H("00 07"), BYTES("Unknown"), H("00 40")});
  std::vector<std::string> fields;
  ASSERT_EQ(FsdRead2023(body, &fields), 0);
  EXPECT_EQ(fields, (std::vector<std::string>{"None", "WINDOWS", "", "Machine=h,", "0", "tq", "Unknown", "Unknown",
                                              "Unknown", "64"}));
  // An empty body is accepted and gives no fields.
  ASSERT_EQ(FsdRead2023({}, &fields), 0);
  EXPECT_TRUE(fields.empty());
  // Dropping the last byte leaves the final number with one byte.
  EXPECT_EQ(FsdRead2023(FsdBytes(body.begin(), body.end() - 1), &fields), -1);

  int status = -1;
  FsdBytes content;
  // Status 00 00 followed by the string "hi".
  ASSERT_EQ(FsdRead8000(H("00 00 00 02 68 69"), &status, &content), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(content, BYTES("hi"));
  // A status of 32767 with no content after it is accepted.
  ASSERT_EQ(FsdRead8000(H("7F FF"), &status, &content), 0);
  EXPECT_EQ(status, 32767);
  EXPECT_EQ(FsdRead8000(H("00 00 02 01"), &status, &content), -1);  // 513 bytes announced
}

}  // namespace
