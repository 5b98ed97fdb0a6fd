// Remote accesses against the scripted server over loopback: the login
// descriptor (bare machine name, trailing "\"), the messages after the
// login (6000, 1025), the descriptor's credentials handed down and cleared
// (the password always reaching the session in its current form), the
// autoclose rule, the list and its traces, sharing by RVRemFind, and the
// release on the last close.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "connection/ext.h"
#include "connection/ext_runtime.h"
#include "connection/known_hosts.h"
#include "connection/remote_access.h"
#include "connection/remote_file.h"
#include "connection/session.h"
#include "crypto/crypto_runtime.h"
#include "crypto/scramble.h"
#include "platform/file.h"
#include "platform/socket.h"
#include "platform/system.h"
#include "runtime/env.h"
#include "runtime/print.h"
#include "runtime/report.h"
#include "runtime/util.h"
#include "tests/connection/login_server.h"
#include "tests/support/temp_system.h"

namespace {

std::vector<std::string> g_texts;
std::vector<std::string> g_traces;
void CaptureText(const char* text) { g_texts.push_back(text); }
void CapturePrint(int, const char* text) { g_texts.push_back(text); }
void CaptureReport(void*, const char* text) { g_texts.push_back(text); }
void CaptureTrace(const char* text) { g_traces.push_back(text); }

int ConfigCredentials(void*, std::string* user, std::string* password) {
  std::vector<char> cur(64);
  RVScramble("config-pw", cur.data());
  *user = "configured";
  *password = cur.data();
  return 0;
}

// A string field at *pos of a body.
std::string Field(const Bytes& b, size_t* pos) {
  // Reads a field as a two-byte big-endian length followed by that many bytes, and moves *pos past
  // both. For example, the bytes 00 03 'b' 'o' 'b' give "bob" and move *pos by 5. With fewer than
  // two bytes left it returns "" and leaves *pos alone.
  if (*pos + 2 > b.size()) return "";
  size_t n = (static_cast<size_t>(b[*pos]) << 8) | b[*pos + 1];
  std::string s(b.begin() + static_cast<long>(*pos) + 2, b.begin() + static_cast<long>(*pos + 2 + n));
  *pos += 2 + n;
  return s;
}

// Turns a password from its current form back into plain text so it can be compared with the plain
// password. "<bad>" marks a failed unscramble, so the comparison fails visibly.
std::string Unscrambled(const std::string& current) {
  std::vector<char> plain(current.size() + 1);
  if (RVUnscrambleCurrent(current.c_str(), plain.data()) != 0) return "<bad>";
  return plain.data();
}

// Set by the serving thread once the client's 6000 (and 1025) arrived.
std::atomic<bool> g_got_6000{false}, g_got_1025{false};

// Answers opens with handle 3 until the client closes.
void ServeOpens(RVExt* e, std::vector<ScriptMsg>* received) {
  // Runs on the server's thread until the client hangs up. Each message other than a noop or ping
  // is recorded, and the atomics let the test thread wait until a 6000 or a 1025 has arrived.
  for (;;) {
    RVMsg* m = RVExtGetMsg(e);
    if (!m) return;
    if (m->type != RVMSG_NOOP && m->type != RVMSG_PING) received->push_back({m->type, m->body});
    if (m->type == 6000) g_got_6000 = true;
    if (m->type == 1025) g_got_1025 = true;
    // Type 1 is an open request. The reply goes out under the request's id and carries the short
    // 3, which is the handle RVRemOpen returns in the tests below.
    if (m->type == 1) {
      int32_t id = m->id;
      if (RVExtMsgBegin(e, 0, id) == 0) {
        RVExtPutShort(e, 3);
        RVExtRestoreContext(e);
        RVExtFlush(e);
      }
    }
    // A noop with the peer-closed flag means the client is gone. The message is freed before the
    // loop returns.
    bool closed = m->type == RVMSG_NOOP && (e->flags & RVEXT_PEER_CLOSED);
    RVMsgFree(m);
    if (closed) return;
  }
}

// A loopback port nothing listens on.
int DeadPort() {
  // Listening on port 0 lets the system pick a free port. Closing the socket straight away leaves
  // that port with no listener, so a login to it fails at connect.
  int port = 0;
  PlatSocket s = RVExtListen(0, 1, &port);
  PlatSockClose(s);
  return port;
}

class RemoteAccess : public testing::Test {
 protected:
  // The client id and these profile values are cleared so that only the descriptor and each test's
  // own settings decide the port, autoclose and credentials. Removing the known-hosts file means
  // no host key is pinned from an earlier test.
  void SetUp() override {
    ASSERT_EQ(RVCryptoInitLib(), 0);
    ASSERT_EQ(RVExtInit(), 0);
    sys_.UnsetEnv("_TQ_CLID_");
    for (const char* n : {"RVPort", "RV_AUTHIDENT", "RV_CLUSRNAME", "RV_CLPASSWD", "RV_REMCONNAUTOCLOSE"})
      RVSetProfileValue(n, "");
    RVSessionResetForTest();
    g_texts.clear();
    g_traces.clear();
    static const RVReportHooks reports = {CaptureText, CaptureText, CaptureText};
    RVSetReportHooks(&reports);
    RVSetPrintHook(CapturePrint);
    // Tests later change hooks_.legacy in place after this call, which relies on the hooks being
    // read through this address.
    hooks_ = RVLoginHooks{ConfigCredentials, nullptr, CaptureReport, nullptr, 0, nullptr};
    RVSetLoginHooks(&hooks_);
    RVRemSetTrace(CaptureTrace);
    std::string kh = RVKnownHostsPath();
    RVMakeDirs(kh.c_str());
    std::remove(kh.c_str());
  }
  // Accesses are released first, while hooks and connections are still in place, so their closes
  // can still go out. RVExtFreeAll then frees whatever is left.
  void TearDown() override {
    RVRemReleaseAll();
    RVRemSetTrace(nullptr);
    RVSetLoginHooks(nullptr);
    RVSetPrintHook(nullptr);
    RVSetReportHooks(nullptr);
    RVExtFreeAll();
  }
  static std::string Desc(const LoginServer& s, const std::string& extra = "") {
    return "Machine=127.0.0.1,Port=" + std::to_string(s.port()) + extra;
  }
  // No handed-down credentials are left.
  static void ExpectCredentialsCleared() {
    const char* u = RVGetEnv("RV_CLUSRNAME");
    const char* p = RVGetEnv("RV_CLPASSWD");
    EXPECT_TRUE(!u || !*u);
    EXPECT_TRUE(!p || !*p);
    EXPECT_EQ(PlatEnvGet("RV_CLUSRNAME"), nullptr);
    EXPECT_EQ(PlatEnvGet("RV_CLPASSWD"), nullptr);
  }
  // Only a whole trace text matches, not a part of one.
  bool Traced(const std::string& t) const {
    for (const std::string& x : g_traces)
      if (x == t) return true;
    return false;
  }

  TempSystem sys_;
  RVLoginHooks hooks_{};
};

TEST_F(RemoteAccess, BareMachineNameLogsInWithTheDefaultPort) {
  struct Row {
    std::string desc;  // "@" stands for the server's port
    bool bare;
  };
  // The two bare rows name only the machine, one with a trailing "\", and reach the server through
  // RVPort. The third row gives the port in the descriptor, with a lowercase key and a trailing
  // "\".
  const Row rows[] = {{"127.0.0.1", true}, {"127.0.0.1\\", true}, {"machine=127.0.0.1,Port=@\\", false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.desc);
    g_traces.clear();
    LoginScript script;
    script.serve = ServeOpens;
    g_got_6000 = false;
    LoginServer server(script);
    std::string desc = r.desc;
    size_t at = desc.find('@');
    if (at != std::string::npos) desc.replace(at, 1, std::to_string(server.port()));
    RVSetProfileValue("RVPort", r.bare ? std::to_string(server.port()).c_str() : "");
    RVRemAccess* a = REMAccess(desc.c_str());
    ASSERT_NE(a, nullptr);
    // The access keeps the descriptor exactly as given, trailing backslash included.
    EXPECT_EQ(a->descriptor, desc);
    EXPECT_EQ(a->kind, RVREM_KIND_SERVER);
    EXPECT_EQ(a->flags & RVREM_OPEN, RVREM_OPEN);
    EXPECT_STREQ(a->connection->machine, "127.0.0.1");
    EXPECT_EQ(a->connection->port, server.port());
    EXPECT_EQ(RVRemFirst(), a);
    EXPECT_EQ(RVRemCount(), 1);
    // A socket closed with unread bytes resets the connection, which may
    // lose what the server has not read yet: let it read the 6000 first.
    for (int i = 0; !g_got_6000 && i < 1000; ++i) PlatSleepMs(10);
    // Exactly two traces are expected: the start line naming the descriptor, then the success
    // line.
    ASSERT_EQ(g_traces.size(), 2u);
    EXPECT_EQ(g_traces[0], "REMAccess - Starting New Connection: " + desc);
    EXPECT_EQ(g_traces[1], "REMAccess - Success");
    // The release has to come before Join, because ServeOpens only returns once the client has
    // closed.
    RVRemRelease(a);
    EXPECT_EQ(RVRemCount(), 0);
    server.Join();
    EXPECT_EQ(RVExtCount(), 0);
    // The opening request 1000, then 6000 (no main connection), the close.
    ASSERT_FALSE(server.received.empty());
    EXPECT_EQ(server.received[0].type, 1000);
    const ScriptMsg* note = FindMsg(server.received, 6000);
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->body.empty());
    EXPECT_EQ(FindMsg(server.received, 1025), nullptr);
  }
}

TEST_F(RemoteAccess, ApplicationNameGoesOutAfterTheLogin) {
  LoginScript script;
  script.serve = ServeOpens;
  g_got_1025 = false;
  LoginServer server(script);
  RVRemAccess* a = REMAccess(Desc(server, ",App=tqupdate").c_str());
  ASSERT_NE(a, nullptr);
  // This waits up to 1000 × 10 ms for the 1025 before releasing, for the same reset reason as
  // above.
  for (int i = 0; !g_got_1025 && i < 1000; ++i) PlatSleepMs(10);
  RVRemRelease(a);
  server.Join();
  const ScriptMsg* app = FindMsg(server.received, 1025);
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->body, Str("tqupdate"));
}

TEST_F(RemoteAccess, AutocloseFollowsTheDescriptorBeforeTheSetting) {
  struct Row {
    const char* item;     // appended to the descriptor
    const char* setting;  // RV_REMCONNAUTOCLOSE
    bool autoclose;
  };
  // The item decides when it is present: absent, empty, Yes or True in any case sets autoclose, No
  // or False in any case clears it, and any other value such as "maybe" falls back to the setting.
  // The setting counts only as "true" in any case, so the setting "Yes" gives false.
  const Row rows[] = {
      {"", "", false},           {"", "True", true},          {"", "true", true},
      {"", "Yes", false},        {",Autoclose", "", true},   {",Autoclose=", "", true},
      {",Autoclose=YES", "", true}, {",autoclose=True", "", true}, {",Autoclose=No", "True", false},
      {",Autoclose=nO", "TRUE", false}, {",Autoclose=False", "True", false}, {",Autoclose=maybe", "True", true},
      {",Autoclose=maybe", "", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.item) + " / " + r.setting);
    RVSetProfileValue("RV_REMCONNAUTOCLOSE", r.setting);
    LoginServer server(LoginScript{});
    RVRemAccess* a = REMAccess(Desc(server, r.item).c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ((a->flags & RVREM_AUTOCLOSE) != 0, r.autoclose);
    RVRemRelease(a);
    server.Join();
  }
}

// The descriptor's Usr and Pwd: handed down for secure authentication as
// plain text, and given to the session in the current form, so that a
// plain login sends what the server expects; cleared afterwards.
TEST_F(RemoteAccess, DescriptorCredentialsReachTheServerInTheCurrentForm) {
  // The descriptor names the password only as ${TQ_TEST_REMOTE_PW}, so reading the plain password
  // from the login message shows that the reference was expanded.
  RVSetEnv("TQ_TEST_REMOTE_PW", "pl41n-pw");
  struct Row {
    const char* what;
    bool secure;
    int type;  // the message carrying the password
  };
  // A secure login carries the password in a 1043, a plain login under legacy in a 1008.
  const Row rows[] = {{"secure", true, 1043}, {"plain under legacy", false, 1008}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    hooks_.legacy = r.secure ? 0 : 1;
    LoginScript script;
    script.secure = r.secure;
    LoginServer server(script);
    RVRemAccess* a = REMAccess(Desc(server, ",Usr=bob,Pwd=${TQ_TEST_REMOTE_PW}").c_str());
    ASSERT_NE(a, nullptr);
    // The handed-down credentials must already be gone when REMAccess returns, while the access is
    // still open.
    ExpectCredentialsCleared();
    RVRemRelease(a);
    server.Join();
    const ScriptMsg* login = FindMsg(server.received, r.type);
    ASSERT_NE(login, nullptr);
    size_t pos = 0;
    // The login body holds the user field and then the password field in its current form.
    EXPECT_EQ(Field(login->body, &pos), "bob");
    EXPECT_EQ(Unscrambled(Field(login->body, &pos)), "pl41n-pw");
    for (const std::string& t : g_texts) EXPECT_EQ(t.find("pl41n-pw"), std::string::npos) << t;
    for (const std::string& t : g_traces) EXPECT_EQ(t.find("pl41n-pw"), std::string::npos) << t;
  }
  hooks_.legacy = 0;
}

TEST_F(RemoteAccess, RefusedLoginLeavesNothingBehind) {
  LoginScript script;
  // The script answers the login with this status, which refuses it.
  script.status = 32765;
  LoginServer server(script);
  EXPECT_EQ(REMAccess(Desc(server, ",Usr=bob,Pwd=x").c_str()), nullptr);
  server.Join();
  EXPECT_TRUE(Traced("REMAccess - Failed"));
  EXPECT_FALSE(Traced("REMAccess - Success"));
  EXPECT_EQ(RVRemCount(), 0);
  EXPECT_EQ(RVExtCount(), 0);
  ExpectCredentialsCleared();
  // Nobody listening: the same.
  std::string dead = "Machine=127.0.0.1,Port=" + std::to_string(DeadPort());
  // Connecting to a port with no listener fails the same way: no access is listed and no
  // credentials are left.
  EXPECT_EQ(REMAccess(dead.c_str()), nullptr);
  EXPECT_EQ(RVRemCount(), 0);
  ExpectCredentialsCleared();
}

TEST_F(RemoteAccess, ListIsNewestFirstAndFindSharesWhatMayBeShared) {
  LoginServer s1(LoginScript{}), s2(LoginScript{});
  RVRemAccess* unowned = REMAccess(Desc(s1).c_str());
  RVRemAccess* owned = REMAccess(Desc(s2).c_str());
  ASSERT_NE(unowned, nullptr);
  ASSERT_NE(owned, nullptr);
  // The newest access heads the list.
  EXPECT_EQ(RVRemFirst(), owned);
  EXPECT_EQ(owned->next, unowned);
  // Both answer for one port nobody listens on, so that an access that is
  // not shared shows as a failed new login.
  int port = DeadPort();
  // With both pointing at a dead port, a find that does not share an existing access must try a
  // new login, which fails and gives nullptr.
  unowned->connection->port = owned->connection->port = port;
  int me = 0, other = 0;
  owned->owner = &me;
  std::string desc = "Machine=127.0.0.1,Port=" + std::to_string(port);
  EXPECT_EQ(RVRemFind(desc.c_str(), &me), owned);        // the owner's own first
  EXPECT_EQ(RVRemFind(desc.c_str(), &other), unowned);   // else an unowned one
  EXPECT_EQ(RVRemFind(desc.c_str(), nullptr), unowned);
  // The "Machine=" key may be left out and the items may come in either order. A different machine
  // name finds no existing access, and its new login fails.
  EXPECT_EQ(RVRemFind(("127.0.0.1,Port=" + std::to_string(port)).c_str(), nullptr), unowned);
  EXPECT_EQ(RVRemFind(("Port=" + std::to_string(port) + ",Machine=127.0.0.1").c_str(), nullptr), unowned);
  EXPECT_EQ(RVRemFind(("Machine=localhost,Port=" + std::to_string(port)).c_str(), nullptr), nullptr);
  owned->owner = nullptr;
  struct Row {
    const char* what;
    void (*change)(RVRemAccess*);
    bool shared;
  };
  // Each row changes `unowned` in turn, and the changes add up. The next row then undoes or widens
  // the previous one, for example a file limit of 3 after the count was set to 2.
  const Row rows[] = {
      {"not to be shared", [](RVRemAccess* a) { a->flags |= RVREM_NO_SHARE; }, false},
      {"shared again", [](RVRemAccess* a) { a->flags &= ~RVREM_NO_SHARE; }, true},
      {"at its file limit", [](RVRemAccess* a) { a->file_limit = 2, a->file_count = 2; }, false},
      {"below its file limit", [](RVRemAccess* a) { a->file_limit = 3; }, true},
      {"no limit", [](RVRemAccess* a) { a->file_limit = 0; }, true},
      {"not open", [](RVRemAccess* a) { a->flags &= ~RVREM_OPEN; }, false},
      {"open again", [](RVRemAccess* a) { a->flags |= RVREM_OPEN; }, true},
      {"broken", [](RVRemAccess* a) { RVExtBreak(a->connection, 0); }, false},
  };
  // Only `unowned` stays a candidate.
  owned->flags |= RVREM_NO_SHARE;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    r.change(unowned);
    EXPECT_EQ(RVRemFind(desc.c_str(), nullptr), r.shared ? unowned : nullptr);
  }
  // The count was set by hand with no file opened, so it is set back to 0 to match the empty file
  // list before release.
  unowned->file_count = 0;
  EXPECT_EQ(RVRemCount(), 2);
  RVRemReleaseAll();
  EXPECT_EQ(RVRemCount(), 0);
  s1.Join();
  s2.Join();
  EXPECT_EQ(RVExtCount(), 0);
}

TEST_F(RemoteAccess, LastCloseReleasesAnAutocloseAccess) {
  for (bool autoclose : {true, false}) {
    SCOPED_TRACE(autoclose);
    LoginScript script;
    script.serve = ServeOpens;
    LoginServer server(script);
    RVRemAccess* a = REMAccess(Desc(server, autoclose ? ",Autoclose=Yes" : ",Autoclose=No").c_str());
    ASSERT_NE(a, nullptr);
    RVRemFile f1{}, f2{};
    // Both opens get handle 3 from ServeOpens.
    ASSERT_EQ(RVRemOpen(&f1, a, "one", "sys.t_binary", 0, 0, {}), 3);
    ASSERT_EQ(RVRemOpen(&f2, a, "two", "sys.t_binary", 0, 0, {}), 3);
    EXPECT_EQ(a->file_count, 2);
    // The newest open file heads the access's file list.
    EXPECT_EQ(a->files, &f2);
    RVRemClose(&f1);
    EXPECT_EQ(RVRemCount(), 1);
    EXPECT_EQ(a->file_count, 1);
    RVRemClose(&f2);
    // After the last close an autoclose access is released at once. Otherwise it stays listed
    // until it is released by hand.
    EXPECT_EQ(RVRemCount(), autoclose ? 0 : 1);
    if (!autoclose) {
      EXPECT_EQ(a->file_count, 0);
      RVRemRelease(a);
    }
    server.Join();
    // Each close sends a type 2 carrying its handle as a short, and two files give two closes.
    int closes = 0;
    for (const ScriptMsg& m : server.received)
      if (m.type == 2) {
        ++closes;
        EXPECT_EQ(m.body, Short(3));
      }
    EXPECT_EQ(closes, 2);
  }
}

TEST_F(RemoteAccess, ReleaseClosesTheFilesStillOpen) {
  LoginScript script;
  script.serve = ServeOpens;
  LoginServer server(script);
  RVRemAccess* a = REMAccess(Desc(server).c_str());
  ASSERT_NE(a, nullptr);
  RVRemFile f{};
  ASSERT_EQ(RVRemOpen(&f, a, "one", "sys.t_binary", 0, 0, {}), 3);
  RVRemRelease(a);
  // Releasing the access closes the file still open, sets its handle to -1 and sends its close.
  EXPECT_EQ(f.handle, -1);
  server.Join();
  EXPECT_EQ(RVExtCount(), 0);
  EXPECT_NE(FindMsg(server.received, 2), nullptr);
}

}  // namespace
