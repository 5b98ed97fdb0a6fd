// scrypt through OpenSSL's key derivation interface.
#include "crypto/scrypt_kdf.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

int RVScryptCostValid(const RVScryptCost& cost) {
  // n & (n - 1) clears the lowest set bit, so it is zero only for a power of two: 1024 & 1023 is
  // 0, while 1000 & 999 is not; n >= 2 keeps out 0 and 1.
  bool power_of_two = cost.n >= 2 && cost.n <= (uint64_t{1} << 20) && (cost.n & (cost.n - 1)) == 0;
  if (!power_of_two || cost.r < 1 || cost.r > 32 || cost.p < 1 || cost.p > 16) return 0;
  // The product is formed in 64 bits: the largest bounds give 128 * 32 * 2^20 = 2^32, over the
  // 2^30 limit and refused, while 128 * 8 * 16384 = 16 MiB passes.
  return uint64_t{128} * cost.r * cost.n <= kRVScryptMaxMemory ? 1 : 0;
}

int RVScrypt(const void* pass, size_t pass_len, const unsigned char* salt, size_t salt_len, const RVScryptCost& cost,
             unsigned char* out, size_t out_len) {
  if (!RVScryptCostValid(cost) || !out || out_len == 0 || (!pass && pass_len > 0) || (!salt && salt_len > 0))
    return -1;
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_SCRYPT, nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  // The context keeps its own reference to the algorithm, so the fetched handle can be released as
  // soon as the context exists; with a failed fetch, kdf is null and no context is made.
  EVP_KDF_free(kdf);
  if (!ctx) {
    ERR_clear_error();
    return -1;
  }
  // OpenSSL wants non-null buffers even for empty ones.
  static unsigned char empty = 0;
  uint64_t n = cost.n;
  uint32_t r = cost.r, p = cost.p;
  // The cost is bounded above; OpenSSL's own limit must not stop it first.
  uint64_t maxmem = 2 * kRVScryptMaxMemory;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD,
                                        pass_len ? const_cast<void*>(pass) : static_cast<void*>(&empty), pass_len),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                        salt_len ? const_cast<unsigned char*>(salt) : &empty, salt_len),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &maxmem),
      OSSL_PARAM_construct_end(),
  };
  // Only a return of 1 counts as success; the error queue is cleared on failure so no OpenSSL
  // error is left for later callers.
  int rc = EVP_KDF_derive(ctx, out, out_len, params) == 1 ? 0 : -1;
  EVP_KDF_CTX_free(ctx);
  if (rc != 0) ERR_clear_error();
  return rc;
}
