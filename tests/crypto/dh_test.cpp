// Diffie-Hellman: parameters from PEM files and generated, key pairs, the
// key text of a peer, and agreement on one secret.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <string>
#include <vector>

#include "crypto/crypto_lib.h"
#include "crypto/openssl_key.h"
#include "tests/crypto/crypto_test_util.h"
#include "tests/support/child.h"
#include "tests/support/temp_system.h"

namespace {

// One side of an agreement: a key pair over copied parameters, and the
// peer's view of it made from its text form.
struct Side {
  void* own = nullptr;
  void* as_peer = nullptr;
  explicit Side(void* params) {
    RVCryptoLib* lib = SlotLib();
    own = lib->dh_params_dup(params);
    if (!own || lib->dh_generate_key(own, RV_CRYPTO_DH) != 0) return;
    char* text = lib->key_to_text(own, RV_CRYPTO_DH);
    if (text) as_peer = lib->key_from_text(text, RV_CRYPTO_DH);
    lib->mem_free(text);
  }
  ~Side() {
    if (own) SlotLib()->key_free(own, RV_CRYPTO_DH);
    if (as_peer) SlotLib()->key_free(as_peer, RV_CRYPTO_DH);
  }
};

// The secret `a` computes with `b`'s public text, as hexadecimal ("" on failure).
std::string Secret(const Side& a, const Side& b) {
  RVCryptoLib* lib = SlotLib();
  int size = lib->dh_size(a.own, RV_CRYPTO_DH);
  if (size <= 0) return "";
  std::vector<unsigned char> out(static_cast<size_t>(size));
  int n = lib->dh_compute_key(a.own, b.as_peer, out.data(), RV_CRYPTO_DH);
  return n > 0 ? Hex(out.data(), static_cast<size_t>(n)) : "";
}

}  // namespace

TEST(CryptoDh, TwoKeysAgreeOnOneSecret) {
  RVCryptoLib* lib = SlotLib();
  ASSERT_NE(lib, nullptr);
  void* params = lib->dh_params_read(TestKeyFiles().dh_params.c_str());
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(lib->dh_size(params, RV_CRYPTO_DH), 256);
  Side a(params), b(params), c(params);
  ASSERT_TRUE(a.as_peer && b.as_peer && c.as_peer);

  char* text = lib->key_to_text(a.own, RV_CRYPTO_DH);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text).rfind("tq-dh ", 0), 0u);
  lib->mem_free(text);

  std::string ab = Secret(a, b);
  EXPECT_GE(ab.size(), 2u * 248);
  EXPECT_EQ(ab, Secret(b, a));
  EXPECT_NE(ab, Secret(a, c));
  EXPECT_EQ(Secret(a, c), Secret(c, a));
  // Parameters alone hold no key pair; the wrong type is refused.
  EXPECT_EQ(lib->key_to_text(params, RV_CRYPTO_DH), nullptr);
  unsigned char out[256];
  EXPECT_EQ(lib->dh_compute_key(a.own, b.as_peer, out, RV_CRYPTO_RSA), -1);
  EXPECT_EQ(lib->dh_generate_key(a.own, RV_CRYPTO_DSA), -1);
  EXPECT_EQ(lib->dh_size(a.own, RV_CRYPTO_RSA), -1);
  lib->key_free(params, RV_CRYPTO_DH);
}

// Generated parameters pass the prime, safe-prime and generator checks and
// serve an agreement; sizes OpenSSL refuses give null after the attempts.
TEST(CryptoDh, GeneratedParameters) {
  RVCryptoLib* lib = SlotLib();
  void* params = lib->dh_params_generate(512, 2);
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(lib->dh_size(params, RV_CRYPTO_DH), 64);
  {
    Side a(params), b(params);
    ASSERT_TRUE(a.as_peer && b.as_peer);
    EXPECT_EQ(Secret(a, b), Secret(b, a));
    EXPECT_NE(Secret(a, b), "");
  }
  lib->key_free(params, RV_CRYPTO_DH);
  EXPECT_EQ(lib->dh_params_generate(64, 2), nullptr);
  EXPECT_EQ(lib->dh_params_generate(512, 1), nullptr);
}

// Keys over different parameters do not agree.
TEST(CryptoDh, PeersOverOtherParametersAreRefused) {
  RVCryptoLib* lib = SlotLib();
  void* p1 = lib->dh_params_read(TestKeyFiles().dh_params.c_str());
  void* p2 = lib->dh_params_generate(512, 2);
  ASSERT_TRUE(p1 && p2);
  {
    Side a(p1), b(p2);
    ASSERT_TRUE(a.as_peer && b.as_peer);
    EXPECT_EQ(Secret(a, b), "");
  }
  lib->key_free(p1, RV_CRYPTO_DH);
  lib->key_free(p2, RV_CRYPTO_DH);
}

TEST(CryptoDh, UnreadableParameterFilesWriteTheirMessage) {
  RVCryptoLib* lib = SlotLib();
  TempSystem sys;
  sys.WriteFile("garbage.pem", "-----BEGIN DH PARAMETERS-----\nAAAA\n-----END DH PARAMETERS-----\n");
  std::string missing = sys.path("missing.pem");
  struct Case {
    std::string file;
    std::string message;
  } cases[] = {
      {missing, "BIO_new_file(" + missing + ") - returns NULL\n"},
      {sys.path("garbage.pem"), "_bioreaddhparams() - PEM_read_bio_DHparams() returns NULL\n"},
      {TestKeyFiles().rsa_public, "_bioreaddhparams() - PEM_read_bio_DHparams() returns NULL\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(lib->dh_params_read(c.file.c_str()), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
}

namespace {

// A DH key pair over the parameters `params` with the fixed private
// exponent `x` (hexadecimal), made directly so that the secret is known.
void* FixedPair(void* params, const char* x) {
  EVP_PKEY* base = CryptoLibKeyGet(params, RV_CRYPTO_DH);
  BIGNUM *p = nullptr, *g = nullptr, *priv = nullptr;
  BIGNUM* pub = BN_new();
  BN_CTX* bctx = BN_CTX_new();
  EVP_PKEY* pkey = nullptr;
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM* list = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
  if (base && EVP_PKEY_get_bn_param(base, OSSL_PKEY_PARAM_FFC_P, &p) == 1 &&
      EVP_PKEY_get_bn_param(base, OSSL_PKEY_PARAM_FFC_G, &g) == 1 && BN_hex2bn(&priv, x) > 0 &&
      BN_mod_exp(pub, g, priv, p, bctx) == 1 && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_P, p) == 1 &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_G, g) == 1 &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PUB_KEY, pub) == 1 &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, priv) == 1 && (list = OSSL_PARAM_BLD_to_param(bld)) &&
      EVP_PKEY_fromdata_init(ctx) == 1)
    EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_KEYPAIR, list);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(list);
  OSSL_PARAM_BLD_free(bld);
  BN_CTX_free(bctx);
  BN_free(p);
  BN_free(g);
  BN_free(priv);
  BN_free(pub);
  return pkey ? CryptoLibKeyWrap(RV_CRYPTO_DH, pkey) : nullptr;
}

// The prime of `params` in hexadecimal.
std::string PrimeHex(void* params) {
  BIGNUM* p = nullptr;
  std::string out;
  if (EVP_PKEY_get_bn_param(CryptoLibKeyGet(params, RV_CRYPTO_DH), OSSL_PKEY_PARAM_FFC_P, &p) == 1) {
    char* hex = BN_bn2hex(p);
    out = hex;
    OPENSSL_free(hex);
  }
  BN_free(p);
  return out;
}

}  // namespace

// The RFC 7919 groups by name: their sizes and generator 2.
TEST(CryptoDh, NamedGroups) {
  RVCryptoLib* lib = SlotLib();
  struct Case {
    const char* name;
    int size;
  } cases[] = {{"ffdhe2048", 256}, {"ffdhe3072", 384}, {"ffdhe4096", 512}};
  for (const Case& c : cases) {
    void* params = lib->dh_params_read(c.name);
    ASSERT_NE(params, nullptr) << c.name;
    EXPECT_EQ(lib->dh_size(params, RV_CRYPTO_DH), c.size);
    lib->key_free(params, RV_CRYPTO_DH);
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(lib->dh_params_read("ffdhe1024"), nullptr);  // no such group: a file name
  testing::internal::GetCapturedStderr();
}

// Fixed exponents whose shared secret has a zero first byte: both sides get
// the secret without that byte (255 bytes of a 2,048-bit group), equal to
// what python3 computes with pow().
TEST(CryptoDh, KnownSecretWithoutLeadingZero) {
  const char* a = "1D5C0FFEE15900D5A1AD";
  const char* b = "2B00018";
  RVCryptoLib* lib = SlotLib();
  void* params = lib->dh_params_read("ffdhe2048");
  ASSERT_NE(params, nullptr);
  std::string p = PrimeHex(params);
  std::string expected;
  ASSERT_EQ(TqRunCommand("python3 -c 'import sys; p = int(sys.argv[1], 16); "
                         "s = pow(pow(2, int(sys.argv[2], 16), p), int(sys.argv[3], 16), p); "
                         "print(s.to_bytes((s.bit_length() + 7) // 8, \"big\").hex())' " +
                             p + " " + a + " " + b,
                         &expected),
            0);
  while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
  ASSERT_EQ(expected.size(), 2u * 255) << "the chosen exponents give a secret below 2^2040";

  void* own_a = FixedPair(params, a);
  void* own_b = FixedPair(params, b);
  ASSERT_TRUE(own_a && own_b);
  char* text_a = lib->key_to_text(own_a, RV_CRYPTO_DH);
  char* text_b = lib->key_to_text(own_b, RV_CRYPTO_DH);
  void* pub_a = lib->key_from_text(text_a, RV_CRYPTO_DH);
  void* pub_b = lib->key_from_text(text_b, RV_CRYPTO_DH);
  ASSERT_TRUE(pub_a && pub_b);
  unsigned char out[256];
  int n = lib->dh_compute_key(own_a, pub_b, out, RV_CRYPTO_DH);
  EXPECT_EQ(n, 255);
  EXPECT_EQ(Hex(out, static_cast<size_t>(n > 0 ? n : 0)), expected);
  n = lib->dh_compute_key(own_b, pub_a, out, RV_CRYPTO_DH);
  EXPECT_EQ(Hex(out, static_cast<size_t>(n > 0 ? n : 0)), expected);
  lib->mem_free(text_a);
  lib->mem_free(text_b);
  for (void* k : {own_a, own_b, pub_a, pub_b, params}) lib->key_free(k, RV_CRYPTO_DH);
}
