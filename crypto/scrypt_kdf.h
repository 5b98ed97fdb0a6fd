// The scrypt password hash (a slow, memory-hard key derivation), which the
// crypto library record does not offer: the server's accounts store their
// passwords with it.
#pragma once

#include <cstddef>
#include <cstdint>

// Cost parameters of one scrypt derivation.
struct RVScryptCost {
  uint64_t n; // CPU and memory cost: a power of two, 2 or more
  uint32_t r; // block size
  uint32_t p; // parallelisation
};

// Largest memory a derivation may take (128 * r * n bytes and a little
// more): 1 GiB.
constexpr uint64_t kRVScryptMaxMemory = uint64_t{1} << 30;

// 1 when `cost` is one RVScrypt takes: n a power of two from 2 to 2^20, r
// from 1 to 32, p from 1 to 16, and 128 * r * n within kRVScryptMaxMemory.
int RVScryptCostValid(const RVScryptCost& cost);

// Derives `out_len` bytes from the password bytes `pass` (`pass_len`, any
// bytes, zero bytes too) and the salt with the cost `cost` (OpenSSL's
// "SCRYPT" key derivation). 0, or -1 (a cost RVScryptCostValid refuses, or
// OpenSSL failed: out of memory).
int RVScrypt(const void* pass, size_t pass_len, const unsigned char* salt, size_t salt_len, const RVScryptCost& cost,
             unsigned char* out, size_t out_len);
