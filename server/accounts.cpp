// Reading, writing and checking the accounts file of tqfsd.
#include "server/accounts.h"

#include <openssl/crypto.h>

#include <cstring>

#include "crypto/crypto_runtime.h"
#include "crypto/wipe.h"
#include "platform/error.h"
#include "platform/file.h"
#include "runtime/hex.h"

namespace {

// Splits `line` at every ':'.
std::vector<std::string> SplitFields(const std::string& line) {
  // Empty pieces are kept: "a::b" gives "a", "", "b". A line without ':' gives one field, and a
  // trailing ':' gives an empty last field.
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t colon = line.find(':', start);
    fields.push_back(line.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) return fields;
    start = colon + 1;
  }
}

// Reads one account line into *account; the reason in *why when it is
// malformed.
bool ParseAccountLine(const std::string& line, FsdAccount* account, std::string* why) {
  std::vector<std::string> f = SplitFields(line);
  // Exactly eight fields are required. No field can hold ':', since user names refuse it and the
  // other fields are numbers, hexadecimal or fixed words.
  if (f.size() != 8) {
    *why = "not USER:scrypt:N:R:P:SALT:HASH:STATE";
    return false;
  }
  if (!FsdUserNameValid(f[0])) {
    *why = "invalid user name";
    return false;
  }
  if (f[1] != "scrypt") {
    *why = "unknown hash kind (only \"scrypt\")";
    return false;
  }
  uint64_t n = 0, r = 0, p = 0;
  // N takes up to ten decimal digits, and R and P up to 32 bits. Whether the three values together
  // are usable is left to RVScryptCostValid.
  if (FsdParseNumber(f[2], 0, 9999999999, &n) != 0 || FsdParseNumber(f[3], 0, 0xffffffffu, &r) != 0 ||
      FsdParseNumber(f[4], 0, 0xffffffffu, &p) != 0) {
    *why = "N, R and P must be decimal numbers";
    return false;
  }
  account->cost = RVScryptCost{n, static_cast<uint32_t>(r), static_cast<uint32_t>(p)};
  if (!RVScryptCostValid(account->cost)) {
    *why = "scrypt cost out of range";
    return false;
  }
  std::vector<unsigned char> hash;
  // The salt is decoded straight into the account, so a refused line may leave it filled.
  // FsdAccountsParse then discards that account.
  if (RVHexDecode(f[5].data(), f[5].size(), &account->salt) != 0 || account->salt.size() < kFsdSaltBytes || account->salt.size() > kFsdSaltMax) {
    *why = "the salt must be 16 to 64 bytes in hexadecimal";
    return false;
  }
  if (RVHexDecode(f[6].data(), f[6].size(), &hash) != 0 || hash.size() != kFsdHashBytes) {
    *why = "the hash must be 32 bytes in hexadecimal";
    return false;
  }
  std::memcpy(account->hash, hash.data(), kFsdHashBytes);
  if (f[7] != "active" && f[7] != "expired") {
    *why = "the state must be \"active\" or \"expired\"";
    return false;
  }
  account->expired = f[7] == "expired" ? 1 : 0;
  account->user = f[0];
  return true;
}

// Salt and hash of the stand-in account that unknown users are checked
// against (zero bytes; no password hashes to them).
const unsigned char kStandIn[kFsdHashBytes] = {0};

}  // namespace

int FsdParseNumber(const std::string& text, uint64_t min, uint64_t max, uint64_t* value) {
  // At most ten digits are accepted, so the value stays below 10^10 and fits in 64 bits. Leading
  // zeros pass ("007" is 7); signs and spaces do not.
  if (text.empty() || text.size() > 10) return -1;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v < min || v > max) return -1;
  *value = v;
  return 0;
}

int FsdUserNameValid(const std::string& user) {
  // A leading '#' would make the line read back as a comment, and ':' would split the fields.
  // Control bytes and DEL are refused, while bytes of 0x80 and above pass.
  if (user.empty() || user.size() > kFsdUserMax || user[0] == '#') return 0;
  for (unsigned char c : user)
    if (c < 0x20 || c == 0x7f || c == ':') return 0;
  return 1;
}

int FsdAccountsParse(const std::string& text, const char* name, FsdAccounts* out, std::string* error) {
  // Accounts are gathered in a local set and moved into *out only at the end, so a refused file
  // leaves *out as it was.
  FsdAccounts read;
  std::string pending;  // comment lines not yet given to an account
  size_t pos = 0;
  // number counts lines from 1 for the messages. Text ending in '\n' has no empty line after it,
  // since the loop stops at the end of the text.
  for (int number = 1; pos < text.size(); number++) {
    size_t end = text.find('\n', pos);
    bool last = end == std::string::npos;
    std::string line = text.substr(pos, last ? std::string::npos : end - pos);
    pos = last ? text.size() : end + 1;
    auto refuse = [&](const std::string& why) {
      *error = std::string(name) + " line " + std::to_string(number) + ": " + why;
      return -1;
    };
    // The length is measured before the CR is dropped, so a CR counts toward the limit.
    if (line.size() > kFsdAccountsLineMax) return refuse("longer than 1023 bytes");
    // Comments are kept as they are; an account line may end in CR LF.
    std::string content = line;
    if (!content.empty() && content.back() == '\r') content.pop_back();
    // Blank and comment lines are kept byte for byte, CR included. They are gathered until the
    // next account line, which is written after them.
    if (content.empty() || content[0] == '#') {
      pending += line + "\n";
      continue;
    }
    FsdAccount account{};
    std::string why;
    if (!ParseAccountLine(content, &account, &why)) return refuse(why);
    // A duplicate user name refuses the whole file, not just the later line.
    for (size_t i = 0; i < read.accounts.size(); i++)
      if (read.accounts[i].user == account.user) return refuse("the user is already in the file");
    // The gathered lines belong to this account and move with it when the file is rewritten.
    account.comments = std::move(pending);
    pending.clear();
    read.accounts.push_back(std::move(account));
  }
  // A last line without its line break is written back with one, an
  // account line ending in CR LF with LF alone.
  read.trailer = std::move(pending);
  *out = std::move(read);
  return 0;
}

std::string FsdAccountsText(const FsdAccounts& accounts) {
  std::string text;
  for (const FsdAccount& a : accounts.accounts) {
    // Each account is preceded by the lines gathered before it, so a parsed file is written back
    // with its comments in place.
    text += a.comments;
    text += a.user + ":scrypt:" + std::to_string(a.cost.n) + ":" + std::to_string(a.cost.r) + ":" +
            std::to_string(a.cost.p) + ":" + RVHexEncode(a.salt.data(), a.salt.size()) + ":" +
            RVHexEncode(a.hash, kFsdHashBytes) + ":" + (a.expired ? "expired" : "active") + "\n";
  }
  // Lines after the last account come last, as read.
  return text + accounts.trailer;
}

int FsdAccountsRead(const char* path, int missing_ok, FsdAccounts* out, std::string* error) {
  std::string text;
  if (PlatReadFile(path, &text) != 0) {
    uint32_t e = PlatGetLastError();
    // A missing file or directory counts as an empty set only when missing_ok is set. Every other
    // failure, and any failure without missing_ok, is an error.
    if (missing_ok && (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)) {
      *out = FsdAccounts{};
      return 0;
    }
    *error = std::string("cannot read ") + path +
             (e == ERROR_ACCESS_DENIED ? " (a symbolic link, not a regular file, or no access)" : "");
    return -1;
  }
  // The size is checked before parsing, so an oversized file is refused without being split into
  // lines.
  if (text.size() > kFsdAccountsFileMax) {
    *error = std::string(path) + ": larger than 4 MiB";
    return -1;
  }
  return FsdAccountsParse(text, path, out, error);
}

int FsdAccountsWrite(const char* path, const FsdAccounts& accounts, std::string* error) {
  PlatFileInfo info;
  // A path that cannot be stat'ed is written anyway; only an existing symbolic link or non-regular
  // file is refused.
  if (PlatFileStat(path, &info) == 0 && (info.is_link || !info.is_regular)) {
    *error = std::string(path) + " is a symbolic link or not a regular file";
    return -1;
  }
  std::string text = FsdAccountsText(accounts);
  int rc = PlatWriteFileAtomic(path, text, 0600);
  // The mode is set once more only after a successful write; either failure gives the same
  // message.
  if (rc == 0) rc = PlatChmod(path, 0600);
  // The text holds every salt and hash, so it is wiped whether or not the write succeeded.
  RVCryptoWipe(text.data(), text.size());
  if (rc != 0) *error = std::string("cannot write ") + path;
  return rc;
}

FsdAccount* FsdAccountFind(FsdAccounts* accounts, const std::string& user) {
  // The returned pointer points into the vector and becomes invalid once accounts are added or
  // removed.
  for (FsdAccount& a : accounts->accounts)
    if (a.user == user) return &a;
  return nullptr;
}

int FsdAccountSetPassword(FsdAccount* account, const std::string& password, const RVScryptCost& cost) {
  std::vector<unsigned char> salt(kFsdSaltBytes);
  unsigned char hash[kFsdHashBytes];
  // Each call makes a fresh salt. On any failure the account is left unchanged, since nothing is
  // stored before both steps succeed.
  if (RVCryptoRandBytes(salt.data(), static_cast<int>(salt.size())) != 0 ||
      RVScrypt(password.data(), password.size(), salt.data(), salt.size(), cost, hash, sizeof hash) != 0)
    return -1;
  account->cost = cost;
  account->salt = salt;
  std::memcpy(account->hash, hash, sizeof hash);
  RVCryptoWipe(hash, sizeof hash);
  // A new password always ends the expired state.
  account->expired = 0;
  return 0;
}

const FsdAccount* FsdAccountCheckTarget(const FsdAccounts& accounts, const std::string& user,
                                        const unsigned char** salt, size_t* salt_len, RVScryptCost* cost,
                                        const unsigned char** expected) {
  // Every account is looked at, so the search takes as long for any name.
  const FsdAccount* found = nullptr;
  // The loop never breaks, and if a name occurred twice the first matching account wins.
  for (const FsdAccount& a : accounts.accounts)
    if (a.user == user && !found) found = &a;
  // For an unknown name the derivation still gets a salt, an expected value and a cost. The cost
  // is the first account's, or kFsdScryptDefault for an empty file, so the derivation takes about
  // as long as for a known name.
  if (found) {
    *salt = found->salt.data();
    *salt_len = found->salt.size();
    *cost = found->cost;
    *expected = found->hash;
  } else {
    *salt = kStandIn;
    *salt_len = kFsdSaltBytes;
    *cost = accounts.accounts.empty() ? kFsdScryptDefault : accounts.accounts[0].cost;
    *expected = kStandIn;
  }
  // Null for an unknown name, which the caller must treat as a failed login.
  return found;
}

int FsdAccountCheck(const FsdAccounts& accounts, const std::string& user, const std::string& password) {
  const unsigned char* salt = nullptr;
  const unsigned char* expected = nullptr;
  size_t salt_len = 0;
  RVScryptCost cost{};
  const FsdAccount* found = FsdAccountCheckTarget(accounts, user, &salt, &salt_len, &cost, &expected);
  unsigned char hash[kFsdHashBytes];
  // The derivation runs for every name, known or not.
  int derived = RVScrypt(password.data(), password.size(), salt, salt_len, cost, hash, sizeof hash);
  // CRYPTO_memcmp compares in a time that does not depend on where the bytes differ.
  bool same = CRYPTO_memcmp(hash, expected, kFsdHashBytes) == 0;
  RVCryptoWipe(hash, sizeof hash);
  // A failed derivation, a mismatch and an unknown user all get the same answer, so the answer
  // does not tell which case occurred.
  if (derived != 0 || !same || !found) return FSD_LOGIN_INVALID;
  // Expiry is reported only after the password has matched.
  return found->expired ? FSD_LOGIN_EXPIRED : FSD_LOGIN_OK;
}
