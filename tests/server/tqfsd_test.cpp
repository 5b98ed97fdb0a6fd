// tqfsd run as a program: its usage, passwd over a real accounts file, and
// hostkey's key, key text and known-hosts line, cross-checked with the
// openssl command and read back by the client's known-hosts reader.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "connection/known_hosts.h"
#include "crypto/crypto_runtime.h"
#include "platform/file.h"
#include "server/accounts.h"
#include "tests/support/shell.h"
#include "tests/support/temp_system.h"

namespace {

std::string Tool() { return std::string(TQ_BINARY_DIR) + "/server/tqfsd"; }

class Tqfsd : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(RVCryptoInitLibBare(), 0); }

  // Runs tqfsd with the argument text, standard input from `input`.
  int Run(const std::string& args, const std::string& input = "", std::string* out = nullptr,
          std::string* err = nullptr) {
    std::string in = sys_.path("stdin");
    EXPECT_EQ(PlatWriteFileAtomic(in.c_str(), input, 0600), 0);
    std::string o, e;
    int rc = RunSplit("cd " + Quoted(sys_.root()) + " && " + Quoted(Tool()) + " " + args + " <" + Quoted(in), &o, &e);
    if (out) *out = o;
    if (err) *err = e;
    return rc;
  }

  // The accounts of the file `name` in the test directory.
  FsdAccounts Read(const std::string& name) {
    FsdAccounts accounts;
    std::string error;
    EXPECT_EQ(FsdAccountsRead(sys_.path(name).c_str(), 0, &accounts, &error), 0) << error;
    return accounts;
  }

  // Permission bits of a file in the test directory.
  unsigned Mode(const std::string& name) {
    struct stat st;
    return ::stat(sys_.path(name).c_str(), &st) == 0 ? st.st_mode & 0777 : 07777;
  }

  TempSystem sys_;
};

TEST_F(Tqfsd, UsageAndExitCodes) {
  std::string out, err;
  EXPECT_EQ(Run("--help", "", &out, &err), 0);
  EXPECT_NE(out.find("Usage: tqfsd serve"), std::string::npos);
  EXPECT_NE(out.find("tqfsd passwd [--file FILE]"), std::string::npos);
  EXPECT_EQ(Run("hostkey --help", "", &out), 0);
  EXPECT_NE(out.find("tqfsd hostkey [--bits N]"), std::string::npos);
  const char* usage_errors[] = {
      "",
      "serve",
      "passwd",
      "passwd add",
      "passwd frob alice",
      "passwd add alice bob",
      "passwd --file",
      "passwd --scrypt 1000,8,1 add alice",
      "passwd --scrypt 16,8 add alice",
      "passwd --scrypt 2097152,1,1 add alice",
      "passwd --bogus add alice",
      "passwd add 'a:b'",
      "passwd add ''",
      "passwd add '#root'",
      "hostkey",
      "hostkey --out a.pem --show b.pem",
      "hostkey --bits 1024 --out a.pem",
      "hostkey --bits 8192 --out a.pem",
      "hostkey --out a.pem --port 0",
      "hostkey --out a.pem --port 65536",
      "hostkey --out a.pem --host 'two words'",
      "hostkey --out a.pem extra",
  };
  for (const char* args : usage_errors) {
    EXPECT_EQ(Run(args, "pw\n", &out, &err), 2) << args;
    EXPECT_EQ(out, "") << args;
    EXPECT_NE(err.find("Usage:"), std::string::npos) << args;
  }
  EXPECT_EQ(Run("passwd add " + std::string(128, 'u'), "pw\n"), 2);
  EXPECT_EQ(Mode("a.pem"), 07777u);
  EXPECT_EQ(Mode("TQUpdate"), 07777u);
}

TEST_F(Tqfsd, PasswdKeepsAccountsAndNoPasswordShows) {
  const std::string opts = "passwd --file acc.txt --scrypt 16,1,1 ";
  const std::string binary("\x01\xff\x7f secret \x00 zero", 18);
  struct Step {
    std::string args, input;
    int rc;
  } steps[] = {
      {"add alice", "Alice-Pass1\n", 0},
      {"add bob", binary + "\r\n", 0},  // the line break and a CR before it are not part of it
      {"add alice", "again\n", 1},
      {"add carol", "\n", 1},
      {"add carol", "", 1},
      {"add carol", std::string(1024, 'p') + "\n", 1},
      {"add carol", std::string(1023, 'p'), 0},  // no line break at the end
      {"change dave", "x\n", 1},
      {"remove dave", "", 1},
      {"expire alice", "", 0},
      {"expire carol", "", 0},
      {"change carol", "New-Pass2\nignored second line\n", 0},
      {"remove bob", "", 0},
  };
  for (const Step& s : steps) {
    std::string out, err;
    EXPECT_EQ(Run(opts + s.args, s.input, &out, &err), s.rc) << s.args;
    // Nothing of any password reaches the output.
    for (const std::string& secret : {std::string("Alice-Pass1"), std::string("secret"), std::string("New-Pass2"),
                                      std::string("ppppp")}) {
      EXPECT_EQ(out.find(secret), std::string::npos) << s.args;
      EXPECT_EQ(err.find(secret), std::string::npos) << s.args;
    }
    if (s.rc == 0) {
      EXPECT_EQ(Mode("acc.txt"), 0600u) << s.args;
    }
  }
  FsdAccounts accounts = Read("acc.txt");
  ASSERT_EQ(accounts.accounts.size(), 2u);
  EXPECT_EQ(accounts.accounts[0].user, "alice");
  EXPECT_EQ(FsdAccountCheck(accounts, "alice", "Alice-Pass1"), FSD_LOGIN_EXPIRED);
  EXPECT_EQ(FsdAccountCheck(accounts, "carol", "New-Pass2"), FSD_LOGIN_OK);  // a change ends the expiry
  EXPECT_EQ(FsdAccountCheck(accounts, "bob", binary), FSD_LOGIN_INVALID);
  // A binary password checks as the bytes given.
  ASSERT_EQ(Run(opts + "add bob", binary + "\n"), 0);
  EXPECT_EQ(FsdAccountCheck(Read("acc.txt"), "bob", binary), FSD_LOGIN_OK);
  // The default cost is the strong one.
  ASSERT_EQ(Run("passwd --file acc.txt change alice", "strong\n"), 0);
  FsdAccounts strong = Read("acc.txt");
  EXPECT_EQ(strong.accounts[0].cost.n, kFsdScryptDefault.n);
  EXPECT_EQ(strong.accounts[0].cost.r, kFsdScryptDefault.r);
  // No password stays in the file in clear.
  std::string text = sys_.ReadFile("acc.txt");
  EXPECT_EQ(text.find("strong"), std::string::npos);
  EXPECT_EQ(text.find("New-Pass2"), std::string::npos);
}

TEST_F(Tqfsd, PasswdRefusesLinksAndDamagedFiles) {
  // A link in the accounts file's place is never followed nor replaced.
  sys_.WriteFile("elsewhere.txt", "precious\n");
  ASSERT_EQ(::symlink(sys_.path("elsewhere.txt").c_str(), sys_.path("acc.txt").c_str()), 0);
  std::string err;
  for (const char* args : {"add alice", "expire alice"}) {
    EXPECT_EQ(Run(std::string("passwd --file acc.txt --scrypt 16,1,1 ") + args, "pw\n", nullptr, &err), 1) << args;
    EXPECT_NE(err.find("acc.txt"), std::string::npos) << err;
  }
  EXPECT_EQ(sys_.ReadFile("elsewhere.txt"), "precious\n");
  struct stat st;
  ASSERT_EQ(::lstat(sys_.path("acc.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // A dangling link is not a missing file.
  ASSERT_EQ(::symlink(sys_.path("nothing").c_str(), sys_.path("dangling.txt").c_str()), 0);
  EXPECT_EQ(Run("passwd --file dangling.txt --scrypt 16,1,1 add alice", "pw\n"), 1);
  EXPECT_NE(::access(sys_.path("dangling.txt").c_str(), F_OK), 0);
  // A damaged file is left alone, with the line named.
  const std::string damaged = "# mine\nnot an account\n";
  sys_.WriteFile("bad.txt", damaged);
  EXPECT_EQ(Run("passwd --file bad.txt --scrypt 16,1,1 add alice", "pw\n", nullptr, &err), 1);
  EXPECT_NE(err.find("bad.txt line 2: "), std::string::npos) << err;
  EXPECT_EQ(sys_.ReadFile("bad.txt"), damaged);
  // Without --file the file is the installation's.
  ASSERT_EQ(::mkdir(sys_.path("home-tq/TQUpdate").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(sys_.path("home-tq/TQUpdate/Config").c_str(), 0755), 0);
  ASSERT_EQ(Run("passwd --scrypt 16,1,1 add alice", "pw\n"), 0);
  EXPECT_EQ(Read("home-tq/TQUpdate/Config/tqfsd-accounts.txt").accounts.size(), 1u);
}

TEST_F(Tqfsd, HostKeyTextAndPinLine) {
  std::string out, err;
  ASSERT_EQ(Run("hostkey --bits 2048 --host Srv.Example --port 1500 --out host.pem", "", &out, &err), 0) << err;
  EXPECT_EQ(Mode("host.pem"), 0600u);
  std::string pem = sys_.ReadFile("host.pem");
  EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
  EXPECT_EQ(out.find("PRIVATE"), std::string::npos);
  std::string info;
  ASSERT_EQ(RunSplit("openssl pkey -in " + Quoted(sys_.path("host.pem")) + " -noout -text", &info, nullptr), 0);
  EXPECT_NE(info.find("2048 bit"), std::string::npos);
  // Two lines: the key text, and the known-hosts line pinning its SHA-256.
  size_t nl = out.find('\n');
  ASSERT_NE(nl, std::string::npos);
  std::string text = out.substr(0, nl), line = out.substr(nl + 1);
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  line.pop_back();
  EXPECT_EQ(text.rfind("tq-rsa ", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 9), " AAEAAQ==");  // e = 65537 after its zero byte
  sys_.WriteFile("text", text);
  std::string digest;
  ASSERT_EQ(RunSplit("openssl dgst -sha256 -r " + Quoted(sys_.path("text")) + " | cut -d' ' -f1", &digest, nullptr), 0);
  EXPECT_EQ(line, "Srv.Example 1500 sha256:" + digest.substr(0, 64) + " signs-transcript");
  // The line pre-seeds a client's file: the key pins that server.
  RVKnownHosts hosts;
  RVKnownHostsParse(line + "\n", "seeded", &hosts);
  const RVKnownHost* h = RVKnownHostsFind(hosts, "srv.example", 1500);
  ASSERT_NE(h, nullptr);
  unsigned char pin[kRVKnownHostPinBytes];
  ASSERT_EQ(RVKnownHostPin(text.c_str(), pin), 0);
  EXPECT_EQ(std::string(pin, pin + 32), std::string(h->pin, h->pin + 32));
  EXPECT_EQ(h->signs_transcript, 1);
  // --show prints the same for the existing key; nothing replaces it without --force.
  std::string shown;
  ASSERT_EQ(Run("hostkey --show host.pem --host Srv.Example --port 1500", "", &shown), 0);
  EXPECT_EQ(shown, out);
  EXPECT_EQ(Run("hostkey --bits 2048 --out host.pem", "", nullptr, &err), 1);
  EXPECT_NE(err.find("exists"), std::string::npos);
  EXPECT_EQ(sys_.ReadFile("host.pem"), pem);
  ASSERT_EQ(Run("hostkey --bits 2048 --force --out host.pem", "", &shown), 0);
  EXPECT_NE(sys_.ReadFile("host.pem"), pem);
  EXPECT_NE(shown.substr(0, shown.find('\n')), text);
}

TEST_F(Tqfsd, HostKeyRefusals) {
  std::string err;
  // Links, even with --force.
  sys_.WriteFile("target.pem", "keep\n");
  ASSERT_EQ(::symlink(sys_.path("target.pem").c_str(), sys_.path("link.pem").c_str()), 0);
  EXPECT_EQ(Run("hostkey --bits 2048 --force --out link.pem", "", nullptr, &err), 1);
  EXPECT_NE(err.find("symbolic link"), std::string::npos) << err;
  EXPECT_EQ(sys_.ReadFile("target.pem"), "keep\n");
  // Keys that may not be host keys.
  struct Case {
    std::string make;  // openssl command writing key.pem; empty: the file is given
    std::string file;
    const char* why;
  } cases[] = {
      {"openssl genrsa -out key1024.pem 1024", "key1024.pem", "1024 bits"},
      {"openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem", "ec.pem", "not an RSA key"},
      {"", std::string(TQ_SOURCE_DIR) + "/keys/dev-signing-private.pem", "package signing key"},
      {"", std::string(TQ_SOURCE_DIR) + "/keys/dev-signing-public.pem", "not an unencrypted PEM private key"},
      {"", "target.pem", "not an unencrypted PEM private key"},
      {"", "link.pem", "symbolic link"},
      {"", "missing.pem", "cannot read"},
  };
  for (const Case& c : cases) {
    if (!c.make.empty()) {
      ASSERT_EQ(RunSplit("cd " + Quoted(sys_.root()) + " && " + c.make, nullptr, nullptr), 0);
    }
    std::string out;
    EXPECT_EQ(Run("hostkey --show " + Quoted(c.file), "", &out, &err), 1) << c.file;
    EXPECT_EQ(out, "") << c.file;
    EXPECT_NE(err.find(c.why), std::string::npos) << c.file << ": " << err;
  }
}

}  // namespace
