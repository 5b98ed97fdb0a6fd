// What both ends of the login share: the cipher floor, keys from the
// shared secret, the transcript's bytes (hand-written layout) and its
// signature, the reuse proof against the openssl command, proof texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connection/auth_common.h"
#include "crypto/crypto_runtime.h"
#include "platform/file.h"
#include "runtime/hex.h"
#include "tests/support/shell.h"
#include "tests/support/temp_system.h"

namespace {

// Fixture for every test here: SetUp initialises the crypto library through RVCryptoInitLibBare,
// and sys_ gives paths for scratch files such as generated keys and openssl input and output.
class AuthCommon : public testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs without the library
  // loaded.
  void SetUp() override { ASSERT_EQ(RVCryptoInitLibBare(), 0); }
  TempSystem sys_;
};

// Each case is an RVCipherEntry, printed as algorithm:bits:mode on failure, paired with 1 when
// RVAuthCipherAllowed accepts it and 0 otherwise.
TEST_F(AuthCommon, CipherFloor) {
  struct Case {
    RVCipherEntry entry;
    int allowed;
  } cases[] = {
      {{4, 128, 2}, 1}, {{4, 192, 1}, 1}, {{4, 256, 2}, 1}, {{4, 256, 3}, 0}, {{4, 256, 4}, 0},
      {{4, 256, 5}, 0}, {{4, 64, 2}, 0},  {{2, 128, 2}, 1}, {{2, 448, 1}, 1}, {{2, 64, 2}, 0},
      {{2, 456, 2}, 0}, {{3, 128, 2}, 1}, {{3, 80, 2}, 0},  {{6, 192, 2}, 1}, {{6, 192, 1}, 0},
      {{6, 128, 2}, 0}, {{5, 64, 2}, 0},  {{1, 0, 0}, 0},   {{1, 128, 2}, 0}, {{0, 0, 0}, 0},
      {{7, 128, 2}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RVAuthCipherAllowed(c.entry), c.allowed)
        << c.entry.algorithm << ":" << c.entry.bits << ":" << c.entry.mode;
  // The three outputs are packed into one number so that a single EXPECT shows all of them, e.g.
  // alg 2, mode 2, len 16 gives 20000 + 200 + 16 = 20216.
  int alg = 0, mode = 0, len = 0;
  RVAuthCipherForEntry({1, 0, 0}, &alg, &mode, &len);
  EXPECT_EQ(alg * 10000 + mode * 100 + len, 2 * 10000 + 2 * 100 + 16);  // Blowfish CBC, 16 bytes
  // Here 40000 + 100 + 24 = 40124 is expected; the 24-byte length matches the entry's 192 bits
  // (192 / 8).
  RVAuthCipherForEntry({4, 192, 1}, &alg, &mode, &len);
  EXPECT_EQ(alg * 10000 + mode * 100 + len, 4 * 10000 + 1 * 100 + 24);
}

// The key is the secret repeated from its first byte up to the requested length: 3 bytes stretched
// to 8 give 00 11 22 00 11 22 00 11, a shorter length takes a prefix, and an empty secret or zero
// length returns -1.
TEST_F(AuthCommon, KeyFromSecretRepeatsFromTheStart) {
  const unsigned char secret[] = {0x00, 0x11, 0x22};
  unsigned char key[8];
  ASSERT_EQ(RVAuthKeyFromSecret(secret, 3, 8, key), 0);
  EXPECT_EQ(RVHexEncode(key, 8), "0011220011220011");
  ASSERT_EQ(RVAuthKeyFromSecret(secret, 3, 2, key), 0);
  EXPECT_EQ(RVHexEncode(key, 2), "0011");
  EXPECT_EQ(RVAuthKeyFromSecret(secret, 0, 2, key), -1);
  EXPECT_EQ(RVAuthKeyFromSecret(secret, 3, 0, key), -1);
}

TEST_F(AuthCommon, TranscriptBytesLayout) {
  RVAuthTranscript t;
  t.challenge = {0xAA, 0xBB};
  t.host_key_text = "H";
  t.server_dh_text = "S1";
  t.client_dh_text = "";
  t.offer = {0x00, 0x04, 0x01, 0x00, 0x00, 0x02};
  t.choice = {0x00, 0x04, 0x01, 0x00, 0x00, 0x02};
  t.client_cipher = {0x01};
  t.server_cipher = {0x02, 0x03};
  // "TQFS-TRANSCRIPT-1", then each part as a 4-byte length and its bytes.
  std::string expected =
      "545146532d5452414e5343524950542d31"
      "00000002aabb"
      "0000000148"
      "000000025331"
      "00000000"
      "00000006000401000002"
      "00000006000401000002"
      "0000000101"
      "000000020203";
  // Worked through: the challenge AA BB becomes 00000002 aabb, and the empty client_dh_text leaves
  // only its zero length 00000000.
  std::vector<unsigned char> bytes = RVAuthTranscriptBytes(t);
  EXPECT_EQ(RVHexEncode(bytes.data(), bytes.size()), expected);
}

// Signs a transcript with a fresh 2048-bit RSA key made by openssl and verifies it with the public
// key parsed back from its text form.
TEST_F(AuthCommon, TranscriptSignatureCoversEveryPart) {
  std::string out, err;
  std::string pem = sys_.path("host.pem");
  ASSERT_EQ(RunSplit("openssl genrsa -out " + Quoted(pem) + " 2048", &out, &err), 0) << err;
  RVCryptoLib* lib = RVCryptoGetLib();
  void* priv = lib->private_key_read_file(pem.c_str(), nullptr, RV_CRYPTO_RSA);
  ASSERT_NE(priv, nullptr);
  char* text = lib->key_to_text(priv, RV_CRYPTO_RSA);
  ASSERT_NE(text, nullptr);
  std::string key_text = text;
  lib->mem_free(text);
  // The "tq-rsa " prefix is added only when key_to_text did not already produce it, since
  // RVCryptoKeyFromText is given that form.
  if (key_text.rfind("tq-rsa ", 0) != 0) key_text = "tq-rsa " + key_text;
  RVCryptoKey* host = RVCryptoKeyFromText(key_text.c_str());
  ASSERT_NE(host, nullptr);

  RVAuthTranscript t;
  t.challenge.assign(RV_AUTH_CHALLENGE_BYTES, 0x5A);
  t.host_key_text = key_text;
  t.server_dh_text = "tq-dh 1 2 3";
  t.client_dh_text = "tq-dh 1 2 4";
  t.offer = {0, 4, 1, 0, 0, 2};
  t.choice = {0, 4, 1, 0, 0, 2};
  t.client_cipher = {0, 4, 0, 2, 0, 32, 0, 16};
  t.server_cipher = {0, 4, 0, 2, 0, 32, 0, 16};
  std::string sig;
  ASSERT_EQ(RVAuthTranscriptSign(priv, t, &sig), 0);
  EXPECT_EQ(sig.rfind(RV_TRANSCRIPT_SIG_PREFIX, 0), 0u);
  // 4 characters of prefix come ahead of 512 hex digits, the 256 bytes of a 2048-bit signature.
  EXPECT_EQ(sig.size(), 4u + 2 * 256);
  EXPECT_EQ(RVAuthTranscriptVerify(host, t, sig), 0);

  // Any part changed, a signature changed, none sent.
  auto tampered = [&](auto change) {
    // Each case changes a copy, so t and sig stay the same across cases and only one part differs
    // from what was signed.
    RVAuthTranscript u = t;
    change(u);
    return RVAuthTranscriptVerify(host, u, sig);
  };
  // Index 127 lies within the challenge only while RV_AUTH_CHALLENGE_BYTES is at least 128.
  EXPECT_EQ(tampered([](RVAuthTranscript& u) { u.challenge[127] ^= 1; }), -1);
  EXPECT_EQ(tampered([](RVAuthTranscript& u) { u.server_dh_text += "0"; }), -1);
  EXPECT_EQ(tampered([](RVAuthTranscript& u) { u.client_dh_text = "tq-dh 1 2 5"; }), -1);
  EXPECT_EQ(tampered([](RVAuthTranscript& u) { u.offer[1] = 2; }), -1);
  EXPECT_EQ(tampered([](RVAuthTranscript& u) { u.choice[5] = 1; }), -1);
  EXPECT_EQ(tampered([](RVAuthTranscript& u) { u.client_cipher.back() ^= 1; }), -1);
  EXPECT_EQ(tampered([](RVAuthTranscript& u) { u.server_cipher.push_back(0); }), -1);
  std::string bad = sig;
  // Position 10 is past the prefix, so one hex digit of the signature body changes.
  bad[10] = bad[10] == '0' ? '1' : '0';
  EXPECT_EQ(RVAuthTranscriptVerify(host, t, bad), -1);
  EXPECT_EQ(RVAuthTranscriptVerify(host, t, "ts1:zz"), -1);
  // Verify returns -1 for a signature that is present but wrong or malformed, and 1 when none is
  // sent; a text without the prefix, like "anything", counts as none.
  EXPECT_EQ(RVAuthTranscriptVerify(host, t, ""), 1);
  EXPECT_EQ(RVAuthTranscriptVerify(host, t, "anything"), 1);
  RVCryptoKeyFree(host);
  lib->key_free(priv, RV_CRYPTO_RSA);
}

// The proof against the openssl command: AES-128-CBC, the vector filled with
// the counter's byte, the buffer rotated by the counter, PKCS #7 padding.
TEST_F(AuthCommon, ReuseProofMatchesOpensslEnc) {
  const std::string key_hex = "000102030405060708090a0b0c0d0e0f";
  std::vector<unsigned char> key;
  ASSERT_EQ(RVHexDecode(key_hex.data(), key_hex.size(), &key), 0);
  std::vector<unsigned char> material(40);
  for (size_t i = 0; i < material.size(); ++i) material[i] = static_cast<unsigned char>(0xA0 + i);
  // Counter 256 sets the two parts apart: the vector bytes come from 256 & 0xFF = 00, while the
  // rotation is 256 % 40 = 16.
  for (int counter : {1, 2, 256}) {
    SCOPED_TRACE(counter);
    std::string proof;
    ASSERT_EQ(RVAuthReuseProof(4, 2, 16, key.data(), material.data(), 40, counter, &proof), 0);
    std::vector<unsigned char> plain(40);
    // Byte i of the expected plaintext is material[(counter + i) % 40]; for counter 2 it starts at
    // A2 and ends with A0 A1 after wrapping.
    for (int i = 0; i < 40; ++i) plain[static_cast<size_t>(i)] = material[static_cast<size_t>((counter + i) % 40)];
    std::string iv;
    char b[3];
    for (int i = 0; i < 16; ++i) {
      snprintf(b, sizeof b, "%02x", counter & 0xFF);
      iv += b;
    }
    std::string in = sys_.path("plain.bin"), out_file = sys_.path("enc.bin");
    ASSERT_EQ(PlatWriteFileAtomic(in.c_str(), std::string(plain.begin(), plain.end()), 0600), 0);
    std::string out, err;
    ASSERT_EQ(RunSplit("openssl enc -aes-128-cbc -K " + key_hex + " -iv " + iv + " -in " + Quoted(in) + " -out " +
                           Quoted(out_file),
                       &out, &err),
              0)
        << err;
    std::string enc;
    ASSERT_EQ(PlatReadFile(out_file.c_str(), &enc), 0);
    std::string expected = RVHexEncode(reinterpret_cast<const unsigned char*>(enc.data()), enc.size());
    // The proof is the ciphertext in hex, an underscore, then the counter in decimal.
    EXPECT_EQ(proof, expected + "_" + std::to_string(counter));
  }
  std::string proof;
  // Refused inputs: material lengths 0 and 1024, counter 0, and algorithm 1.
  EXPECT_EQ(RVAuthReuseProof(4, 2, 16, key.data(), material.data(), 0, 1, &proof), -1);
  EXPECT_EQ(RVAuthReuseProof(4, 2, 16, key.data(), material.data(), 1024, 1, &proof), -1);
  EXPECT_EQ(RVAuthReuseProof(4, 2, 16, key.data(), material.data(), 40, 0, &proof), -1);
  EXPECT_EQ(RVAuthReuseProof(1, 2, 16, key.data(), material.data(), 40, 1, &proof), -1);
}

// "ab_cd_256" splits into hex "ab_cd" and counter 256, so the split is at the last underscore; the
// counter must be a positive decimal with no leading zero, sign or trailing text, and a ten-digit
// counter is refused.
TEST_F(AuthCommon, ProofTextsAndEquality) {
  struct Case {
    const char* text;
    int ok;
    const char* hex;
    int counter;
  } cases[] = {
      {"abcd_1", 1, "abcd", 1},  {"ab_cd_256", 1, "ab_cd", 256}, {"abcd_", 0, "", 0}, {"_5", 0, "", 0},
      {"abcd", 0, "", 0},        {"abcd_0", 0, "", 0},           {"abcd_01", 0, "", 0}, {"abcd_-1", 0, "", 0},
      {"abcd_1x", 0, "", 0},     {"abcd_1234567890", 0, "", 0},
  };
  for (const Case& c : cases) {
    std::string hex;
    int counter = 0;
    int rc = RVAuthReuseProofSplit(c.text, &hex, &counter);
    EXPECT_EQ(rc == 0, c.ok == 1) << c.text;
    if (rc == 0) {
      EXPECT_EQ(hex, c.hex);
      EXPECT_EQ(counter, c.counter);
    }
  }
  // Lengths count as well as content ("abc" against "abcd" differs), and two empty strings are
  // equal.
  EXPECT_TRUE(RVAuthEqual("abc", "abc"));
  EXPECT_FALSE(RVAuthEqual("abc", "abd"));
  EXPECT_FALSE(RVAuthEqual("abc", "abcd"));
  EXPECT_FALSE(RVAuthEqual("", "a"));
  EXPECT_TRUE(RVAuthEqual("", ""));
}

}  // namespace
