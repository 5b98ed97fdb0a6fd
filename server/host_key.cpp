// Reading and making the host key of tqfsd.
#include "server/host_key.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "crypto/crypto_runtime.h"
#include "crypto/wipe.h"
#include "fetch/key_pair.h"
#include "fetch/signing_key.h"
#include "platform/error.h"
#include "platform/file.h"

namespace {

// Refuses OpenSSL's passphrase prompt: a host key is stored unencrypted
// (mode 0600) and nothing may ask the terminal.
int NoPassphrase(char*, int, int, void*) { return -1; }

// Checks the OpenSSL side of the key in `pem`: RSA of an allowed size and
// not a package signing key. The size in *bits. True when it passes.
bool CheckKey(const std::string& pem, int* bits, std::string* error) {
  // The key is parsed from memory. Because NoPassphrase refuses the prompt, an encrypted PEM fails
  // to load, exactly like a file that is not a private key. A null BIO also leaves the key null
  // and takes the same refusal.
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* pkey = in ? PEM_read_bio_PrivateKey(in, nullptr, NoPassphrase, nullptr) : nullptr;
  BIO_free(in);
  // Clears OpenSSL's error queue so a failed parse leaves nothing behind for the next OpenSSL call
  // in this thread.
  ERR_clear_error();
  if (!pkey) {
    *error = "not an unencrypted PEM private key";
    return false;
  }
  bool ok = false;
  *bits = EVP_PKEY_get_bits(pkey);
  BIO* out = BIO_new(BIO_s_mem());
  char* data = nullptr;
  long len = 0;
  // The tests run in order (type, then size, then public half), and the first that fails sets
  // *error. Only when all pass is `ok` set. *bits is filled before the tests so the size message
  // can name it.
  if (EVP_PKEY_is_a(pkey, "RSA") != 1) {
    *error = "not an RSA key";
  } else if (*bits < kFsdHostKeyBitsMin || *bits > kFsdHostKeyBitsMax) {
    *error = "an RSA key of " + std::to_string(*bits) + " bits; host keys have 2048 to 4096";
  } else if (!out || PEM_write_bio_PUBKEY(out, pkey) != 1 || (len = BIO_get_mem_data(out, &data)) <= 0) {
    *error = "cannot take the public half";
  } else {
    std::string public_pem(data, static_cast<size_t>(len));
    // The public PEM is compared with the development key and with each compiled-in signing key.
    // Any match refuses the key.
    bool signing = UpdSamePem(public_pem, UpdDevelopmentPublicKey()) != 0;
    for (int i = 0; i < UpdSigningPublicKeyCount(); i++)
      signing = signing || UpdSamePem(public_pem, UpdSigningPublicKeyAt(i)) != 0;
    if (signing)
      *error = "a package signing key; a host key signs what clients send it and must be a key of its own";
    else
      ok = true;
  }
  BIO_free(out);
  EVP_PKEY_free(pkey);
  ERR_clear_error();
  return ok;
}

}  // namespace

// *out is reset first, so a failure at any point leaves a null key that FsdHostKeyFree can release
// without harm.
int FsdHostKeyRead(const char* path, FsdHostKey* out, std::string* error) {
  *out = FsdHostKey{};
  std::string pem;
  if (PlatReadFile(path, &pem) != 0) {
    *error = std::string("cannot read ") + path +
             (PlatGetLastError() == ERROR_ACCESS_DENIED ? " (a symbolic link, not a regular file, or no access)" : "");
    return -1;
  }
  std::string why;
  // OpenSSL checks the key, and the crypto library then loads the same PEM into its own key. When
  // the library is not bound, `text` stays empty and the test below reports it.
  bool checked = CheckKey(pem, &out->bits, &why);
  RVCryptoLib* lib = RVCryptoGetLib();
  if (checked && lib) {
    RVCryptoGuard guard;
    out->key = lib->private_key_read_mem(pem.c_str(), nullptr, RV_CRYPTO_RSA);
    char* text = out->key ? lib->key_to_text(out->key, RV_CRYPTO_RSA) : nullptr;
    if (text) out->text = text;
    lib->mem_free(text);
  }
  // The PEM holds the private key. It is wiped once both parsers have finished with it.
  RVCryptoWipe(pem.data(), pem.size());
  // `why` is still empty when CheckKey passed, so only then can the library's failure (no key
  // text, or no pin from it) become the reason.
  if (checked && (out->text.empty() || RVKnownHostPin(out->text.c_str(), out->pin) != 0))
    why = "the crypto library cannot use the key";
  if (!why.empty()) {
    FsdHostKeyFree(out);
    *error = std::string(path) + ": " + why;
    return -1;
  }
  return 0;
}

void FsdHostKeyFree(FsdHostKey* key) {
  if (!key) return;
  RVCryptoLib* lib = RVCryptoGetLib();
  if (key->key && lib) {
    RVCryptoGuard guard;
    lib->key_free(key->key, RV_CRYPTO_RSA);
  }
  // Nulled, so a second call frees nothing.
  key->key = nullptr;
}

int FsdHostKeyGenerate(const char* path, int bits, int force, std::string* error) {
  PlatFileInfo info;
  // The refusals apply only when something exists at `path`; a missing file goes straight to
  // generation.
  if (PlatFileStat(path, &info) == 0) {
    if (info.is_link || !info.is_regular) {
      *error = std::string(path) + " is a symbolic link or not a regular file";
      return -1;
    }
    if (!force) {
      *error = std::string(path) + " exists; --force replaces it";
      return -1;
    }
  }
  std::string private_pem, public_pem;
  if (UpdGenerateKeyPair(bits, &private_pem, &public_pem, error) != 0) return -1;
  // The mode is set again after the atomic write, and the private PEM is wiped whether or not the
  // write succeeded.
  int rc = PlatWriteFileAtomic(path, private_pem, 0600);
  if (rc == 0) rc = PlatChmod(path, 0600);
  RVCryptoWipe(private_pem.data(), private_pem.size());
  if (rc != 0) *error = std::string("cannot write ") + path;
  return rc;
}
