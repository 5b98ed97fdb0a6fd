// The idle benchmark's second baseline: a C++ program that initialises
// OpenSSL with its "default" and "legacy" providers, fetches a legacy cipher
// and sleeps until a signal comes.
#include <iostream>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <unistd.h>

int main() {
  OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  EVP_CIPHER* blowfish = EVP_CIPHER_fetch(nullptr, "bf-cbc", nullptr);
  if (!standard || !legacy || !blowfish) {
    std::cerr << "OpenSSL's providers did not load" << std::endl;
    return 1;
  }
  std::cout << "sleeping" << std::endl;
  ::pause();
  EVP_CIPHER_free(blowfish);
  return 0;
}
