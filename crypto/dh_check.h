// Checks of Diffie-Hellman values received from a peer: the size of the
// group and the range of the generator and of the public values.
#pragma once

struct RVCryptoKey;

// Smallest DH prime accepted from a peer unless the caller asks otherwise.
constexpr int RV_DH_MIN_PRIME_BITS = 2048;

// Checks a DH key text ("tq-dh p g public-key", the type word optional):
// p of at least `min_prime_bits` bits, g and the public value in 2 ... p - 2.
// 0, or -1 when the text is not of that form or a check fails.
int RVCryptoDhTextCheck(const char* text, int min_prime_bits);

// The DH key object of a peer's key text ("tq-dh p g public-key") that
// passes RVCryptoDhTextCheck, made through the crypto library record. Null
// after RVPrintInfo "Failed to create DH PKey from PubStr" otherwise.
RVCryptoKey* RVCryptoDhPeerKey(const char* text, int min_prime_bits);
