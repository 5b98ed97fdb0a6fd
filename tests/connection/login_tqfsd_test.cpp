// The client's login against the real `tqfsd serve` over loopback: server
// versions and the options the server recorded, the plain login's password
// forms under legacy, the opening types, refusals, a pinned host key of
// another server, each downgrade the server can be told to try, reuse
// proofs replayed or made up, and drops after each step. Every row ends
// with no connection left, no handed-down credentials, and no password in
// the client's texts or the server's log.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "connection/ext.h"
#include "connection/ext_runtime.h"
#include "connection/known_hosts.h"
#include "connection/secure_auth.h"
#include "connection/session.h"
#include "crypto/crypto_runtime.h"
#include "crypto/scramble.h"
#include "platform/file.h"
#include "platform/system.h"
#include "runtime/env.h"
#include "runtime/print.h"
#include "runtime/report.h"
#include "runtime/util.h"
#include "tests/support/child.h"
#include "tests/support/fsd_server.h"
#include "tests/support/temp_system.h"

namespace {

std::vector<std::string> g_texts;
void Text(const char* t) { g_texts.push_back(t); }
void Print(int, const char* t) { g_texts.push_back(t); }
void Report(void*, const char* t) { g_texts.push_back(t); }

std::string g_user = "alice", g_password = "wonderland";

std::string Current(const std::string& plain) {
  std::vector<char> out(2 * plain.size() + 3);
  RVScramble(plain.c_str(), out.data());
  return out.data();
}

int Credentials(void*, std::string* user, std::string* password) {
  *user = g_user;
  *password = Current(g_password);
  return 0;
}

// A 1,024-bit DH parameter file beside the shared host key and accounts,
// made once.
const std::string& Dh1024() {
  static const std::string path = [] {
    std::string p = FsdServerSharedFiles().dir + "/dh1024.pem";
    TqRunCommand("openssl genpkey -genparam -algorithm DH -pkeyopt dh_paramgen_prime_len:1024 -out " + p +
                 " >/dev/null 2>&1");
    return p;
  }();
  return path;
}

std::vector<std::string> ServeArgs(const std::vector<std::string>& extra) {
  std::vector<std::string> args = FsdServerSharedArgs();
  args.insert(args.end(), {"--fail-delay-ms", "10", "--dh", "ffdhe2048"});
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// A running `tqfsd serve` on a free loopback port with a record file, read
// as one text.
class Fsd : public FsdServer {
 public:
  explicit Fsd(const std::vector<std::string>& extra) : FsdServer(ServeArgs(extra), FsdServerOptions{.record = true}) {}
  std::string Record() const { return RecordText(); }
  // Waits until the record holds `part` (up to 10 s).
  bool WaitRecord(const std::string& part) const { return WaitRecordText(part, 10000); }
};

class LoginFsd : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RVCryptoInitLib(), 0);
    ASSERT_EQ(RVExtInit(), 0);
    Dh1024();
    for (const char* n : {"RVPort", "RV_AUTHIDENT", "RV_AUTHUSER", "RV_AUTHRESPONSE", "RV_CLUSRNAME", "RV_CLPASSWD"})
      RVSetProfileValue(n, "");
    RVSessionResetForTest();
    g_texts.clear();
    g_user = "alice";
    g_password = "wonderland";
    static const RVReportHooks reports = {Text, Text, Text};
    RVSetReportHooks(&reports);
    RVSetPrintHook(Print);
    hooks_ = RVLoginHooks{Credentials, nullptr, Report, nullptr, 0, nullptr};
    RVSetLoginHooks(&hooks_);
    std::string kh = RVKnownHostsPath();
    RVMakeDirs(kh.c_str());
    std::remove(kh.c_str());
  }
  void TearDown() override {
    RVSessionFree(&session_);
    RVSetLoginHooks(nullptr);
    RVSetPrintHook(nullptr);
    RVSetReportHooks(nullptr);
    RVExtFreeAll();
  }

  int Open(const Fsd& fsd, int type = 1000, bool keep = false) {
    std::string desc = "Machine=127.0.0.1,Port=" + std::to_string(fsd.port());
    EXPECT_EQ(RVSessionOptions(&session_, desc.c_str(), 0), 0);
    int rc = RVSessionOpen(&session_, type);
    if (rc == 0) fsd.WaitRecord("client-info");
    if (!keep) RVSessionFree(&session_);
    return rc;
  }

  bool Shown(const std::string& part) const {
    for (const std::string& t : g_texts)
      if (t.find(part) != std::string::npos) return true;
    return false;
  }

  void ExpectClean(const Fsd& fsd) {
    EXPECT_EQ(RVExtCount(), 0);
    for (const char* n : {"RV_CLUSRNAME", "RV_CLPASSWD"}) {
      const char* v = RVGetEnv(n);
      EXPECT_TRUE(!v || !*v) << n;
    }
    for (const std::string& t : g_texts) EXPECT_EQ(t.find(g_password), std::string::npos) << t;
    EXPECT_EQ(fsd.Log().find(g_password), std::string::npos);
    EXPECT_EQ(fsd.Record().find(g_password), std::string::npos);
  }

  TempSystem sys_;
  RVLoginHooks hooks_{};
  RVSession session_{};
};

TEST_F(LoginFsd, VersionsAndOptions) {
  struct Case {
    const char* version;
    const char* options;  // the record's options line, null: none
  } cases[] = {{"3.2.1", nullptr}, {"3.2.2", "options\t0x5"}, {"3.3.2", "options\t0x15"}, {"4.6.1", "options\t0x55"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Fsd fsd({"--version", c.version});
    ASSERT_NE(fsd.port(), 0);
    EXPECT_EQ(Open(fsd), 0);
    ASSERT_TRUE(fsd.WaitRecord("close"));
    std::string record = fsd.Record();
    EXPECT_NE(record.find("auth\t0x02\talice\tok"), std::string::npos) << record;
    if (c.options) {
      EXPECT_NE(record.find(c.options), std::string::npos) << record;
    } else {
      EXPECT_EQ(record.find("options"), std::string::npos) << record;
    }
    ExpectClean(fsd);
  }
}

TEST_F(LoginFsd, OpeningTypesAndPlainForms) {
  {
    Fsd fsd({});
    EXPECT_EQ(Open(fsd, 1020), 0);
    ASSERT_TRUE(fsd.WaitRecord("close"));
    EXPECT_NE(fsd.Record().find("open\t1020\t\t\t"), std::string::npos) << fsd.Record();
  }
  hooks_.legacy = 1;
  for (const char* form : {"300", "301"}) {
    SCOPED_TRACE(form);
    g_texts.clear();
    Fsd fsd({"--security", "legacy", "--methods", "plain", "--form-version", form});
    EXPECT_EQ(Open(fsd), 0);
    ASSERT_TRUE(fsd.WaitRecord("close"));
    EXPECT_NE(fsd.Record().find("auth\tplain\talice\tok"), std::string::npos) << fsd.Record();
    EXPECT_TRUE(Shown("Legacy login security"));
    ExpectClean(fsd);
  }
}

// A row against the real server.
struct FsdRow {
  const char* name;
  std::vector<std::string> args;
  int legacy;
  const char* user;      // null: no credentials at all
  const char* password;
  int result;
  const char* text;      // shown; null: not asked
};

TEST_F(LoginFsd, RefusalsDowngradesAndDrops) {
  const std::string dh1024 = Dh1024();
  const FsdRow rows[] = {
      {"option word B cleared", {"--misbehave", "option=2:1:0"}, 0, "alice", "wonderland", 0, nullptr},
      {"error text", {"--misbehave", "error-text=mind the gap"}, 0, "alice", "wonderland", 0, "mind the gap"},
      {"information flood", {"--misbehave", "info-flood=300"}, 0, "alice", "wonderland", 0, nullptr},
      {"no credentials", {}, 0, nullptr, nullptr, -1, nullptr},
      {"wrong password", {}, 0, "alice", "looking-glass", -1, "Invalid User/Password"},
      {"unknown user", {}, 0, "mallory", "wonderland", -1, "Invalid User/Password"},
      {"expired", {}, 0, "old", "stale-pass", -2, "Password Expired"},
      {"maintenance", {"--misbehave", "status=32762"}, 0, "alice", "wonderland", -1, "TQ Maintenance - Try again later!"},
      {"maintenance configured", {"--maintenance", "on"}, 0, "alice", "wonderland", -1,
       "TQ Maintenance - Try again later!"},
      {"weak offer", {"--offer", "5:64:2"}, 0, "alice", "wonderland", -1, "No Acceptable Cipher Offered"},
      {"no cipher offered", {"--offer", "1:0:0"}, 0, "alice", "wonderland", -1, "No Acceptable Cipher Offered"},
      {"CFB offer", {"--offer", "4:256:3"}, 0, "alice", "wonderland", -1, "No Acceptable Cipher Offered"},
      {"weak offer, legacy", {"--offer", "5:64:2", "--security", "legacy"}, 1, "alice", "wonderland", 0,
       "Legacy login security"},
      {"small group", {"--dh", dh1024}, 0, "alice", "wonderland", -1, "Failed to create DH PKey from PubStr"},
      {"1054 first", {"--misbehave", "skip-keys-first"}, 0, "alice", "wonderland", -1, "Secure authentication refused"},
      {"1007 without 1031", {"--misbehave", "plain-login"}, 0, "alice", "wonderland", -1,
       "Login without secure authentication refused"},
      {"1044 with algorithm 1", {"--misbehave", "new-keys-none"}, 0, "alice", "wonderland", -1,
       "Secure authentication refused"},
      {"vector of 33 bytes", {"--misbehave", "iv33"}, 0, "alice", "wonderland", -1, nullptr},
      {"signature of other bytes", {"--misbehave", "sign-other-bytes"}, 0, "alice", "wonderland", -1,
       "Host Challenge Failed"},
      {"signature of another key", {"--misbehave", "sign-other-key"}, 0, "alice", "wonderland", -1,
       "Host Challenge Failed"},
      {"reuse material of 0 bytes", {"--misbehave", "reuse-n=0"}, 0, "alice", "wonderland", -1, "reuse material"},
      {"reuse material of 1,024 bytes", {"--misbehave", "reuse-n=1024"}, 0, "alice", "wonderland", -1,
       "reuse material"},
      {"acceptance without authentication", {"--misbehave", "accept-without-auth"}, 0, "alice", "wonderland", -1,
       "TQ Server Connect Error"},
      {"drop after the opening request", {"--misbehave", "drop-after=open"}, 0, "alice", "wonderland", -1,
       "TQ Server Daemon Connect Error"},
      {"drop after 1032", {"--misbehave", "drop-after=1032"}, 0, "alice", "wonderland", -1,
       "TQ Server Daemon Connect Error"},
      {"drop inside 1033", {"--misbehave", "drop-after=1033-mid"}, 0, "alice", "wonderland", -1,
       "TQ Server Daemon Connect Error"},
      {"drop after 1039", {"--misbehave", "drop-after=1039"}, 0, "alice", "wonderland", -1,
       "TQ Server Daemon Connect Error"},
      {"drop after 1043", {"--misbehave", "drop-after=1043"}, 0, "alice", "wonderland", -1,
       "TQ Server Daemon Connect Error"},
  };
  for (const FsdRow& r : rows) {
    SCOPED_TRACE(r.name);
    g_texts.clear();
    std::remove(RVKnownHostsPath().c_str());
    hooks_.legacy = r.legacy;
    hooks_.credentials = r.user ? Credentials : nullptr;
    g_user = r.user ? r.user : "";
    g_password = r.password ? r.password : "wonderland";
    Fsd fsd(r.args);
    ASSERT_NE(fsd.port(), 0) << fsd.Log();
    EXPECT_EQ(Open(fsd), r.result) << fsd.Log();
    if (r.text) {
      EXPECT_TRUE(Shown(r.text)) << (g_texts.empty() ? std::string() : g_texts.back());
    }
    if (r.result != 0) {
      EXPECT_EQ(fsd.Record().find("client-info"), std::string::npos);
    }
    ExpectClean(fsd);
  }
}

// A server at its limit of clients turns the next one away before any
// message: the client reports a failed connection, and logs in once a
// place is free.
TEST_F(LoginFsd, ClientAboveTheServersLimit) {
  Fsd fsd({"--max-clients", "1"});
  ASSERT_NE(fsd.port(), 0) << fsd.Log();
  ASSERT_EQ(Open(fsd, 1000, true), 0);
  RVSession other{};
  std::string desc = "Machine=127.0.0.1,Port=" + std::to_string(fsd.port());
  ASSERT_EQ(RVSessionOptions(&other, desc.c_str(), 0), 0);
  g_texts.clear();
  EXPECT_EQ(RVSessionOpen(&other, 1000), -1);
  EXPECT_TRUE(Shown("TQ Server Daemon Connect Error")) << (g_texts.empty() ? std::string() : g_texts.back());
  RVSessionFree(&other);
  RVSessionFree(&session_);
  // The place is free once the server has seen the first connection's
  // process end; until then a client is turned away as before.
  int rc = -1;
  for (int i = 0; i < 100 && rc != 0; ++i) {
    rc = Open(fsd);
    if (rc != 0) PlatSleepMs(100);
  }
  EXPECT_EQ(rc, 0) << fsd.Log();
  ExpectClean(fsd);
}

TEST_F(LoginFsd, AnotherServersKeyIsRefused) {
  Fsd fsd({});
  std::string line = "127.0.0.1 " + std::to_string(fsd.port()) + " sha256:" + std::string(64, 'a') + " signs-transcript\n";
  ASSERT_EQ(PlatWriteFileAtomic(RVKnownHostsPath().c_str(), line, 0644), 0);
  for (int legacy : {0, 1}) {
    hooks_.legacy = legacy;
    EXPECT_EQ(Open(fsd), -1);
    EXPECT_TRUE(Shown("Host Challenge Failed"));
  }
  EXPECT_EQ(fsd.Record().find("auth\t"), std::string::npos);
  ExpectClean(fsd);
}

TEST_F(LoginFsd, ReuseProofAcceptedOnceAndForeignOnesRefused) {
  // 4.6.1: the client's first send after acceptance rekeys under the saved
  // key, so the first login only stays live when the server keeps it too.
  Fsd fsd({"--methods", "0x02,0x20"});
  // The first login stays open: its proofs live as long as it does.
  ASSERT_EQ(Open(fsd, 1000, true), 0);
  RVExt* first = session_.connection;
  ASSERT_NE(first, nullptr);
  RVTransportEnd a, b;
  RVTransportMemoryPair(0, &a, &b);
  RVExt* holder = RVExtFromTransport(a, 0);
  RVExt* other = RVExtFromTransport(b, 1);
  ASSERT_EQ(RVAuthReuse(holder, first), 0);
  std::string user = holder->text_attr[0], token = holder->text_attr[1], proof = holder->text_attr[2];
  RVExtFree(holder);
  RVExtFree(other);
  // The proof's owner makes no password known to the second login.
  hooks_.credentials = nullptr;
  struct Case {
    const char* name;
    std::string response;
    int result;
  } cases[] = {
      {"fresh proof", proof, 0},
      {"the same proof again", proof, -1},
      {"made-up proof", std::string(64, '0') + "_9", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RVSetEnv("RV_AUTHIDENT", token.c_str());
    RVSetEnv("RV_AUTHUSER", user.c_str());
    RVSetEnv("RV_AUTHRESPONSE", c.response.c_str());
    RVSession second{};
    std::string desc = "Machine=127.0.0.1,Port=" + std::to_string(fsd.port());
    ASSERT_EQ(RVSessionOptions(&second, desc.c_str(), 0), 0);
    EXPECT_EQ(RVSessionOpen(&second, 1000), c.result);
    RVSessionFree(&second);
    for (const char* n : {"RV_AUTHIDENT", "RV_AUTHRESPONSE"}) {
      const char* v = RVGetEnv(n);
      EXPECT_TRUE(!v || !*v) << n;
    }
  }
  std::string record = fsd.Record();
  EXPECT_NE(record.find("auth\t0x20\talice\tok"), std::string::npos) << record << fsd.Log();
  EXPECT_NE(record.find("auth\t0x20\talice\tfail"), std::string::npos) << record;
  EXPECT_EQ(fsd.Log().find(proof), std::string::npos);
  RVSessionFree(&session_);
}

// A child re-run of the test program presents the client id it inherits.
TQ_CHILD_ROLE(login_clid) {
  if (args.size() != 1) return 2;
  TempSystem sys;
  if (RVCryptoInitLib() != 0 || RVExtInit() != 0) return 3;
  RVSessionSetProcessIdForTest(0);
  RVSession s{};
  std::string desc = "Machine=127.0.0.1,Port=" + args[0];
  static RVLoginHooks hooks = {Credentials, nullptr, nullptr, nullptr, 0, nullptr};
  RVSetLoginHooks(&hooks);
  std::string kh = RVKnownHostsPath();
  RVMakeDirs(kh.c_str());
  if (RVSessionOptions(&s, desc.c_str(), 0) != 0) return 4;
  int rc = RVSessionOpen(&s, 1000);
  RVSessionFree(&s);
  return rc == 0 ? 0 : 5;
}

// Inside a network namespace of its own: a tqfsd on the default port 1412
// and a login whose descriptor names no port, with no RVPort setting.
TQ_CHILD_ROLE(login_default_port) {
  if (!args.empty()) return 2;
  TempSystem sys;
  if (RVCryptoInitLib() != 0 || RVExtInit() != 0) return 3;
  RVSetProfileValue("RVPort", "");
  Fsd fsd({"--port", "1412"});
  if (fsd.port() != 1412) return 4;
  static RVLoginHooks hooks = {Credentials, nullptr, nullptr, nullptr, 0, nullptr};
  RVSetLoginHooks(&hooks);
  std::string kh = RVKnownHostsPath();
  RVMakeDirs(kh.c_str());
  RVSession s{};
  if (RVSessionOptions(&s, "Machine=127.0.0.1", 0) != 0) return 5;
  int rc = RVSessionOpen(&s, 1000);
  RVSessionFree(&s);
  if (rc != 0) return 6;
  return fsd.WaitRecord("accept\t") ? 0 : 7;
}

TEST_F(LoginFsd, DefaultPortWithoutPortOrSetting) {
  std::string probe;
  if (TqRunCommand("unshare -n true", &probe) != 0) GTEST_SKIP() << "unshare -n is not permitted here: " << probe;
  std::string out;
  int rc = TqRunCommand("unshare -n sh -c 'ip link set lo up && exec /proc/" + std::to_string(::getpid()) +
                            "/exe --tq-child login_default_port'",
                        &out);
  EXPECT_EQ(rc, 0) << out;
}

TEST_F(LoginFsd, ChildPresentsTheInheritedClientId) {
  Fsd fsd({});
  sys_.SetEnv("_TQ_CLID_", "192.0.2.7_00000042");
  pid_t child = TqSpawnChild("login_clid", {std::to_string(fsd.port())});
  EXPECT_EQ(TqWaitChild(child), 0);
  ASSERT_TRUE(fsd.WaitRecord("close"));
  EXPECT_NE(fsd.Record().find("open\t1000\t192.0.2.7_00000042\t"), std::string::npos) << fsd.Record();
}

}  // namespace

namespace {

// The tool's hooks: the configuration may lack the account, the dialog
// answers as the row says.
struct DialogRow {
  const char* what;
  bool configured;   // the configuration has the account
  bool has_dialog;   // the tool (a dialog) or the service (none)
  int answer;        // the dialog's result
  int expect_rc;     // RVSessionOpen == 0
  int expect_asked;  // times the dialog was shown
};
const DialogRow* g_row = nullptr;
int g_asked = 0;
std::string g_title;

int MaybeCredentials(void* ctx, std::string* user, std::string* password) {
  if (!g_row->configured) return -1;
  return Credentials(ctx, user, password);
}

int Dialog(void*, const char* title, std::string* user, std::string* password) {
  ++g_asked;
  g_title = title;
  if (g_row->answer != 0) return -1;
  *user = "alice";
  *password = "wonderland";
  return 0;
}

}  // namespace

// A secure login with no configured account asks the tool's dialog (titled
// with the session's name) and logs in with its answer; cancelled, the
// login fails. A configured account never asks; the service, without a
// dialog, fails.
TEST_F(LoginFsd, MissingAccountAsksTheDialog) {
  const DialogRow rows[] = {
      {"dialog answers", false, true, 0, 0, 1},
      {"dialog cancelled", false, true, -1, -1, 1},
      {"configured account", true, true, 0, 0, 0},
      {"service without account", false, false, 0, -1, 0},
  };
  Fsd fsd({});
  for (const DialogRow& row : rows) {
    SCOPED_TRACE(row.what);
    g_row = &row;
    g_asked = 0;
    g_title.clear();
    hooks_ = RVLoginHooks{MaybeCredentials, row.has_dialog ? Dialog : nullptr, Report, nullptr, 0, nullptr};
    RVSetLoginHooks(&hooks_);
    int rc = Open(fsd);
    EXPECT_EQ(rc == 0 ? 0 : -1, row.expect_rc);
    EXPECT_EQ(g_asked, row.expect_asked);
    if (row.expect_asked) {
      EXPECT_EQ(g_title, "Login to: 127.0.0.1");
    }
    ExpectClean(fsd);
  }
  std::string record = fsd.Record();
  EXPECT_NE(record.find("\talice\tok"), std::string::npos) << record << fsd.Log();
}
