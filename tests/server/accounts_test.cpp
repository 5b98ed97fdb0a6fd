// The accounts file of tqfsd: scrypt against published vectors and the
// openssl command, the reader's tables, and checking logins.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/crypto_runtime.h"
#include "crypto/scrypt_kdf.h"
#include "runtime/hex.h"
#include "server/accounts.h"
#include "tests/support/shell.h"

namespace {

// Lower-case hexadecimal of bytes.
std::string Hex(const unsigned char* data, size_t len) { return RVHexEncode(data, len); }

// A cheap cost for tests; the default is what the program writes.
const RVScryptCost kCheap = {16, 1, 1};

class Accounts : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(RVCryptoInitLibBare(), 0); }
};

// Checks RVScrypt with 64-byte output against two fixed known answers, then checks a binary
// password against what the openssl command derives for the same input.
TEST_F(Accounts, ScryptKnownAnswers) {
  // The vectors published with the algorithm's definition.
  struct Case {
    const char* pass;
    const char* salt;
    RVScryptCost cost;
    const char* hex;
  } cases[] = {
      {"", "", {16, 1, 1},
       "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442fcd0069ded0948f8326a753a0fc81f17e8d3e0fb2e0d3628cf35e20c38d18906"},
      {"password", "NaCl", {1024, 8, 16},
       "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b3731622eaf30d92e22a3886ff109279d9830dac727afb94a83ee6d8360cbdfa2cc0640"},
  };
  for (const Case& c : cases) {
    // 64 bytes of output give the 128 hex digits each expected string holds.
    unsigned char out[64];
    ASSERT_EQ(RVScrypt(c.pass, std::strlen(c.pass), reinterpret_cast<const unsigned char*>(c.salt), std::strlen(c.salt),
                       c.cost, out, sizeof out),
              0);
    EXPECT_EQ(Hex(out, sizeof out), c.hex) << c.pass;
  }
  // Binary passwords, zero bytes included, as the openssl command derives them.
  const std::string binary("\x00\x01\xff:\n\r pass\x00", 12);
  const unsigned char salt[] = {0xde, 0xad, 0xbe, 0xef, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  unsigned char out[32];
  ASSERT_EQ(RVScrypt(binary.data(), binary.size(), salt, sizeof salt, {64, 2, 3}, out, sizeof out), 0);
  std::string oracle;
  // Password and salt go to openssl as hex so that zero, newline and CR bytes pass the shell
  // unharmed; the pipeline strips colons and newlines and lowers the case so its output is
  // comparable with Hex.
  ASSERT_EQ(RunSplit("openssl kdf -keylen 32 -kdfopt hexpass:" +
                         Hex(reinterpret_cast<const unsigned char*>(binary.data()), binary.size()) +
                         " -kdfopt hexsalt:" + Hex(salt, sizeof salt) +
                         " -kdfopt n:64 -kdfopt r:2 -kdfopt p:3 SCRYPT | tr -d ':\\n' | tr A-F a-f",
                     &oracle, nullptr),
            0);
  EXPECT_EQ(Hex(out, sizeof out), oracle);
}

// The table bounds each cost field: N is a power of two from 2 to 1<<20, r is 1 to 32 but limited
// together with N (8 passes and 9 fails at N = 1<<20), and p is 1 to 16.
TEST_F(Accounts, ScryptCostLimits) {
  struct Case {
    RVScryptCost cost;
    int valid;
  } cases[] = {
      {{2, 1, 1}, 1},          {{1, 1, 1}, 0},        {{0, 1, 1}, 0},         {{3, 1, 1}, 0},
      {{1 << 20, 8, 1}, 1},    {{1 << 21, 1, 1}, 0},  {{1 << 20, 9, 1}, 0},   {{16, 0, 1}, 0},
      {{16, 33, 1}, 0},        {{16, 32, 16}, 1},     {{16, 1, 0}, 0},        {{16, 1, 17}, 0},
      {kFsdScryptDefault, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RVScryptCostValid(c.cost), c.valid) << c.cost.n << "," << c.cost.r << "," << c.cost.p;
    unsigned char out[8];
    // A refused cost must also make RVScrypt itself return -1, not only RVScryptCostValid report
    // it.
    if (!c.valid) {
      EXPECT_EQ(RVScrypt("x", 1, nullptr, 0, c.cost, out, sizeof out), -1);
    }
  }
}

// A well-formed account line for `user`.
std::string Line(const std::string& user, const std::string& state = "active") {
  // Eight colon-separated fields: user, kind, N, r, p, 32 hex digits of salt, 64 of hash and the
  // state; the hash's upper-case digits show the reader accepts either case.
  return user + ":scrypt:16:1:1:" + std::string(32, 'a') + ":" + std::string(64, 'B') + ":" + state;
}

// Each case sits third in a small file; accepted lines yield two accounts, refused ones yield -1,
// an error starting with the file name and line number and naming the reason, and no accounts at
// all.
TEST_F(Accounts, ReaderRefusesMalformedLinesNamingThem) {
  const std::string salt(32, '0'), hash(64, '1');
  struct Case {
    std::string line;
    const char* why;  // null: accepted
  } cases[] = {
      {Line("alice"), nullptr},
      {Line("bob smith", "expired"), nullptr},
      {Line(std::string(127, 'u')), nullptr},
      {Line("u") + "\r", nullptr},
      {"u:scrypt:1048576:8:1:" + salt + ":" + hash + ":active", nullptr},
      {"u:scrypt:16:1:1:" + std::string(128, 'f') + ":" + hash + ":active", nullptr},
      {Line(std::string(128, 'u')), "invalid user name"},
      {Line(""), "invalid user name"},
      {Line("tab\tname"), "invalid user name"},
      {Line(std::string("nul\0x", 5)), "invalid user name"},
      {Line("del\x7f"), "invalid user name"},
      {"a:b:" + Line("c"), "not USER:scrypt"},
      {"u:scrypt:16:1:1:" + salt + ":" + hash, "not USER:scrypt"},
      {"u:pbkdf2:16:1:1:" + salt + ":" + hash + ":active", "unknown hash kind"},
      {"u:scrypt:15:1:1:" + salt + ":" + hash + ":active", "scrypt cost out of range"},
      {"u:scrypt:2097152:1:1:" + salt + ":" + hash + ":active", "scrypt cost out of range"},
      {"u:scrypt:16:0:1:" + salt + ":" + hash + ":active", "scrypt cost out of range"},
      {"u:scrypt:16:1:99999999999:" + salt + ":" + hash + ":active", "N, R and P"},
      {"u:scrypt:-16:1:1:" + salt + ":" + hash + ":active", "N, R and P"},
      {"u:scrypt:16:1:1:" + std::string(30, '0') + ":" + hash + ":active", "the salt"},
      {"u:scrypt:16:1:1:" + std::string(130, '0') + ":" + hash + ":active", "the salt"},
      {"u:scrypt:16:1:1:" + std::string(31, '0') + "g:" + hash + ":active", "the salt"},
      {"u:scrypt:16:1:1:" + salt + ":" + std::string(62, '1') + ":active", "the hash"},
      {"u:scrypt:16:1:1:" + salt + ":" + std::string(63, '1') + ":active", "the hash"},
      {"u:scrypt:16:1:1:" + salt + ":" + hash + ":Active", "the state"},
      {"u:scrypt:16:1:1:" + salt + ":" + hash + ":", "the state"},
      {std::string(1024, '#'), "longer than 1023 bytes"},
      {"garbage", "not USER:scrypt"},
  };
  for (const Case& c : cases) {
    // The line is the third, after a comment and an empty line.
    std::string text = "# accounts\n\n" + c.line + "\n" + Line("zed") + "\n";
    FsdAccounts accounts;
    std::string error;
    int rc = FsdAccountsParse(text, "acc.txt", &accounts, &error);
    if (!c.why) {
      EXPECT_EQ(rc, 0) << c.line << ": " << error;
      // Two is this line plus the zed line; the comment and the empty line make no account.
      EXPECT_EQ(accounts.accounts.size(), 2u) << c.line;
    } else {
      EXPECT_EQ(rc, -1) << c.line;
      EXPECT_EQ(error.rfind("acc.txt line 3: ", 0), 0u) << error;
      EXPECT_NE(error.find(c.why), std::string::npos) << c.line << ": " << error;
      // After a failure nothing is kept, not even the valid zed line that follows.
      EXPECT_TRUE(accounts.accounts.empty());
    }
  }
  // A user twice is refused at the second line.
  FsdAccounts accounts;
  std::string error;
  EXPECT_EQ(FsdAccountsParse(Line("amy") + "\n" + Line("amy", "expired") + "\n", "f", &accounts, &error), -1);
  EXPECT_EQ(error, "f line 2: the user is already in the file");
}

// Parsing then FsdAccountsText rebuilds the file with comments and empty lines in place; only the
// hex case changes.
TEST_F(Accounts, TextReadsBackWithItsComments) {
  std::string text = "# tqfsd accounts\n\n" + Line("alice") + "\n# bob left\n" + Line("carol", "expired") +
                     "\n# end\n";
  FsdAccounts accounts;
  std::string error;
  ASSERT_EQ(FsdAccountsParse(text, "f", &accounts, &error), 0) << error;
  ASSERT_EQ(accounts.accounts.size(), 2u);
  EXPECT_EQ(accounts.accounts[1].expired, 1);
  EXPECT_EQ(accounts.accounts[1].cost.n, 16u);
  // Hexadecimal is written in lower case; everything else as it was.
  auto lower = [](std::string t) {
    // The search restarts from the beginning after each replacement, turning every run of 64 'B'
    // into 'b'.
    for (size_t at; (at = t.find(std::string(64, 'B'))) != std::string::npos;) t.replace(at, 64, std::string(64, 'b'));
    return t;
  };
  EXPECT_EQ(FsdAccountsText(accounts), lower(text));
  // A last line gains its line break, an account line loses its CR; comments stay.
  ASSERT_EQ(FsdAccountsParse(Line("a") + "\r\n\r\n#x\r", "f", &accounts, &error), 0) << error;
  EXPECT_EQ(FsdAccountsText(accounts), lower(Line("a") + "\n\r\n#x\r\n"));
}

// Outcomes are case-sensitive in user and password and compare binary passwords by their full
// length; expired is reported only with the right password, since a wrong one on carol gives
// invalid.
TEST_F(Accounts, CheckGivesTheLoginOutcome) {
  FsdAccounts accounts;
  const std::string binary("\x00\xff\x01 secret\x00", 10);
  struct Make {
    const char* user;
    std::string password;
    int expired;
  } makes[] = {{"alice", "right", 0}, {"bob", binary, 0}, {"carol", "old", 1}};
  for (const Make& m : makes) {
    FsdAccount a{};
    a.user = m.user;
    ASSERT_EQ(FsdAccountSetPassword(&a, m.password, kCheap), 0);
    a.expired = m.expired;
    accounts.accounts.push_back(a);
  }
  // Two hashes of one password differ by their salt.
  FsdAccount again = accounts.accounts[0];
  ASSERT_EQ(FsdAccountSetPassword(&again, "right", kCheap), 0);
  EXPECT_NE(again.salt, accounts.accounts[0].salt);
  EXPECT_NE(std::memcmp(again.hash, accounts.accounts[0].hash, kFsdHashBytes), 0);

  struct Case {
    std::string user, password;
    int outcome;
  } cases[] = {
      {"alice", "right", FSD_LOGIN_OK},
      {"alice", "Right", FSD_LOGIN_INVALID},
      {"alice", "right ", FSD_LOGIN_INVALID},
      {"alice", "", FSD_LOGIN_INVALID},
      {"ALICE", "right", FSD_LOGIN_INVALID},
      {"bob", binary, FSD_LOGIN_OK},
      {"bob", binary.substr(0, 9), FSD_LOGIN_INVALID},
      {"carol", "old", FSD_LOGIN_EXPIRED},
      {"carol", "wrong", FSD_LOGIN_INVALID},
      {"nobody", "right", FSD_LOGIN_INVALID},
      {std::string(65535, 'x'), "right", FSD_LOGIN_INVALID},
      {"", "", FSD_LOGIN_INVALID},
  };
  // Only 20 bytes of the user go into a failure message, so the 65535-byte name cannot flood it.
  for (const Case& c : cases) EXPECT_EQ(FsdAccountCheck(accounts, c.user, c.password), c.outcome) << c.user.substr(0, 20);
  // The written file checks the same.
  FsdAccounts read;
  std::string error;
  // Checking the reparsed text gives the same outcomes, so salt, hash, cost and state survive a
  // write and read.
  ASSERT_EQ(FsdAccountsParse(FsdAccountsText(accounts), "f", &read, &error), 0) << error;
  for (const Case& c : cases) EXPECT_EQ(FsdAccountCheck(read, c.user, c.password), c.outcome) << c.user.substr(0, 20);
  // With no accounts every login is invalid.
  EXPECT_EQ(FsdAccountCheck(FsdAccounts{}, "alice", "right"), FSD_LOGIN_INVALID);
}

// FsdAccountCheckTarget returns the matching account or nullptr and in both cases fills in the
// salt, its length, the cost and the expected hash to compare against.
TEST_F(Accounts, UnknownUsersAreHashedLikeKnownOnes) {
  // An unknown user costs a full scrypt of the first account's cost, against
  // a salt of the usual length: its answer takes as long as a known one's.
  FsdAccounts accounts;
  for (const char* user : {"first", "second"}) {
    FsdAccount a{};
    a.user = user;
    // The first account gets the costlier {64, 2, 1} and the second kCheap, so the cost seen for
    // an unknown user shows which account it comes from.
    ASSERT_EQ(FsdAccountSetPassword(&a, "pw", user[0] == 'f' ? RVScryptCost{64, 2, 1} : kCheap), 0);
    accounts.accounts.push_back(a);
  }
  const unsigned char* salt = nullptr;
  const unsigned char* expected = nullptr;
  size_t salt_len = 0;
  RVScryptCost cost{};
  EXPECT_EQ(FsdAccountCheckTarget(accounts, "stranger", &salt, &salt_len, &cost, &expected), nullptr);
  EXPECT_EQ(salt_len, kFsdSaltBytes);
  EXPECT_EQ(cost.n, 64u);
  EXPECT_EQ(cost.r, 2u);
  // A known user's target uses that account's own cost, and expected points into its stored hash.
  EXPECT_EQ(FsdAccountCheckTarget(accounts, "second", &salt, &salt_len, &cost, &expected), &accounts.accounts[1]);
  EXPECT_EQ(cost.n, kCheap.n);
  EXPECT_EQ(expected, accounts.accounts[1].hash);
  // Without accounts the stand-in has the default cost.
  FsdAccountCheckTarget(FsdAccounts{}, "x", &salt, &salt_len, &cost, &expected);
  EXPECT_EQ(cost.n, kFsdScryptDefault.n);
  EXPECT_EQ(cost.r, kFsdScryptDefault.r);
}

}  // namespace
