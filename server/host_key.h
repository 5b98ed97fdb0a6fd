// The host key of tqfsd: an RSA key (PEM) whose public half the login
// hands to clients as its key text, and whose SHA-256 clients pin.
#pragma once

#include <string>

#include "connection/known_hosts.h"

// Smallest and largest host key sizes: clients refuse RSA under 2,048 bits,
// and a signature must fit the 1,024 bytes of the challenge answer.
constexpr int kFsdHostKeyBitsMin = 2048;
constexpr int kFsdHostKeyBitsMax = 4096;
constexpr int kFsdHostKeyBitsDefault = 3072;

// A host key read from its file.
struct FsdHostKey {
  void* key;                       // the crypto library's RSA key (private); null when none
  std::string text;                // its key text ("tq-rsa" n e)
  unsigned char pin[kRVKnownHostPinBytes]; // SHA-256 of the key text
  int bits;                        // modulus size
};

// Reads the unencrypted RSA private key in the PEM file `path` (never
// through a symbolic link). Refused: another key type, a size outside
// kFsdHostKeyBitsMin..kFsdHostKeyBitsMax, and a key whose public half is a
// package signing key compiled into this build or the source tree's
// development key (a host key signs what clients send it). 0, or -1 with
// the reason in *error. The crypto library must be bound.
int FsdHostKeyRead(const char* path, FsdHostKey* out, std::string* error);

// Releases the key of `key` (null: nothing).
void FsdHostKeyFree(FsdHostKey* key);

// Makes a new host key of `bits` and writes it to `path` (PEM, mode 0600);
// an existing file, or a symbolic link, is refused unless `force` (a link
// never). 0, or -1 with the reason in *error.
int FsdHostKeyGenerate(const char* path, int bits, int force, std::string* error);
