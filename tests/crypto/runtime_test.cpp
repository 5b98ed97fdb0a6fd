// The in-process binding and the runtime operations on the global record:
// key objects, shared secrets, cipher contexts, random bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/crypto_runtime.h"
#include "crypto/dh_check.h"
#include "runtime/alloc.h"
#include "runtime/print.h"
#include "tests/crypto/crypto_test_util.h"

namespace {

// Binds the global record in-process once for these tests.
class CryptoRuntime : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RVCryptoInitLib(), 0);
    lib_ = RVCryptoGetLib();
    ASSERT_NE(lib_, nullptr);
  }
  RVCryptoLib* lib_ = nullptr;
};

// The public text of the test RSA key.
std::string RsaText() {
  RVCryptoLib* lib = RVCryptoGetLib();
  void* pub = lib->public_key_read_file(TestKeyFiles().rsa_public.c_str(), RV_CRYPTO_RSA);
  char* text = pub ? lib->key_to_text(pub, RV_CRYPTO_RSA) : nullptr;
  std::string s = text ? text : "";
  lib->mem_free(text);
  if (pub) lib->key_free(pub, RV_CRYPTO_RSA);
  return s;
}

// A DH key object with a fresh key pair over `params`.
RVCryptoKey* DhKeyObject(void* params) {
  RVCryptoLib* lib = RVCryptoGetLib();
  RVCryptoKey* key = RVAllocRecord<RVCryptoKey>();
  key->type = RV_CRYPTO_DH;
  key->key = lib->dh_params_dup(params);
  if (!key->key || lib->dh_generate_key(key->key, RV_CRYPTO_DH) != 0) {
    RVCryptoKeyFree(key);
    return nullptr;
  }
  return key;
}

}  // namespace

TEST_F(CryptoRuntime, InitLibBindsInProcessAndLoadLibThenOnlyReportsIt) {
  EXPECT_EQ(lib_->version, RV_CRYPTO_VERSION);
  EXPECT_EQ(lib_->caller_version, RV_CRYPTO_VERSION);
  EXPECT_EQ(lib_->module, nullptr);
  EXPECT_NE(lib_->hmac_key_new, nullptr);
  EXPECT_EQ(RVCryptoInitLib(), 0);
  EXPECT_EQ(RVCryptoLoadLib(), 0);
  EXPECT_EQ(RVCryptoGetLib(), lib_);
  EXPECT_EQ(lib_->module, nullptr);
  // The mutex is recursive and taken around slot calls.
  ASSERT_EQ(RVCryptoLock(), 0);
  {
    RVCryptoGuard guard;
    unsigned char out[20];
    EXPECT_EQ(lib_->digest_mem("abc", 3, out, RV_DIGEST_SHA1), 20);
  }
  RVCryptoUnlock();
}

TEST_F(CryptoRuntime, KeyObjectFromTypeWordAndText) {
  const std::string text = RsaText();
  ASSERT_EQ(text.rfind("tq-rsa ", 0), 0u);
  const std::string numbers = text.substr(7);
  struct Case {
    std::string input;
    int type;  // 0: null expected
  } cases[] = {
      {"tq-rsa " + numbers, RV_CRYPTO_RSA},
      {"TQ-RSA " + numbers, RV_CRYPTO_RSA},
      {"Tq-Rsa " + text, RV_CRYPTO_RSA},          // the rest may repeat the word
      {"tq-dsa " + numbers, 0},                   // two numbers are not a DSA key
      {"tq-dh " + numbers, 0},
      {"tq-ecdsa " + numbers, 0},                 // unknown word
      {"tq-rsa-and-more " + numbers, 0},          // 16 characters
      {"tq-rsa", 0},
      {"tq-rsa ", 0},
      {" " + text, 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    RVCryptoKey* key = RVCryptoKeyFromText(c.input.c_str());
    if (c.type == 0) {
      EXPECT_EQ(key, nullptr) << c.input.substr(0, 40);
      RVCryptoKeyFree(key);
      continue;
    }
    ASSERT_NE(key, nullptr) << c.input.substr(0, 40);
    EXPECT_EQ(key->type, static_cast<uint32_t>(c.type));
    EXPECT_EQ(key->key_text, nullptr);
    const char* made = RVCryptoKeyText(key);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(std::string(made), text);
    EXPECT_EQ(RVCryptoKeyText(key), made);  // made once, then kept
    RVCryptoKeyFree(key);
  }
  EXPECT_EQ(RVCryptoKeyFromText(nullptr), nullptr);
}

TEST_F(CryptoRuntime, SharedSecretsOfTwoKeyObjectsAreEqual) {
  void* params = lib_->dh_params_read(TestKeyFiles().dh_params.c_str());
  ASSERT_NE(params, nullptr);
  RVCryptoKey* a = DhKeyObject(params);
  RVCryptoKey* b = DhKeyObject(params);
  ASSERT_TRUE(a && b);
  // Each side sees the other through its key text.
  RVCryptoKey* b_seen = RVCryptoKeyFromText(RVCryptoKeyText(b));
  RVCryptoKey* a_seen = RVCryptoKeyFromText(RVCryptoKeyText(a));
  ASSERT_TRUE(a_seen && b_seen);
  ASSERT_EQ(RVCryptoSharedSecret(a, b_seen), 0);
  ASSERT_EQ(RVCryptoSharedSecret(b, a_seen), 0);
  ASSERT_GT(a->secret_len, 100);
  EXPECT_EQ(Hex(a->secret, static_cast<size_t>(a->secret_len)), Hex(b->secret, static_cast<size_t>(b->secret_len)));
  // A second computation replaces the secret; a failed one leaves none.
  ASSERT_EQ(RVCryptoSharedSecret(a, b_seen), 0);
  EXPECT_EQ(Hex(a->secret, static_cast<size_t>(a->secret_len)), Hex(b->secret, static_cast<size_t>(b->secret_len)));
  RVCryptoKey rsa{};
  rsa.type = RV_CRYPTO_RSA;
  EXPECT_EQ(RVCryptoSharedSecret(a, &rsa), -1);

  // Release clears the key and keeps the object; a computation with it
  // fails and leaves no secret behind.
  RVCryptoKeyRelease(b);
  EXPECT_EQ(b->key, nullptr);
  EXPECT_EQ(RVCryptoSharedSecret(a, b), -1);
  EXPECT_EQ(a->secret, nullptr);
  EXPECT_EQ(a->secret_len, 0);
  EXPECT_EQ(RVCryptoSharedSecret(b, a_seen), -1);
  ASSERT_EQ(RVCryptoSharedSecret(a, b_seen), 0);

  // Free releases everything the object holds (the leak checker watches).
  a->key_file = RVStrDup("key.pem");
  a->key_pem = RVStrDup("-----BEGIN PRIVATE KEY-----");
  a->digest_name = RVStrDup("SHA256");
  for (RVCryptoKey* k : {a, b, a_seen, b_seen}) RVCryptoKeyFree(k);
  lib_->key_free(params, RV_CRYPTO_DH);
}

TEST_F(CryptoRuntime, CipherOperations) {
  // Algorithm 1 passes data through untouched.
  RVCryptoCipher* none = RVAllocRecord<RVCryptoCipher>();
  none->algorithm = RV_CIPHER_NONE;
  unsigned char data[64] = "plain";
  EXPECT_EQ(RVCryptoCipherStart(none), 0);
  EXPECT_EQ(none->ctx, nullptr);
  EXPECT_EQ(RVCryptoEncryptBuf(none, data, 5), 5);
  EXPECT_EQ(RVCryptoDecryptBuf(none, data, 5), 5);
  EXPECT_STREQ(reinterpret_cast<char*>(data), "plain");
  RVCryptoCipherFree(none);

  // A passphrase-derived AES context, as the wire layer sets one up.
  RVCryptoCipher* c = RVAllocRecord<RVCryptoCipher>();
  c->algorithm = RV_CIPHER_AES;
  c->mode = 2;
  c->key_len = 32;
  c->key = static_cast<unsigned char*>(RVAlloc(1, 32));
  c->passphrase = RVStrDup("shared secret text");
  ASSERT_EQ(RVCryptoCipherStart(c), 0);
  EXPECT_EQ(c->iv_len, 16);
  ASSERT_EQ(lib_->cipher_derive_key(c), 0);
  std::memcpy(c->iv, c->iv_base, 16);
  const std::string plain = "message body of forty-one bytes in length";
  unsigned char buf[128];
  std::memcpy(buf, plain.data(), plain.size());
  int n = RVCryptoEncryptBuf(c, buf, static_cast<int>(plain.size()));
  EXPECT_EQ(n, 48);
  EXPECT_EQ(RVCryptoDecryptBuf(c, buf, n), static_cast<int>(plain.size()));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), plain.size()), plain);
  RVCryptoCipherFree(c);

  RVCryptoCipher* bad = RVAllocRecord<RVCryptoCipher>();
  bad->algorithm = 9;
  EXPECT_EQ(RVCryptoCipherStart(bad), -1);
  EXPECT_EQ(RVCryptoEncryptBuf(bad, buf, 4), -1);
  RVCryptoCipherFree(bad);
}

TEST_F(CryptoRuntime, RandomBytes) {
  unsigned char a[32] = {0}, b[32] = {0};
  ASSERT_EQ(RVCryptoRandBytes(a, 32), 0);
  ASSERT_EQ(RVCryptoRandBytes(b, 32), 0);
  EXPECT_NE(Hex(a, 32), Hex(b, 32));
  EXPECT_EQ(RVCryptoRandBytes(a, 0), 0);
  EXPECT_EQ(RVCryptoRandBytes(a, -1), -1);
  RVCryptoRandAdd(a, 32, 8.0);
}

namespace {

// Texts RVPrintInfo printed while the hook is installed.
std::vector<std::string> g_printed;

void CapturePrint(int error, const char* text) {
  if (!error) g_printed.push_back(text);
}

// The numbers of a DH key text ("tq-dh p g pub") as bytes.
std::vector<std::vector<unsigned char>> DhNumbers(const char* text) {
  std::vector<std::vector<unsigned char>> out;
  std::string s(text);
  size_t pos = s.find(' ');
  while (pos != std::string::npos) {
    size_t next = s.find(' ', pos + 1);
    std::string token = s.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
    std::vector<unsigned char> bytes(token.size() / 4 * 3 + 3);
    int n = RVCryptoGetLib()->b64_decode(token.c_str(), bytes.data());
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (!bytes.empty() && bytes[0] == 0) bytes.erase(bytes.begin());  // the text's zero byte
    out.push_back(bytes);
    pos = next;
  }
  return out;
}

// A DH key text of the given numbers (each gets one zero byte in front).
std::string DhText(const std::vector<std::vector<unsigned char>>& numbers) {
  std::string text = "tq-dh";
  for (std::vector<unsigned char> n : numbers) {
    n.insert(n.begin(), 0);
    std::vector<char> enc(n.size() * 2 + 8);
    RVCryptoGetLib()->b64_encode(n.data(), static_cast<int>(n.size()), enc.data());
    text += " " + std::string(enc.data());
  }
  return text;
}

// `x` plus `delta` (-2 ... 2) as big-endian bytes of the same length.
std::vector<unsigned char> Add(std::vector<unsigned char> x, int delta) {
  int carry = delta;
  for (size_t i = x.size(); i-- > 0 && carry;) {
    int v = x[i] + carry;
    carry = v < 0 ? -1 : v > 255 ? 1 : 0;
    x[i] = static_cast<unsigned char>(v & 0xFF);
  }
  return x;
}

}  // namespace

// A peer's DH text is turned into a key only with a large enough group and
// a generator and public value in 2 ... p - 2; otherwise the login's text.
TEST_F(CryptoRuntime, DhPeerKeysAreChecked) {
  void* params = lib_->dh_params_read("ffdhe2048");
  ASSERT_NE(params, nullptr);
  RVCryptoKey* own = DhKeyObject(params);
  ASSERT_NE(own, nullptr);
  auto nums = DhNumbers(RVCryptoKeyText(own));
  ASSERT_EQ(nums.size(), 3u);
  const auto& p = nums[0];
  const auto& g = nums[1];
  const auto& pub = nums[2];
  std::vector<unsigned char> small_p(p.begin(), p.begin() + 128);  // 1,024 bits
  small_p.back() |= 1;
  struct Case {
    const char* name;
    std::string text;
    int min_bits;
    bool ok;
  } cases[] = {
      {"a real public value", DhText({p, g, pub}), 2048, true},
      {"without the type word", DhText({p, g, pub}).substr(6), 2048, true},
      {"public value 2", DhText({p, g, {2}}), 2048, true},
      {"public value p - 2", DhText({p, g, Add(p, -2)}), 2048, true},
      {"group under the floor", DhText({p, g, pub}), 3072, false},
      {"1,024-bit group", DhText({small_p, g, {5}}), 2048, false},
      {"1,024-bit group allowed", DhText({small_p, g, {5}}), 1024, true},
      {"public value 0", DhText({p, g, {}}), 2048, false},
      {"public value 1", DhText({p, g, {1}}), 2048, false},
      {"public value p - 1", DhText({p, g, Add(p, -1)}), 2048, false},
      {"public value p", DhText({p, g, p}), 2048, false},
      {"public value p + 1", DhText({p, g, Add(p, 1)}), 2048, false},
      {"generator 1", DhText({p, {1}, pub}), 2048, false},
      {"generator p - 1", DhText({p, Add(p, -1), pub}), 2048, false},
      {"two numbers", DhText({p, g}), 2048, false},
      {"not Base64", "tq-dh !!!! AAI= AAI=", 0, false},
      {"another type", "tq-rsa " + DhText({p, g, pub}).substr(6), 0, false},
      {"empty", "", 0, false},
  };
  RVSetPrintHook(CapturePrint);
  for (const Case& c : cases) {
    g_printed.clear();
    RVCryptoKey* key = RVCryptoDhPeerKey(c.text.c_str(), c.min_bits);
    EXPECT_EQ(key != nullptr, c.ok) << c.name;
    EXPECT_EQ(g_printed, c.ok ? std::vector<std::string>{}
                              : std::vector<std::string>{"Failed to create DH PKey from PubStr"})
        << c.name;
    if (key) {
      EXPECT_EQ(key->type, static_cast<uint32_t>(RV_CRYPTO_DH));
    }
    RVCryptoKeyFree(key);
  }
  RVSetPrintHook(nullptr);

  // The shared secret refuses a peer public value outside the range even
  // when its key was made without the check.
  RVCryptoKey* bad = RVCryptoKeyFromText(DhText({p, g, Add(p, -1)}).c_str());
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(RVCryptoSharedSecret(own, bad), -1);
  RVCryptoKey* good = RVCryptoDhPeerKey(DhText({p, g, pub}).c_str(), RV_DH_MIN_PRIME_BITS);
  EXPECT_EQ(RVCryptoSharedSecret(own, good), 0);
  RVCryptoKeyFree(bad);
  RVCryptoKeyFree(good);
  RVCryptoKeyFree(own);
  lib_->key_free(params, RV_CRYPTO_DH);
}
