// The accounts file of tqfsd: who may log in with user and password.
//
// One line per account, fields separated by ':':
//
//   USER:scrypt:N:R:P:SALT:HASH:STATE
//
// USER is 1 to 127 bytes without control characters and ':' (and not
// starting with '#'); N, R and P are the scrypt cost the hash was made
// with (decimal); SALT (16 to 64 bytes) and HASH (32 bytes) are lower- or
// upper-case hexadecimal; STATE is "active" or "expired" (the right
// password then gets status 32763 "Password Expired"). Lines starting with
// '#' and empty lines are comments and are kept when the file is rewritten.
// A file with any other line is refused as a whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/scrypt_kdf.h"

constexpr size_t kFsdUserMax = 127;        // bytes of a user name
constexpr size_t kFsdSaltBytes = 16;       // salt of a new hash
constexpr size_t kFsdSaltMax = 64;         // longest salt read
constexpr size_t kFsdHashBytes = 32;       // bytes of every hash
constexpr size_t kFsdAccountsLineMax = 1023; // bytes of one line, without its line break
constexpr size_t kFsdAccountsFileMax = 4 << 20; // bytes of the whole file
constexpr size_t kFsdPasswordMax = 1023;   // bytes of a password tqfsd passwd takes

// The cost of new hashes: 32 MiB and about a tenth of a second each.
constexpr RVScryptCost kFsdScryptDefault = {32768, 8, 1};

// One account.
struct FsdAccount {
  std::string user;                      // user name
  RVScryptCost cost;                     // the cost the hash was made with
  std::vector<unsigned char> salt;       // salt of the hash
  unsigned char hash[kFsdHashBytes];     // scrypt of the password
  int expired;                           // 1: the password must be changed
  std::string comments;                  // comment and empty lines before it, each with its line break
};

// The accounts of one file, in file order.
struct FsdAccounts {
  std::vector<FsdAccount> accounts; // the accounts
  std::string trailer;              // comment and empty lines after the last account
};

// Outcome of FsdAccountCheck.
enum : int {
  FSD_LOGIN_OK = 0,        // right user and password
  FSD_LOGIN_EXPIRED = 1,   // right user and password, the password expired
  FSD_LOGIN_INVALID = -1,  // unknown user or wrong password
};

// Reads a decimal number of 1 to 10 digits, no sign, from `min` to `max`.
// 0, or -1.
int FsdParseNumber(const std::string& text, uint64_t min, uint64_t max, uint64_t* value);

// 1 when `user` may be an account's name (see above).
int FsdUserNameValid(const std::string& user);

// Reads the text of an accounts file into *out. 0, or -1 with
// "<name> line <n>: <reason>" (or "<name>: <reason>") in *error; nothing of
// a refused text is kept.
int FsdAccountsParse(const std::string& text, const char* name, FsdAccounts* out, std::string* error);

// The file text of `accounts` (FsdAccountsParse reads it back unchanged).
std::string FsdAccountsText(const FsdAccounts& accounts);

// Reads the accounts file `path` (never through a symbolic link). A missing
// file is 0 with no accounts when `missing_ok`. 0, or -1 with the reason
// in *error.
int FsdAccountsRead(const char* path, int missing_ok, FsdAccounts* out, std::string* error);

// Replaces the accounts file `path` in one step with mode 0600 (a
// symbolic link in its place is refused). 0, or -1 with the reason.
int FsdAccountsWrite(const char* path, const FsdAccounts& accounts, std::string* error);

// The account named `user`, or null.
FsdAccount* FsdAccountFind(FsdAccounts* accounts, const std::string& user);

// Sets the password of `account` to `password` (any bytes): a new random
// salt and the hash with `cost`; clears the expired mark. 0, or -1.
int FsdAccountSetPassword(FsdAccount* account, const std::string& password, const RVScryptCost& cost);

// What FsdAccountCheck hashes the password of `user` against: the
// account's salt, cost and hash, or for an unknown user a stand-in (16 zero
// bytes of salt, the first account's cost or else the default, a hash of
// zero bytes that no password gives). Returns the account, or null for an
// unknown user.
const FsdAccount* FsdAccountCheckTarget(const FsdAccounts& accounts, const std::string& user,
                                        const unsigned char** salt, size_t* salt_len, RVScryptCost* cost,
                                        const unsigned char** expected);

// Checks a login: FSD_LOGIN_OK, FSD_LOGIN_EXPIRED or FSD_LOGIN_INVALID.
// It takes the same time whether the user exists or not: an unknown user
// is hashed against a stand-in of the first account's cost, and every
// comparison of hashes runs in constant time.
int FsdAccountCheck(const FsdAccounts& accounts, const std::string& user, const std::string& password);
