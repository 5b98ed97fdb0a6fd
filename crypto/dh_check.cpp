// Checks of received Diffie-Hellman values, on the key text form: numbers
// as Base64 of their big-endian bytes, compared byte-wise.
#include "crypto/dh_check.h"

#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "crypto/crypto_runtime.h"
#include "runtime/print.h"

namespace {

using Number = std::vector<unsigned char>;  // big-endian, no leading zero bytes

// Decodes one Base64 number through the library record; false when invalid.
bool Decode(const std::string& token, Number* out) {
  RVCryptoLib* lib = RVCryptoGetLib();
  if (!lib || token.empty() || token.size() % 4 != 0) return false;
  Number bytes(token.size() / 4 * 3 + 3);
  int n;
  {
    RVCryptoGuard guard;
    n = lib->b64_decode(token.c_str(), bytes.data());
  }
  if (n <= 0) return false;
  size_t first = 0;
  while (first < static_cast<size_t>(n) && bytes[first] == 0) first++;
  out->assign(bytes.begin() + static_cast<long>(first), bytes.begin() + n);
  return true;
}

// Bits of a number.
int Bits(const Number& x) {
  if (x.empty()) return 0;
  int top = 0;
  for (unsigned v = x[0]; v; v >>= 1) top++;
  return static_cast<int>(x.size() - 1) * 8 + top;
}

// -1, 0 or 1 as a is below, equal to or above b.
int Compare(const Number& a, const Number& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = std::memcmp(a.data(), b.data(), a.size());
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// a - 2 for a of at least 2, without leading zero bytes.
Number MinusTwo(Number a) {
  unsigned borrow = 2;
  for (size_t i = a.size(); i-- > 0 && borrow;) {
    unsigned v = a[i];
    a[i] = static_cast<unsigned char>((v + 256 - borrow) & 0xFF);
    borrow = v < borrow ? 1 : 0;
  }
  size_t first = 0;
  while (first < a.size() && a[first] == 0) first++;
  a.erase(a.begin(), a.begin() + static_cast<long>(first));
  return a;
}

// True when 2 <= x <= p - 2.
bool InRange(const Number& x, const Number& p_minus_two) {
  bool at_least_two = x.size() > 1 || (x.size() == 1 && x[0] >= 2);
  return at_least_two && Compare(x, p_minus_two) <= 0;
}

}  // namespace

int RVCryptoDhTextCheck(const char* text, int min_prime_bits) {
  if (!text) return -1;
  std::vector<std::string> tokens;
  const char* p = text;
  for (;;) {
    const char* space = std::strchr(p, ' ');
    tokens.emplace_back(p, space ? static_cast<size_t>(space - p) : std::strlen(p));
    if (!space) break;
    p = space + 1;
  }
  if (tokens.size() == 4 && strcasecmp(tokens[0].c_str(), "tq-dh") == 0) tokens.erase(tokens.begin());
  if (tokens.size() != 3) return -1;
  Number prime, gen, pub;
  if (!Decode(tokens[0], &prime) || !Decode(tokens[1], &gen) || !Decode(tokens[2], &pub)) return -1;
  if (Bits(prime) < min_prime_bits || Bits(prime) < 3) return -1;
  Number limit = MinusTwo(prime);
  return InRange(gen, limit) && InRange(pub, limit) ? 0 : -1;
}

RVCryptoKey* RVCryptoDhPeerKey(const char* text, int min_prime_bits) {
  std::string typed = text ? text : "";
  if (strncasecmp(typed.c_str(), "tq-dh ", 6) != 0) typed = "tq-dh " + typed;
  RVCryptoKey* key = RVCryptoDhTextCheck(text, min_prime_bits) == 0 ? RVCryptoKeyFromText(typed.c_str()) : nullptr;
  if (key && key->type != RV_CRYPTO_DH) {
    RVCryptoKeyFree(key);
    key = nullptr;
  }
  if (!key) RVPrintInfo("Failed to create DH PKey from PubStr");
  return key;
}
