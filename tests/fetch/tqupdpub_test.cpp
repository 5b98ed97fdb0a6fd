// tqupdpub, the publisher's command, run as a program: its usage and exit
// codes, key generation, and the proof that what it writes is what the
// service reads (sign -> UpdVerifySignature / UpdDownloadFiles, digest ->
// UpdVerifyDigest for every type), cross-checked with the openssl command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "crypto/crypto_lib.h"
#include "crypto/scramble.h"
#include "engine/config.h"
#include "engine/work_entry.h"
#include "fetch/digest_check.h"
#include "engine/download_files.h"
#include "fetch/signature_check.h"
#include "tests/fetch/fetch_test_util.h"

namespace {

std::string Tool() { return std::string(TQ_BINARY_DIR) + "/fetch/tqupdpub"; }

// Runs tqupdpub with the argument text; stdout and stderr apart.
int Pub(const std::string& args, std::string* out = nullptr, std::string* err = nullptr) {
  std::string o, e;
  int rc = RunSplit(Quoted(Tool()) + " " + args, &o, &e);
  if (out) *out = o;
  if (err) *err = e;
  return rc;
}

class TqUpdPub : public testing::Test {
 protected:
  FetchSystem fs_;
};

TEST_F(TqUpdPub, UsageAndExitCodes) {
  std::string out, err;
  EXPECT_EQ(Pub("--help", &out, &err), 0);
  EXPECT_NE(out.find("Usage: tqupdpub keygen"), std::string::npos);
  EXPECT_EQ(err, "");
  EXPECT_EQ(Pub("sign --help", &out), 0);
  EXPECT_NE(out.find("tqupdpub sign --key PRIVATE.pem PACKAGE"), std::string::npos);
  fs_.WriteWork("f", "x");
  const char* usage_errors[] = {
      "",
      "frobnicate",
      "keygen",
      "keygen only-one.pem",
      "keygen --bits 1024 a.pem b.pem",
      "keygen --bits 5000 a.pem b.pem",
      "keygen --bits x a.pem b.pem",
      "keygen --bits",
      "keygen same.pem same.pem",
      "keygen --force a.pem b.pem",
      "sign f",
      "sign --key",
      "sign --key k.pem",
      "sign --key k.pem f g",
      "digest",
      "digest --type md4 f",
      "digest --type",
      "digest f g",
  };
  for (const char* args : usage_errors) {
    EXPECT_EQ(Pub(args, &out, &err), 2) << args;
    EXPECT_EQ(out, "") << args;
    EXPECT_NE(err.find("Usage:"), std::string::npos) << args;
  }
  EXPECT_EQ(fs_.WorkNames(), std::vector<std::string>{"f"});
  // Failures: exit 1 with a message, nothing on standard output.
  const char* failures[] = {"sign --key none.pem f", "sign --key f f", "digest none", "digest --type sha1 ."};
  for (const char* args : failures) {
    EXPECT_EQ(Pub(args, &out, &err), 1) << args;
    EXPECT_EQ(out, "") << args;
    EXPECT_EQ(err.rfind("tqupdpub: ", 0), 0u) << args << ": " << err;
  }
}

TEST_F(TqUpdPub, KeygenWritesAKeyPairAndNeverOverwrites) {
  ASSERT_EQ(Pub("keygen --bits 2048 priv.pem pub.pem"), 0);
  struct stat st;
  ASSERT_EQ(::stat("priv.pem", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string pub = fs_.ReadWork("pub.pem"), priv = fs_.ReadWork("priv.pem");
  EXPECT_EQ(pub.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
  EXPECT_EQ(priv.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
  std::string text;
  EXPECT_EQ(RunSplit("openssl pkey -pubin -in pub.pem -noout -text", &text, nullptr), 0);
  EXPECT_NE(text.find("2048 bit"), std::string::npos) << text;
  // The halves belong together: openssl derives the same public key.
  std::string derived;
  EXPECT_EQ(RunSplit("openssl pkey -in priv.pem -pubout", &derived, nullptr), 0);
  EXPECT_EQ(derived, pub);
  // An existing file of either name is kept, and nothing is written.
  std::string err;
  EXPECT_EQ(Pub("keygen --bits 2048 priv.pem other.pem", nullptr, &err), 1);
  EXPECT_NE(err.find("priv.pem exists"), std::string::npos) << err;
  EXPECT_EQ(Pub("keygen --bits 2048 other.pem pub.pem"), 1);
  EXPECT_EQ(fs_.ReadWork("priv.pem"), priv);
  EXPECT_EQ(fs_.ReadWork("pub.pem"), pub);
  EXPECT_FALSE(fs_.InWork("other.pem"));
  // The default size is 3,072 bits.
  ASSERT_EQ(Pub("keygen p3.pem q3.pem"), 0);
  EXPECT_EQ(RunSplit("openssl pkey -pubin -in q3.pem -noout -text", &text, nullptr), 0);
  EXPECT_NE(text.find("3072 bit"), std::string::npos) << text;
}

TEST_F(TqUpdPub, SignatureIsWhatTheServiceVerifies) {
  if (!DevKeyCompiledIn()) GTEST_SKIP() << "a key other than the development key is compiled in";
  fs_.WriteServer("pkg.msi", std::string(100000, 'p') + "end");
  std::string line, err;
  ASSERT_EQ(Pub("sign --key " + Quoted(DevPrivateKey()) + " " + Quoted(fs_.Server("pkg.msi")), &line, &err), 0)
      << err;
  // The development key signs, loudly: its private half is public.
  EXPECT_NE(err.find("tqupdpub: warning: " + DevPrivateKey() + " is the development private key"), std::string::npos)
      << err;
  // One line: the 512 characters of a 3,072-bit signature.
  ASSERT_EQ(line.size(), 513u);
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), 512u);
  // The openssl command accepts it (over the file's SHA-1 digest) ...
  fs_.WriteWork("sig.txt", line);
  EXPECT_EQ(RunSplit("base64 -d sig.txt > sig.bin && openssl dgst -sha1 -binary " +
                         Quoted(fs_.Server("pkg.msi")) + " > digest.bin && openssl dgst -sha1 -verify " +
                         Quoted(DevPublicKey()) + " -signature sig.bin digest.bin",
                     nullptr, nullptr),
            0);
  // ... and so does the service, as a download of the work list.
  fs_.WriteServer("pkg.sig", line);
  g_upd_config->work_list = NewEntry(fs_.Server("pkg.msi"), fs_.Server("pkg.sig"));
  EXPECT_EQ(UpdDownloadFiles(), 0);
  EXPECT_EQ(fs_.ReadWork("pkg.msi"), std::string(100000, 'p') + "end");
  // A key the service does not hold: a valid signature, refused.
  ASSERT_EQ(Pub("keygen --bits 2048 other.pem other-pub.pem"), 0);
  ASSERT_EQ(Pub("sign --key other.pem " + Quoted(fs_.Server("pkg.msi")), &line, &err), 0);
  EXPECT_EQ(err, "") << "no warning for a key of one's own";
  fs_.WriteWork("sig.txt", line);
  EXPECT_EQ(UpdVerifySignature("pkg.msi"), -1);
}

TEST_F(TqUpdPub, DigestIsWhatTheServiceVerifiesForEveryType) {
  fs_.WriteWork("updscript.txt", "MessageDigest Filename=md.txt\nUpdate\n  Name x\n");
  const struct {
    const char* type;
    int digest;
    size_t length;
  } types[] = {{"sha1", RV_DIGEST_SHA1, 28},     {"sha256", RV_DIGEST_SHA256, 44},
               {"sha512", RV_DIGEST_SHA512, 88}, {"md5", RV_DIGEST_MD5, 24},
               {"ripemd160", RV_DIGEST_RIPEMD160, 28}};
  for (const auto& t : types) {
    std::string line;
    ASSERT_EQ(Pub(std::string("digest --type ") + t.type + " updscript.txt > " + Quoted(fs_.Server("md.txt")), &line),
              0);
    line = fs_.sys().ReadFile("server/md.txt");
    EXPECT_EQ(line.size(), t.length + 1) << t.type;
    EXPECT_EQ(line, OpensslDigest(fs_.Work("updscript.txt"), t.type) + "\n") << t.type;
    EXPECT_EQ(UpdVerifyDigest(fs_.Server("md.txt").c_str(), t.digest), 0) << t.type;
    EXPECT_EQ(UpdMessageDigest(("Filename=" + fs_.Server("md.txt") + ",Type=" + t.type).c_str()), 0) << t.type;
  }
  // The default is SHA-256, and a type name may be written in any case.
  std::string line, upper;
  ASSERT_EQ(Pub("digest updscript.txt", &line), 0);
  ASSERT_EQ(Pub("digest --type SHA256 updscript.txt", &upper), 0);
  EXPECT_EQ(line, OpensslDigest(fs_.Work("updscript.txt"), "sha256") + "\n");
  EXPECT_EQ(upper, line);
}

// The command needs nothing of an installation: run as the user nobody with
// every relocated place a fresh empty directory that nobody could write, it
// makes a key pair, signs and digests into its own directory, and nothing
// at all appears in those places.
TEST(TqUpdPubAlone, RunsAsAnOrdinaryUserWithoutSideEffects) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a command as nobody";
  if (RunSplit("id nobody && getent group nogroup", nullptr, nullptr) != 0) GTEST_SKIP() << "no user nobody";
  char pattern[] = "/tmp/tqpub-alone-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  const char* places[] = {"system", "home-tq", "programs", "common", "appdata", "documents", "home", "out"};
  for (const char* place : places) {
    std::string dir = root + "/" + place;
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(RunSplit("chown nobody:nogroup " + Quoted(dir), nullptr, nullptr), 0);
  }
  const std::string out = root + "/out";
  ASSERT_EQ(RunSplit("cp " + Quoted(DevPrivateKey()) + " " + Quoted(out + "/dev.pem") + " && printf package > " +
                         Quoted(out + "/pkg.bin") + " && printf 'Update\\n' > " + Quoted(out + "/updscript.txt") +
                         " && chown nobody:nogroup " + Quoted(out) + "/*",
                     nullptr, nullptr),
            0);

  const std::string as_nobody =
      "cd " + Quoted(out) + " && setpriv --reuid=nobody --regid=nogroup --clear-groups env -i PATH=/usr/bin:/bin" +
      " HOME=" + Quoted(root + "/home") + " TQ_SYSTEM_ROOT=" + Quoted(root + "/system") +
      " HOME_TQ=" + Quoted(root + "/home-tq") + " TQ_FOLDER_PROGRAM_FILES=" + Quoted(root + "/programs") +
      " TQ_FOLDER_COMMON_APPDATA=" + Quoted(root + "/common") + " TQ_FOLDER_APPDATA=" + Quoted(root + "/appdata") +
      " TQ_FOLDER_DOCUMENTS=" + Quoted(root + "/documents") + " " + Quoted(Tool()) + " ";
  std::string o, e;
  EXPECT_EQ(RunSplit(as_nobody + "keygen --bits 2048 priv.pem pub.pem", &o, &e), 0) << e;
  EXPECT_EQ(e, "");
  EXPECT_EQ(RunSplit(as_nobody + "sign --key priv.pem pkg.bin", &o, &e), 0) << e;
  EXPECT_EQ(o.size(), 345u) << o;  // a 2,048-bit signature in Base64 and the line end
  EXPECT_EQ(e, "");
  EXPECT_EQ(RunSplit(as_nobody + "sign --key dev.pem pkg.bin", &o, &e), 0) << e;
  EXPECT_NE(e.find("is the development private key"), std::string::npos) << e;
  EXPECT_EQ(RunSplit(as_nobody + "digest updscript.txt", &o, &e), 0) << e;
  EXPECT_EQ(o, OpensslDigest(out + "/updscript.txt", "sha256") + "\n");
  EXPECT_EQ(e, "");

  struct stat st;
  ASSERT_EQ(::stat((out + "/priv.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, ::getpwnam("nobody")->pw_uid);
  for (const char* place : places) {
    if (std::string(place) == "out") continue;
    SCOPED_TRACE(place);
    std::string listing;
    RunSplit("find " + Quoted(root + "/" + place) + " -mindepth 1", &listing, nullptr);
    EXPECT_EQ(listing, "");
  }
  RunSplit("rm -rf " + Quoted(root), nullptr, nullptr);
}

}  // namespace

namespace {

// scramble: the stored form of the password on standard input, which the
// configuration reads back to the same plain password.
TEST_F(TqUpdPub, ScrambleWritesTheStoredPassword) {
  struct Row {
    const char* what;
    std::string input;   // standard input
    int rc;
    std::string plain;   // what the printed form unscrambles to
  };
  const std::string longest(254, 'p');
  const Row rows[] = {
      {"one line", "s3cret pw\n", 0, "s3cret pw"},
      {"no line break", "s3cret", 0, "s3cret"},
      {"a CR LF line", "dos-pw\r\n", 0, "dos-pw"},
      {"only the first line", "first\nsecond\n", 0, "first"},
      {"quotes and blanks kept", " \"a b\" \n", 0, " \"a b\" "},
      {"254 characters", longest + "\n", 0, longest},
      {"255 characters", longest + "q\n", 1, ""},
      {"empty input", "", 1, ""},
      {"an empty line", "\nlater\n", 1, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fs_.WriteWork("in.txt", r.input);
    std::string out, err;
    EXPECT_EQ(Pub("scramble < in.txt", &out, &err), r.rc);
    if (r.rc != 0) {
      EXPECT_EQ(out, "");
      EXPECT_EQ(err.rfind("tqupdpub: ", 0), 0u) << err;
      continue;
    }
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    std::string stored = out.substr(0, out.size() - 1);
    EXPECT_EQ(stored.size(), 2 * r.plain.size() + 2);
    std::vector<char> plain(stored.size() + 1);
    ASSERT_EQ(RVUnscrambleCurrent(stored.c_str(), plain.data()), 0);
    EXPECT_EQ(std::string(plain.data()), r.plain);
    EXPECT_EQ(err, "");
  }
  std::string out, err;
  EXPECT_EQ(Pub("scramble extra < in.txt", &out, &err), 2);
  EXPECT_NE(err.find("Usage:"), std::string::npos);
}

}  // namespace
