// What both ends of the login share; see auth_common.h.
#include "connection/auth_common.h"

#include <cstring>

#include "connection/wire_frame.h"
#include "crypto/crypto_lib.h"
#include "crypto/crypto_runtime.h"
#include "crypto/wipe.h"
#include "runtime/alloc.h"
#include "runtime/hex.h"

const char* const RV_TRANSCRIPT_SIG_PREFIX = "ts1:";
const char* const RV_TRANSCRIPT_DIGEST = "SHA256";

namespace {

constexpr char kTranscriptTag[] = "TQFS-TRANSCRIPT-1";

// Appends a 4-byte big-endian length and the bytes.
void PutPart(std::vector<unsigned char>* out, const void* data, size_t len) {
  unsigned char n[4];
  RVPutBE32(n, static_cast<uint32_t>(len));
  out->insert(out->end(), n, n + 4);
  const auto* p = static_cast<const unsigned char*>(data);
  if (len) out->insert(out->end(), p, p + len);
}

}  // namespace

int RVAuthCipherAllowed(const RVCipherEntry& e) {
  switch (e.algorithm) {
    case RV_CIPHER_AES:
      return (e.mode == 1 || e.mode == 2) && (e.bits == 128 || e.bits == 192 || e.bits == 256);
    case RV_CIPHER_BLOWFISH:
      return (e.mode == 1 || e.mode == 2) && e.bits >= 128 && e.bits <= 448 && e.bits % 8 == 0;
    case RV_CIPHER_CAST5:
      return (e.mode == 1 || e.mode == 2) && e.bits == 128;
    case RV_CIPHER_3DES:
      return e.mode == 2 && e.bits == 192;
    default:
      return 0;
  }
}

// Algorithm RV_CIPHER_NONE is never used as is: it becomes Blowfish mode 2 with a 16-byte key. Any
// other entry passes through unchanged with a key of bits / 8 bytes, so AES with 256 bits gives
// key_len 32.
void RVAuthCipherForEntry(const RVCipherEntry& e, int* algorithm, int* mode, int* key_len) {
  if (e.algorithm == RV_CIPHER_NONE) {
    *algorithm = RV_CIPHER_BLOWFISH;
    *mode = 2;
    *key_len = 16;
    return;
  }
  *algorithm = e.algorithm;
  *mode = e.mode;
  *key_len = e.bits / 8;
}

int RVAuthKeyFromSecret(const unsigned char* secret, int secret_len, int key_len, unsigned char* key) {
  if (!secret || secret_len <= 0 || key_len <= 0) return -1;
  // The secret repeats from its start, so secret bytes A B C and key_len 5 give A B C A B. `key`
  // must hold key_len bytes.
  for (int i = 0; i < key_len; ++i) key[i] = secret[i % secret_len];
  return 0;
}

std::vector<unsigned char> RVAuthTranscriptBytes(const RVAuthTranscript& t) {
  // The tag's terminating zero is left out, so the bytes open with exactly its 17 characters.
  std::vector<unsigned char> out(kTranscriptTag, kTranscriptTag + sizeof kTranscriptTag - 1);
  // Each part gets its own length prefix, so the parts "ab","c" and "a","bc" give different bytes.
  // An empty part still adds four zero bytes.
  PutPart(&out, t.challenge.data(), t.challenge.size());
  PutPart(&out, t.host_key_text.data(), t.host_key_text.size());
  PutPart(&out, t.server_dh_text.data(), t.server_dh_text.size());
  PutPart(&out, t.client_dh_text.data(), t.client_dh_text.size());
  PutPart(&out, t.offer.data(), t.offer.size());
  PutPart(&out, t.choice.data(), t.choice.size());
  PutPart(&out, t.client_cipher.data(), t.client_cipher.size());
  PutPart(&out, t.server_cipher.data(), t.server_cipher.size());
  return out;
}

int RVAuthTranscriptSign(void* rsa_key, const RVAuthTranscript& t, std::string* sig_text) {
  RVCryptoLib* lib = RVCryptoGetLib();
  if (!lib || !rsa_key) return -1;
  std::vector<unsigned char> bytes = RVAuthTranscriptBytes(t);
  // Room for the signature of an RSA key of up to 8,192 bits.
  unsigned char sig[RV_AUTH_MAX_SIGNATURE];
  int len;
  {
    // The guard covers only the signing call.
    RVCryptoGuard guard;
    len = lib->sign(rsa_key, bytes.data(), static_cast<int>(bytes.size()), sig, RV_CRYPTO_RSA, RV_TRANSCRIPT_DIGEST);
  }
  // A length of zero or less means signing failed. A length above the buffer is also refused
  // before hex encoding.
  if (len <= 0 || len > static_cast<int>(sizeof sig)) return -1;
  *sig_text = std::string(RV_TRANSCRIPT_SIG_PREFIX) + RVHexEncode(sig, static_cast<size_t>(len));
  return 0;
}

int RVAuthTranscriptVerify(RVCryptoKey* host_key, const RVAuthTranscript& t, const std::string& sig_text) {
  size_t plen = std::strlen(RV_TRANSCRIPT_SIG_PREFIX);
  // This check comes before the library and key checks, so a string without the prefix gives 1
  // even when no crypto library is loaded. A string that is only "ts1:" also counts as carrying
  // none.
  if (sig_text.size() <= plen || sig_text.compare(0, plen, RV_TRANSCRIPT_SIG_PREFIX) != 0) return 1;
  RVCryptoLib* lib = RVCryptoGetLib();
  if (!lib || !host_key || !host_key->key || host_key->type != RV_CRYPTO_RSA) return -1;
  std::vector<unsigned char> sig;
  size_t hex_len = sig_text.size() - plen;
  // At most 2048 hex characters can decode to at most 1024 bytes. This bounds the signature before
  // it is decoded.
  if (hex_len > 2 * static_cast<size_t>(RV_AUTH_MAX_SIGNATURE) ||
      RVHexDecode(sig_text.data() + plen, hex_len, &sig) != 0 || sig.empty())
    return -1;
  std::vector<unsigned char> bytes = RVAuthTranscriptBytes(t);
  RVCryptoGuard guard;
  int rc = lib->verify(host_key->key, bytes.data(), static_cast<int>(bytes.size()), sig.data(),
                       static_cast<int>(sig.size()), RV_CRYPTO_RSA, RV_TRANSCRIPT_DIGEST);
  // Any non-zero result from verify, whatever its value, becomes -1.
  return rc == 0 ? 0 : -1;
}

int RVAuthReuseProof(int algorithm, int mode, int key_len, const unsigned char* saved_key,
                     const unsigned char* material, int n, int counter, std::string* proof) {
  if (!saved_key || !material || n <= 0 || n > RV_AUTH_MAX_MATERIAL || key_len <= 0 || counter < 1) return -1;
  auto* c = static_cast<RVCryptoCipher*>(RVAlloc(1, sizeof(RVCryptoCipher)));
  c->algorithm = static_cast<int16_t>(algorithm);
  c->mode = static_cast<int16_t>(mode);
  c->key_len = static_cast<int16_t>(key_len);
  c->key = static_cast<unsigned char*>(RVAlloc(static_cast<size_t>(key_len), 1));
  std::memcpy(c->key, saved_key, static_cast<size_t>(key_len));
  int result = -1;
  // The buffer has room beyond the 1023 bytes of material for what encryption may add. The length
  // check after encrypting keeps within it.
  unsigned char buf[RV_AUTH_MAX_MATERIAL + 1 + 32];
  // The proof is made only if starting the cipher left key_len unchanged.
  if (algorithm != RV_CIPHER_NONE && RVCryptoCipherStart(c) == 0 && c->key_len == key_len) {
    // Only the counter's low byte fills the vector, so counter 258 gives every byte 0x02.
    if (c->iv_len > 0) std::memset(c->iv, counter & 0xFF, static_cast<size_t>(c->iv_len));
    // The sum is taken in 64 bits so counter + i cannot overflow. Material "ABCDE" with counter 7
    // starts at index 2 and gives C D E A B.
    for (int i = 0; i < n; ++i) buf[i] = material[(static_cast<int64_t>(counter) + i) % n];
    int len = RVCryptoEncryptBuf(c, buf, n);
    if (len > 0 && len <= static_cast<int>(sizeof buf)) {
      *proof = RVHexEncode(buf, static_cast<size_t>(len)) + "_" + std::to_string(counter);
      result = 0;
    }
  }
  // The plaintext copy is wiped on success and on failure alike.
  RVCryptoWipe(buf, sizeof buf);
  RVCryptoCipherFree(c);
  return result;
}

int RVAuthReuseProofSplit(const std::string& proof, std::string* hex, int* counter) {
  size_t at = proof.rfind('_');
  // The counter has at most 9 digits, so it stays below 10^9 and fits an int. A proof with nothing
  // before "_" or nothing after it is refused.
  if (at == std::string::npos || at == 0 || at + 1 >= proof.size() || proof.size() - at - 1 > 9) return -1;
  int c = 0;
  for (size_t i = at + 1; i < proof.size(); ++i) {
    if (proof[i] < '0' || proof[i] > '9') return -1;
    c = c * 10 + (proof[i] - '0');
  }
  // A leading zero is refused, so "ab_07" and "ab_0" both give -1, and each counter has exactly
  // one text form.
  if (c < 1 || proof[at + 1] == '0') return -1;
  *hex = proof.substr(0, at);
  *counter = c;
  return 0;
}

int RVAuthEqual(const std::string& a, const std::string& b) {
  // The loop always runs to the longer length, whatever byte first differs. The shorter string
  // counts as zero bytes past its end.
  size_t n = a.size() > b.size() ? a.size() : b.size();
  // Folding in the length difference keeps "ab" and "ab\0" unequal even though their padded bytes
  // match.
  unsigned diff = static_cast<unsigned>(a.size() ^ b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}
