// Known answers of the login's derivations, each against an independent
// oracle run at test time: the secret of a login from fixed exponents
// (python3), channel keys taken from a fixed secret and used
// by the channel cipher (the openssl command's enc), the reuse proofs of
// counters 1, 2 and 256 (the openssl command), and the option-word formula
// and the session options from descriptors (written out by hand).
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "connection/auth_common.h"
#include "connection/ext.h"
#include "connection/ext_channel.h"
#include "connection/ext_runtime.h"
#include "connection/known_hosts.h"
#include "connection/secure_auth.h"
#include "connection/session.h"
#include "crypto/crypto_runtime.h"
#include "crypto/openssl_key.h"
#include "crypto/scramble.h"
#include "platform/system.h"
#include "runtime/hex.h"
#include "runtime/util.h"
#include "tests/connection/login_server.h"
#include "tests/support/child.h"
#include "tests/support/report_capture.h"
#include "tests/support/temp_system.h"

namespace {


class LoginKnownAnswers : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RVCryptoInitLib(), 0);
    ASSERT_EQ(RVExtInit(), 0);
  }
  void TearDown() override { RVExtFreeAll(); }

  // What `openssl enc` gives for `plain` with the cipher name, key and
  // vector (hexadecimal), PKCS padding; lower-case hexadecimal.
  std::string OpensslEnc(const std::string& cipher, const std::string& key_hex, const std::string& iv_hex,
                         const Bytes& plain) {
    std::string in = sys_.path("plain.bin");
    FILE* f = std::fopen(in.c_str(), "wb");
    if (!f) return "";
    std::fwrite(plain.data(), 1, plain.size(), f);
    std::fclose(f);
    std::string out;
    int rc = TqRunCommand("openssl enc -" + cipher + " -provider legacy -provider default -K " + key_hex + " -iv " +
                              iv_hex + " -in " + in + " | od -An -v -tx1 | tr -d ' \\n'",
                          &out);
    return rc == 0 ? out : "error";
  }

  TempSystem sys_;
};

// Key bytes from a fixed secret: its prefix, repeated from its start when
// the key is longer; algorithm 1 maps to Blowfish CBC with 16 bytes.
TEST_F(LoginKnownAnswers, ChannelKeysFromTheSecret) {
  Bytes secret(20);
  for (size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<unsigned char>(0xC0 + i);
  struct Case {
    int key_len;
    std::string hex;
  } cases[] = {
      {8, "c0c1c2c3c4c5c6c7"},
      {16, "c0c1c2c3c4c5c6c7c8c9cacbcccdcecf"},
      {20, "c0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3"},
      {32, "c0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3c0c1c2c3c4c5c6c7c8c9cacb"},
  };
  for (const Case& c : cases) {
    Bytes key(static_cast<size_t>(c.key_len));
    ASSERT_EQ(RVAuthKeyFromSecret(secret.data(), 20, c.key_len, key.data()), 0);
    EXPECT_EQ(RVHexEncode(key.data(), key.size()), c.hex);
  }
  int algorithm, mode, key_len;
  RVAuthCipherForEntry(RVCipherEntry{1, 0, 0}, &algorithm, &mode, &key_len);
  EXPECT_EQ(algorithm, RV_CIPHER_BLOWFISH);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(key_len, 16);

  // The channel's cipher with those keys is the standard one.
  struct Cipher {
    int algorithm, mode, key_len;
    const char* name;
  } ciphers[] = {{RV_CIPHER_AES, 2, 32, "aes-256-cbc"}, {RV_CIPHER_AES, 2, 16, "aes-128-cbc"},
                 {RV_CIPHER_BLOWFISH, 2, 16, "bf-cbc"}};
  Bytes plain(37);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i * 11);
  for (const Cipher& c : ciphers) {
    SCOPED_TRACE(c.name);
    Bytes key(static_cast<size_t>(c.key_len));
    RVAuthKeyFromSecret(secret.data(), 20, c.key_len, key.data());
    int iv_len = c.algorithm == RV_CIPHER_AES ? 16 : 8;
    Bytes iv(static_cast<size_t>(iv_len), 0x5A);
    RVCryptoCipher* state = RVChannelNewState(c.algorithm, c.mode, key.data(), c.key_len, iv.data(), iv_len);
    ASSERT_NE(state, nullptr);
    std::memcpy(state->iv, state->iv_base, static_cast<size_t>(iv_len));
    Bytes buf(plain);
    buf.resize(plain.size() + 32);
    int n = RVCryptoEncryptBuf(state, buf.data(), static_cast<int>(plain.size()));
    RVCryptoCipherFree(state);
    ASSERT_GT(n, 0);
    EXPECT_EQ(RVHexEncode(buf.data(), static_cast<size_t>(n)),
              OpensslEnc(c.name, RVHexEncode(key.data(), key.size()), RVHexEncode(iv.data(), iv.size()), plain));
  }
}

// Reuse proofs: the buffer rotated by the counter, the vector filled with
// the counter's low byte, AES-256 CBC with the saved key.
TEST_F(LoginKnownAnswers, ReuseProofs) {
  Bytes key(32), material(40);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(0x10 + i);
  for (size_t i = 0; i < material.size(); ++i) material[i] = static_cast<unsigned char>(i * 7 + 3);
  for (int counter : {1, 2, 256}) {
    SCOPED_TRACE(counter);
    std::string proof;
    ASSERT_EQ(RVAuthReuseProof(RV_CIPHER_AES, 2, 32, key.data(), material.data(), 40, counter, &proof), 0);
    Bytes rotated(40);
    for (int i = 0; i < 40; ++i) rotated[static_cast<size_t>(i)] = material[static_cast<size_t>((counter + i) % 40)];
    Bytes iv(16, static_cast<unsigned char>(counter & 0xFF));
    std::string expect = OpensslEnc("aes-256-cbc", RVHexEncode(key.data(), 32), RVHexEncode(iv.data(), 16), rotated) +
                         "_" + std::to_string(counter);
    EXPECT_EQ(proof, expect);
  }
  // The client's counter rises on the earlier connection; the proof goes
  // to the new one's attribute 403 with 401 and 402 from 1045's strings.
  RVTransportEnd a, b;
  RVTransportMemoryPair(0, &a, &b);
  RVExt* earlier = RVExtFromTransport(a, 0);
  RVExt* fresh = RVExtFromTransport(b, 0);
  earlier->text_attr[4] = "tok";
  earlier->text_attr[5] = "alice";
  earlier->server_key = material;
  earlier->saved_key = key;
  earlier->cipher_algorithm = RV_CIPHER_AES;
  earlier->cipher_mode = 2;
  earlier->reuse_key_len = 32;
  earlier->reuse_counter = 255;
  ASSERT_EQ(RVAuthReuse(fresh, earlier), 0);
  std::string proof;
  RVAuthReuseProof(RV_CIPHER_AES, 2, 32, key.data(), material.data(), 40, 256, &proof);
  EXPECT_EQ(fresh->text_attr[2], proof);
  EXPECT_EQ(fresh->text_attr[1], "tok");
  EXPECT_EQ(fresh->text_attr[0], "alice");
  EXPECT_EQ(earlier->reuse_counter, 256);
  // No material: no proof, and the attribute stays empty.
  earlier->server_key.clear();
  EXPECT_EQ(RVAuthReuse(fresh, earlier), -1);
  EXPECT_TRUE(fresh->text_attr[2].empty());
  RVExtFree(earlier);
  RVExtFree(fresh);
}

// 5007: word = (values AND mask) OR (word AND NOT mask); clearing bit 0 of
// word B drops the session's password.
TEST_F(LoginKnownAnswers, OptionWords) {
  struct Case {
    uint32_t a, b;  // words before
    int selector;
    uint32_t mask, values;
    uint32_t want_a, want_b;
    bool keeps_password;
  } cases[] = {
      {31, 1, 1, 0xF0, 0xA5, 0xAF, 1, true},
      {31, 1, 1, 0xFFFFFFFF, 0, 0, 1, true},
      {31, 1, 2, 0x1, 0x0, 31, 0, false},
      {31, 1, 2, 0x6, 0xFF, 31, 7, true},
      {31, 1, 3, 0xFF, 0x0, 31, 1, true},  // no such word: nothing changes
      {31, 3, 2, 0x0, 0x0, 31, 3, true},
  };
  RVTransportEnd a, b;
  RVTransportMemoryPair(0, &a, &b);
  RVExt* e = RVExtFromTransport(a, 0);
  for (const Case& c : cases) {
    RVSession s{};
    std::snprintf(s.password, sizeof s.password, "ABcafe");
    s.flags = RVSESS_REMEMBER_PASSWORD;
    e->option_words[0] = c.a;
    e->option_words[1] = c.b;
    RVSessionSetOption(e, &s, c.selector, c.mask, c.values);
    EXPECT_EQ(e->option_words[0], c.want_a);
    EXPECT_EQ(e->option_words[1], c.want_b);
    EXPECT_EQ(s.password[0] != '\0', c.keeps_password);
    EXPECT_EQ((s.flags & RVSESS_REMEMBER_PASSWORD) != 0, c.keeps_password);
  }
  RVExtFree(e);
  RVTransportEnd unused = b;
  if (unused.ops) unused.ops->close(unused.ctx);
}

// The session from descriptors: names, versions and the stored password
// forms, and values too long to hold (refused, never cut).
TEST_F(LoginKnownAnswers, SessionOptionsTable) {
  // A password whose fixed-key raw form holds no byte a descriptor cannot carry.
  std::string plain, raw;
  for (const char* candidate : {"tiger", "lion-7", "otter", "heron42", "badger", "falcon"}) {
    std::string r(candidate);
    RVScrambleInPlace(reinterpret_cast<unsigned char*>(r.data()), r.size(), RV_SCRAMBLE_FIXED_KEY);
    bool ok = true;
    for (unsigned char ch : r) ok = ok && ch != 0 && ch != ',' && ch != '=' && ch != '"';
    if (ok) {
      plain = candidate;
      raw = r;
      break;
    }
  }
  ASSERT_FALSE(plain.empty());
  std::vector<char> hex(2 * plain.size() + 1);
  RVScrambleWithKey(plain.c_str(), hex.data(), RV_SCRAMBLE_FIXED_KEY);
  std::string current(2 * plain.size() + 3, '\0');
  RVScrambleAt(plain.c_str(), current.data(), 1234567u);
  current.resize(std::strlen(current.c_str()));
  struct Case {
    std::string desc;
    int result;
    const char* name;
    int version;
    bool password_is_plain;  // the stored password reads back as `plain`
  } cases[] = {
      {"Machine=srv,Version=213,Usr=bob,Pwd=" + raw, 0, "srv", 213, true},
      {"Machine=srv,Version=250,Usr=bob,Pwd=" + std::string(hex.data()), 0, "srv", 250, true},
      {"Machine=srv,Usr=bob,Pwd=" + current, 0, "srv", 675, true},
      {"Type=TCP,Port=1412", 0, "???", 675, false},
      {"Name=" + std::string(40, 'n') + ",Machine=srv", 0, "nnnnnnnnnnnnnnnnnnnnnnnnnnnnn", 675, false},
      {"Machine=srv,Usr=" + std::string(128, 'u'), -1, nullptr, 0, false},
      {"Machine=srv,App=" + std::string(32, 'a'), -1, nullptr, 0, false},
      {"Machine=" + std::string(190, 'm') + ",Port=1", -1, nullptr, 0, false},  // 201 characters
  };
  ReportCapture reports;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc.substr(0, 60));
    RVSession s{};
    EXPECT_EQ(RVSessionOptions(&s, c.desc.c_str(), 0x20 | 0x40 | 0x2 | 0x400), c.result);
    if (c.result != 0) {
      EXPECT_EQ(s.password[0], '\0');
      continue;
    }
    EXPECT_STREQ(s.name, c.name);
    EXPECT_EQ(s.version, c.version);
    EXPECT_EQ(s.flags & 0x2, 0x2u);
    EXPECT_EQ(s.flags & 0x400, 0u);
    if (c.password_is_plain) {
      EXPECT_STREQ(s.user, "bob");
      EXPECT_EQ(s.flags & (RVSESS_REMEMBER_USER | RVSESS_REMEMBER_PASSWORD),
                static_cast<uint32_t>(RVSESS_REMEMBER_USER | RVSESS_REMEMBER_PASSWORD));
      std::vector<char> back(std::strlen(s.password) + 1);
      ASSERT_EQ(RVUnscrambleCurrent(s.password, back.data()), 0);
      EXPECT_EQ(std::string(back.data()), plain);
    }
  }
}

// The choice among offered entries and the size of an RSA key text.
TEST_F(LoginKnownAnswers, ChoiceAndHostKeySize) {
  const RVCipherEntry offer[] = {{5, 64, 2}, {4, 256, 3}, {2, 128, 2}, {4, 256, 2}};
  EXPECT_EQ(RVAuthChooseEntry(offer, 4, 0), 2);
  EXPECT_EQ(RVAuthChooseEntry(offer, 4, 1), 0);
  EXPECT_EQ(RVAuthChooseEntry(offer, 2, 0), -1);
  EXPECT_EQ(RVAuthChooseEntry(offer, 0, 1), -1);
  // "AAEAAQ==" is 0x00 0x01 0x00 0x01: 17 bits; a leading zero byte does not count.
  EXPECT_EQ(RVAuthRsaBits("tq-rsa AAEAAQ== AAEAAQ=="), 17);
  EXPECT_EQ(RVAuthRsaBits("tq-rsa AP8= AAEAAQ=="), 8);
  EXPECT_EQ(RVAuthRsaBits("tq-rsa"), -1);
  EXPECT_EQ(RVAuthRsaBits("tq-rsa !!!! AAEAAQ=="), -1);
}

}  // namespace

namespace {

std::string g_prime_hex;  // the group's prime, seen by the swapped slot

// Private exponents handed out by the swapped key-generation slot, in the
// order the keys are made (the server's first, then the client's).
std::vector<std::string> g_exponents;
int (*g_real_generate)(void*, int) = nullptr;

// A DH key pair of the key's group with the next fixed exponent.
int FixedDhGenerate(void* dh, int type) {
  auto* holder = static_cast<CryptoLibKey*>(dh);
  if (type != RV_CRYPTO_DH || g_exponents.empty()) return g_real_generate(dh, type);
  std::string x = g_exponents.front();
  g_exponents.erase(g_exponents.begin());
  BIGNUM *p = nullptr, *g = nullptr, *priv = nullptr;
  BIGNUM* pub = BN_new();
  BN_CTX* bctx = BN_CTX_new();
  EVP_PKEY* pair = nullptr;
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM* list = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
  if (EVP_PKEY_get_bn_param(holder->pkey, OSSL_PKEY_PARAM_FFC_P, &p) == 1 &&
      EVP_PKEY_get_bn_param(holder->pkey, OSSL_PKEY_PARAM_FFC_G, &g) == 1 && BN_hex2bn(&priv, x.c_str()) > 0 &&
      BN_mod_exp(pub, g, priv, p, bctx) == 1 && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_P, p) == 1 &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_G, g) == 1 &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PUB_KEY, pub) == 1 &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, priv) == 1 && (list = OSSL_PARAM_BLD_to_param(bld)) &&
      EVP_PKEY_fromdata_init(ctx) == 1)
    EVP_PKEY_fromdata(ctx, &pair, EVP_PKEY_KEYPAIR, list);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(list);
  OSSL_PARAM_BLD_free(bld);
  BN_CTX_free(bctx);
  BN_free(g);
  BN_free(priv);
  BN_free(pub);
  char* hex = p ? BN_bn2hex(p) : nullptr;
  if (hex) g_prime_hex = hex;
  OPENSSL_free(hex);
  BN_free(p);
  if (!pair) return -1;
  EVP_PKEY_free(holder->pkey);
  holder->pkey = pair;
  return 0;
}

}  // namespace

// The secret of a whole login from fixed exponents whose shared value has a
// zero first byte: both ends use it without that byte (255 bytes of the
// 2,048-bit group), as python3's pow() gives it; the client's channel keys
// taken from it carry the login (the server decrypts what the client sent).
TEST_F(LoginKnownAnswers, SecretOfALoginFromFixedExponents) {
  const char* client_x = "1D5C0FFEE15900D5A1AD";
  const char* server_x = "2B00018";
  RVCryptoLib* lib = RVCryptoGetLib();
  g_real_generate = lib->dh_generate_key;
  g_exponents = {server_x, client_x};
  lib->dh_generate_key = FixedDhGenerate;
  std::string kh = RVKnownHostsPath();
  RVMakeDirs(kh.c_str());
  static RVLoginHooks hooks = {
      [](void*, std::string* u, std::string* p) {
        *u = "alice";
        *p = "ABcafe";
        return 0;
      },
      nullptr, nullptr, nullptr, 0, nullptr};
  RVSetLoginHooks(&hooks);
  ReportCapture reports;
  LoginServer server(LoginScript{});
  RVSession s{};
  std::string desc = "Machine=127.0.0.1,Port=" + std::to_string(server.port());
  ASSERT_EQ(RVSessionOptions(&s, desc.c_str(), 0), 0);
  int rc = RVSessionOpen(&s, 1000);
  for (int i = 0; rc == 0 && !server.got_info && i < 1000; ++i) PlatSleepMs(10);
  RVSessionFree(&s);
  server.Join();
  lib->dh_generate_key = g_real_generate;
  RVSetLoginHooks(nullptr);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(g_exponents.empty());
  std::string expected;
  ASSERT_EQ(TqRunCommand("python3 -c 'import sys; p = int(sys.argv[1], 16); "
                         "s = pow(pow(2, int(sys.argv[2], 16), p), int(sys.argv[3], 16), p); "
                         "print(s.to_bytes((s.bit_length() + 7) // 8, \"big\").hex())' " +
                             g_prime_hex + " " + client_x + " " + server_x,
                         &expected),
            0);
  while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
  ASSERT_EQ(expected.size(), 2u * 255);
  EXPECT_EQ(RVHexEncode(server.secret.data(), server.secret.size()), expected);
}
