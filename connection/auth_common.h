// What both ends of the login share: the message types of the opening
// exchange and of secure authentication, the refusal statuses, the cipher
// floor of the strict setting, channel keys taken from the shared secret,
// the transcript the server's host key signs, and the reuse proof.
//
// The client (session, secure_auth) and the server (server/) build and
// check their messages with these, so both derive the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct RVCryptoKey;

// Message types of the opening exchange and of secure authentication.
enum : int {
  RVMSG_ACCEPT = 0,            // server: login accepted
  RVMSG_LOGIN_REQUEST = 1007,  // server: send user and password
  RVMSG_LOGIN = 1008,          // client: user and password
  RVMSG_LOGIN_LOCAL = 1029,    // client: login identity and process id
  RVMSG_PROVE_LOCAL = 1030,    // server: send the start of a file
  RVMSG_SECURE = 1031,         // server: secure authentication follows
  RVMSG_HOST_KEY = 1032,       // server: host key text
  RVMSG_DH = 1033,             // both: DH public key text
  RVMSG_OFFER = 1034,          // server: cipher offer
  RVMSG_CHOICE = 1035,         // client: chosen entry
  RVMSG_CIPHER = 1036,         // both: the sender's send cipher
  RVMSG_CHALLENGE = 1037,      // client: host key text and challenge
  RVMSG_CHALLENGE_SIG = 1038,  // server: transcript signature text, challenge signature
  RVMSG_READY = 1039,          // client: ready for the methods
  RVMSG_METHODS = 1040,        // server: method mask and kind
  RVMSG_AUTHENTICATED = 1041,  // server: authenticated
  RVMSG_AUTH_IDENTITY = 1042,  // client: method 0x10
  RVMSG_AUTH_PASSWORD = 1043,  // client: method 0x02
  RVMSG_NEW_KEYS = 1044,       // both: new channel keys
  RVMSG_REUSE = 1045,          // server: material for reuse proofs
  RVMSG_AUTH_PROOF = 1046,     // client: method 0x20
  RVMSG_AUTH_USER_NAME = 1047, // client: method 0x08
  RVMSG_AUTH_EMPTY = 1053,     // client: method 0x40
  RVMSG_SKIP_KEYS = 1054,      // server: go to the methods at once
  RVMSG_CLIENT_INFO = 2023,    // client: client information after acceptance
  RVMSG_SET_OPTION = 5007,     // server: update an option word
};

// Statuses of message 8000.
enum : int {
  RV_STATUS_OK = 0,
  RV_STATUS_MAINTENANCE = 32762,
  RV_STATUS_EXPIRED = 32763,
  RV_STATUS_INVALID = 32765,
  RV_STATUS_REFUSED = 32767,
};

// Method mask bits (the first byte of 1040's mask).
enum : int {
  RV_AUTH_PASSWORD = 0x02,
  RV_AUTH_USER_NAME = 0x08,
  RV_AUTH_IDENTITY = 0x10,
  RV_AUTH_PROOF = 0x20,
  RV_AUTH_EMPTY = 0x40,
};

// Limits of the exchanges.
enum : int {
  RV_AUTH_CHALLENGE_BYTES = 128, // challenge of 1037
  RV_AUTH_MAX_SIGNATURE = 1024,  // bytes of 1038's signature
  RV_AUTH_MAX_OFFER = 32,        // entries of 1034 read
  RV_AUTH_MAX_VECTOR = 32,       // bytes of a received base vector
  RV_AUTH_MAX_MATERIAL = 1023,   // bytes of 1045's key material
  RV_AUTH_MIN_HOST_BITS = 2048,  // RSA host keys below are refused
  RV_AUTH_SILENCE_SECONDS = 120, // a login without acceptance ends
};

// One cipher entry of an offer (1034) or the choice (1035).
struct RVCipherEntry {
  int algorithm;  // RV_CIPHER_*
  int bits;       // key bits; the key is bits / 8 bytes
  int mode;       // mode code of the cipher selection
};

// 1 when `entry` is above the strict floor: CBC only (modes 1 and 2; triple
// DES mode 2 with 192 bits), AES 128/192/256, Blowfish 128 bits and up
// (to 448), CAST5 128. Algorithm 1 (none) and DES never are.
int RVAuthCipherAllowed(const RVCipherEntry& entry);

// The send cipher a chosen entry gives: algorithm 1 maps to Blowfish CBC
// (mode 2) with a 16-byte key; anything else is taken as it is, the key
// length being bits / 8.
void RVAuthCipherForEntry(const RVCipherEntry& entry, int* algorithm, int* mode, int* key_len);

// A channel key of `key_len` bytes from the shared secret: its bytes from
// the start, repeated from the start when the key is longer. 0, or -1 when
// the secret is empty or key_len is not positive.
int RVAuthKeyFromSecret(const unsigned char* secret, int secret_len, int key_len, unsigned char* key);

// The transcript the host key signs in 1038's string: what both ends saw of
// the key phase, as carried in the messages' bodies.
struct RVAuthTranscript {
  std::vector<unsigned char> challenge;     // the 128 challenge bytes of 1037
  std::string host_key_text;                // 1032's key text
  std::string server_dh_text;               // the server's 1033 key text
  std::string client_dh_text;               // the client's 1033 key text
  std::vector<unsigned char> offer;         // the whole body of 1034
  std::vector<unsigned char> choice;        // the body of 1035 (6 bytes)
  std::vector<unsigned char> client_cipher; // the body of the client's 1036
  std::vector<unsigned char> server_cipher; // the body of the server's 1036
};

// The text 1038's string starts with when it carries a transcript signature;
// lower-case hexadecimal of the signature follows. An empty string: none.
extern const char* const RV_TRANSCRIPT_SIG_PREFIX;  // "ts1:"
// The digest of the transcript signature (RSA PKCS #1 v1.5).
extern const char* const RV_TRANSCRIPT_DIGEST;      // "SHA256"

// The signed bytes: "TQFS-TRANSCRIPT-1" (17 bytes), then each part in the
// order of RVAuthTranscript as a 4-byte big-endian length and its bytes.
std::vector<unsigned char> RVAuthTranscriptBytes(const RVAuthTranscript& t);

// Server: the text for 1038's string, signed with the RSA private key
// `rsa_key` (a crypto library key of type RSA). 0, or -1.
int RVAuthTranscriptSign(void* rsa_key, const RVAuthTranscript& t, std::string* sig_text);

// Client: checks 1038's string against the host key. 0 when it is a valid
// transcript signature, 1 when the string carries none (empty or without
// the prefix), -1 when it carries one that does not verify.
int RVAuthTranscriptVerify(RVCryptoKey* host_key, const RVAuthTranscript& t, const std::string& sig_text);

// A reuse proof for counter `counter`: a cipher of `algorithm`, `mode`,
// `key_len` with `saved_key`, its vector filled with the byte counter;
// byte i of the buffer is byte (counter + i) mod n of `material` (n bytes,
// 1 to 1023); the encrypted buffer in lower-case hexadecimal, then "_" and
// the counter in decimal. 0, or -1 when no cipher can be made.
int RVAuthReuseProof(int algorithm, int mode, int key_len, const unsigned char* saved_key,
                     const unsigned char* material, int n, int counter, std::string* proof);

// Splits a proof "HEX_C" into its hexadecimal part and counter (1 or more).
// 0, or -1 when it is not of that form.
int RVAuthReuseProofSplit(const std::string& proof, std::string* hex, int* counter);

// Equal-time comparison of two byte strings: 1 when equal.
int RVAuthEqual(const std::string& a, const std::string& b);
