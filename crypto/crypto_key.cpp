// Runtime key objects over the global crypto library record.
#include <cctype>
#include <cstring>

#include "crypto/crypto_runtime.h"
#include "crypto/dh_check.h"
#include "crypto/wipe.h"
#include "runtime/alloc.h"

namespace {

// Key type of a type word ("tq-rsa", "tq-dsa", "tq-dh", any case), or 0.
int TypeOfWord(const char* word) {
  static const struct {
    const char* word; // the type word
    int type;         // its key type
  } kWords[] = {{"tq-rsa", RV_CRYPTO_RSA}, {"tq-dsa", RV_CRYPTO_DSA}, {"tq-dh", RV_CRYPTO_DH}};
  for (const auto& w : kWords) {
    size_t i = 0;
    while (w.word[i] && std::tolower(static_cast<unsigned char>(word[i])) == w.word[i]) i++;
    // Both words must end together, so a longer or shorter word does not match.
    if (!w.word[i] && !word[i]) return w.type;
  }
  return 0;
}

}  // namespace

// Parses "<type word> <key text>": a word of 1 to 15 characters, one space, then the library's
// text. Returns null on any failure.
RVCryptoKey* RVCryptoKeyFromText(const char* text) {
  RVCryptoLib* lib = RVCryptoGetLib();
  if (!lib || !text) return nullptr;
  const char* space = std::strchr(text, ' ');
  size_t word_len = space ? static_cast<size_t>(space - text) : std::strlen(text);
  // The 15-character limit leaves room in `word` for its terminator.
  if (!space || word_len == 0 || word_len > 15) return nullptr;
  char word[16];
  std::memcpy(word, text, word_len);
  word[word_len] = '\0';
  int type = TypeOfWord(word);
  if (!type) return nullptr;
  void* k;
  {
    RVCryptoGuard guard;
    k = lib->key_from_text(space + 1, type);
  }
  if (!k) return nullptr;
  RVCryptoKey* key = RVAllocRecord<RVCryptoKey>();
  key->type = static_cast<uint32_t>(type);
  key->key = k;
  return key;
}

const char* RVCryptoKeyText(RVCryptoKey* key) {
  RVCryptoLib* lib = RVCryptoGetLib();
  if (!lib || !key || !key->key) return nullptr;
  // The text is made once and cached in the key. Later calls return the same pointer, which
  // RVCryptoKeyFree releases with mem_free.
  if (!key->key_text) {
    RVCryptoGuard guard;
    key->key_text = lib->key_to_text(key->key, static_cast<int>(key->type));
  }
  return key->key_text;
}

int RVCryptoSharedSecret(RVCryptoKey* own, RVCryptoKey* peer) {
  RVCryptoLib* lib = RVCryptoGetLib();
  if (!lib || !own || !peer || own->type != RV_CRYPTO_DH || peer->type != RV_CRYPTO_DH) return -1;
  // An earlier secret is wiped and freed first, so every later failure leaves own->secret null.
  if (own->secret) {
    RVCryptoWipe(own->secret, static_cast<size_t>(own->secret_len > 0 ? own->secret_len : 0));
    RVFree(own->secret);
    own->secret = nullptr;
    own->secret_len = 0;
  }
  if (!own->key || !peer->key) return -1;
  // Both public values in 2 ... p - 2 (the peer's group size was checked
  // when its key was made from its text).
  if (RVCryptoDhTextCheck(RVCryptoKeyText(own), 0) != 0 || RVCryptoDhTextCheck(RVCryptoKeyText(peer), 0) != 0)
    return -1;
  RVCryptoGuard guard;
  // The buffer is sized to the modulus; a reported length outside 0 ... size discards it.
  int size = lib->dh_size(own->key, RV_CRYPTO_DH);
  if (size <= 0) return -1;
  unsigned char* secret = static_cast<unsigned char*>(RVAlloc(1, static_cast<size_t>(size)));
  int len = lib->dh_compute_key(own->key, peer->key, secret, RV_CRYPTO_DH);
  if (len < 0 || len > size) {
    RVCryptoWipe(secret, static_cast<size_t>(size));
    RVFree(secret);
    return -1;
  }
  // The key now holds the secret until the next call or RVCryptoKeyFree.
  own->secret = secret;
  own->secret_len = len;
  return 0;
}

void RVCryptoKeyRelease(RVCryptoKey* key) {
  RVCryptoLib* lib = RVCryptoGetLib();
  if (!key || !key->key) return;
  // The library key is freed only for known types while the library is loaded, but the pointer is
  // cleared regardless, so a second release does nothing.
  if (lib && key->type >= RV_CRYPTO_RSA && key->type <= RV_CRYPTO_HMAC) {
    RVCryptoGuard guard;
    lib->key_free(key->key, static_cast<int>(key->type));
  }
  key->key = nullptr;
}

void RVCryptoKeyFree(RVCryptoKey* key) {
  if (!key) return;
  RVCryptoKeyRelease(key);
  RVFree(key->key_file);
  RVCryptoWipeFreeText(key->key_pem);  // may be a private key
  if (key->secret) {
    RVCryptoWipe(key->secret, static_cast<size_t>(key->secret_len > 0 ? key->secret_len : 0));
    RVFree(key->secret);
  }
  RVFree(key->digest_name);
  RVCryptoLib* lib = RVCryptoGetLib();
  if (key->key_text && lib) {
    RVCryptoGuard guard;
    lib->mem_free(key->key_text);
  }
  // The whole record is wiped before it is freed.
  RVCryptoWipe(key, sizeof *key);
  RVFree(key);
}
