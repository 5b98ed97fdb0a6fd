// The client's login against a scripted server over loopback: the bytes
// the client sends (golden bodies written from the message layouts), the
// server's refusals and misbehaviours, the strict and legacy settings,
// the known hosts, and what every failure leaves behind (no connection, no
// handed-down credentials, no password in any report).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "connection/adapters.h"
#include "connection/descriptor.h"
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
#include "tests/connection/login_server.h"
#include "tests/support/temp_system.h"

namespace {

// Every text the login showed or reported, in order.
std::vector<std::string> g_texts;

void CaptureText(const char* text) { g_texts.push_back(text); }
void CapturePrint(int, const char* text) { g_texts.push_back(text); }
void CaptureReport(void*, const char* text) { g_texts.push_back(std::string("report: ") + text); }

// A plain password, its current form at a fixed time, and the user.
const char* const kUser = "alice";
const char* const kPlain = "s3cret-Pw";

std::string CurrentForm(const char* plain) {
  std::vector<char> out(2 * std::strlen(plain) + 3);
  RVScrambleAt(plain, out.data(), 1700000000u);
  return out.data();
}

int Credentials(void*, std::string* user, std::string* password) {
  *user = kUser;
  *password = CurrentForm(kPlain);
  return 0;
}

// The record's random bytes, fixed: every byte 0xA5.
int FixedRandom(unsigned char* buf, int count) {
  std::memset(buf, 0xA5, static_cast<size_t>(count));
  return 0;
}

const char kDh1024[] =
    "-----BEGIN DH PARAMETERS-----\n"
    "MIGHAoGBAJXEcT7LKmSadJOiG1gmnrHjh6twGzsDfRIT0C95BWU743JXQGFgFgNl\n"
    "QW1Tfl5topibIKwRCCkaXDREEBk1iB+9MElU/mnF39qo5KB4/7dbGS2jwqWzNsHa\n"
    "ROEoPlvdHbdJ/qWBoR9PdCzPk/udKMxaNuTphPdAssCz6+hLPQZPAgEC\n"
    "-----END DH PARAMETERS-----\n";

class Login : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RVCryptoInitLib(), 0);
    ASSERT_EQ(RVExtInit(), 0);
    sys_.UnsetEnv("_TQ_CLID_");
    RVSetProfileValue("RVPort", "");
    RVSetProfileValue("RV_AUTHIDENT", "");
    RVSetProfileValue("RV_CLUSRNAME", "");
    RVSetProfileValue("RV_CLPASSWD", "");
    RVSessionResetForTest();
    RVSessionSetProcessIdForTest(4321);
    g_texts.clear();
    static const RVReportHooks reports = {CaptureText, CaptureText, CaptureText};
    RVSetReportHooks(&reports);
    RVSetPrintHook(CapturePrint);
    hooks_ = RVLoginHooks{Credentials, nullptr, CaptureReport, nullptr, 0, nullptr};
    RVSetLoginHooks(&hooks_);
    std::string kh = RVKnownHostsPath();
    RVMakeDirs(kh.c_str());  // the folders above the file
    std::remove(kh.c_str());
    session_ = RVSession{};
  }
  void TearDown() override {
    RVSessionFree(&session_);
    RVSetLoginHooks(nullptr);
    RVSetPrintHook(nullptr);
    RVSetReportHooks(nullptr);
    RVSessionSetProcessIdForTest(0);
    if (saved_rand_) RVCryptoGetLib()->rand_bytes = saved_rand_;
    RVExtFreeAll();
  }

  // Opens a session of `type` to the server; frees a logged-in session's
  // connection and waits for the server to end.
  int Open(LoginServer& server, int type = 1000, const std::string& extra = "") {
    std::string desc = "Machine=127.0.0.1,Port=" + std::to_string(server.port()) + extra;
    EXPECT_EQ(RVSessionOptions(&session_, desc.c_str(), 0), 0);
    int rc = RVSessionOpen(&session_, type);
    // A socket closed with unread data resets the connection, which may
    // lose what the server has not read yet: let it read the last message.
    for (int i = 0; rc == 0 && !server.got_info && i < 1000; ++i) PlatSleepMs(10);
    RVSessionFree(&session_);
    server.Join();
    if (getenv("LOGIN_DEBUG")) {
      for (const std::string& t : g_texts) fprintf(stderr, "text: %s\n", t.c_str());
      for (const ScriptMsg& m : server.received) fprintf(stderr, "got %d (%zu bytes)\n", m.type, m.body.size());
    }
    return rc;
  }

  void FixRandom() {
    saved_rand_ = RVCryptoGetLib()->rand_bytes;
    RVCryptoGetLib()->rand_bytes = FixedRandom;
  }

  bool Shown(const std::string& part) const {
    for (const std::string& t : g_texts)
      if (t.find(part) != std::string::npos) return true;
    return false;
  }

  // What every ending leaves: no connection, no handed-down credentials,
  // no password in any text.
  void ExpectClean() {
    EXPECT_EQ(RVExtCount(), 0);
    const char* u = RVGetEnv("RV_CLUSRNAME");
    const char* p = RVGetEnv("RV_CLPASSWD");
    EXPECT_TRUE(!u || !*u);
    EXPECT_TRUE(!p || !*p);
    std::string current = CurrentForm(kPlain);
    for (const std::string& t : g_texts) {
      EXPECT_EQ(t.find(kPlain), std::string::npos) << t;
      EXPECT_EQ(t.find(current), std::string::npos) << t;
    }
  }

  TempSystem sys_;
  RVLoginHooks hooks_{};
  RVSession session_{};
  int (*saved_rand_)(unsigned char*, int) = nullptr;
};

Bytes Repeat(unsigned char b, size_t n) { return Bytes(n, b); }

TEST_F(Login, SecureLoginGoldenBodies) {
  FixRandom();
  LoginScript script;
  LoginServer server(script);
  ASSERT_EQ(Open(server), 0);
  ASSERT_TRUE(server.finished);
  const auto& got = server.received;
  // The opening request of process 4321 from 127.0.0.1.
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].type, 1000);
  std::string clid = "127.0.0.1_00004321";
  EXPECT_EQ(got[0].body, Cat({{0x00, 0x06, 0x00, 0x07, 0x00, 0x05, 0x00, 0x12}, Bytes(clid.begin(), clid.end()),
                               {0x00, 0x00, 0x10, 0xE1, 0x00, 0x00}}));
  // 1037: the host key text, 128 and the challenge bytes.
  const ScriptMsg* challenge = FindMsg(got, 1037);
  ASSERT_NE(challenge, nullptr);
  ASSERT_GT(challenge->body.size(), 132u);
  size_t text_len = (challenge->body[0] << 8) | challenge->body[1];
  EXPECT_EQ(std::string(challenge->body.begin() + 2, challenge->body.begin() + 9), "tq-rsa ");
  EXPECT_EQ(Bytes(challenge->body.begin() + 2 + static_cast<long>(text_len), challenge->body.end()),
            Cat({{0x00, 0x80}, Repeat(0xA5, 128)}));
  // 1035: AES-256 CBC.
  const ScriptMsg* choice = FindMsg(got, 1035);
  ASSERT_NE(choice, nullptr);
  EXPECT_EQ(choice->body, Bytes({0x00, 0x04, 0x01, 0x00, 0x00, 0x02}));
  // 1033: a DH key text.
  const ScriptMsg* dh = FindMsg(got, 1033);
  ASSERT_NE(dh, nullptr);
  EXPECT_EQ(std::string(dh->body.begin() + 2, dh->body.begin() + 8), "tq-dh ");
  // 1036: algorithm 4, mode 2, key 32, vector 16.
  const ScriptMsg* cipher = FindMsg(got, 1036);
  ASSERT_NE(cipher, nullptr);
  EXPECT_EQ(cipher->body, Cat({{0x00, 0x04, 0x00, 0x02, 0x00, 0x20, 0x00, 0x10}, Repeat(0xA5, 16)}));
  // 1039 is empty; 1044 carries a random key of the chosen cipher.
  const ScriptMsg* ready = FindMsg(got, 1039);
  ASSERT_NE(ready, nullptr);
  EXPECT_TRUE(ready->body.empty());
  const ScriptMsg* keys = FindMsg(got, 1044);
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(keys->body,
            Cat({{0x00, 0x04, 0x00, 0x02, 0x00, 0x20}, Repeat(0xA5, 32), {0x00, 0x10}, Repeat(0xA5, 16)}));
  // 1043: user and password in the current form.
  const ScriptMsg* password = FindMsg(got, 1043);
  ASSERT_NE(password, nullptr);
  EXPECT_EQ(password->body, Cat({Str(kUser), Str(CurrentForm(kPlain))}));
  // 2023 of a 1000 opening is empty.
  const ScriptMsg* info = FindMsg(got, 2023);
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->body.empty());
  // The user went to the settings; the password to the settings list only.
  EXPECT_STREQ(RVGetEnv("_TQSRVRUSER"), kUser);
  EXPECT_STREQ(RVGetEnv("_TQSRVREPWD"), CurrentForm(kPlain).c_str());
  EXPECT_EQ(PlatEnvGet("_TQSRVREPWD"), nullptr);
  EXPECT_STREQ(PlatEnvGet("_TQ_CLID_"), "127.0.0.1_00004321");
  // Trust on first use, shown whatever the log level.
  EXPECT_TRUE(Shown("report: Trusting new host key of 127.0.0.1 port " + std::to_string(server.port())));
  ExpectClean();
}

TEST_F(Login, ClientInformationOfType1001) {
  LoginScript script;
  script.major = 6;
  script.minor = 0;
  script.patch = 7;  // 607: below 608
  RVSetClientKind("WIN64-GUI");
  LoginServer server(script);
  int port = server.port();
  ASSERT_EQ(Open(server, 1001, ",Name=Build"), 0);
  RVSetClientKind("None");
  const ScriptMsg* info = FindMsg(server.received, 2023);
  ASSERT_NE(info, nullptr);
  const char* user = RVUserName();
  char computer[256];
  std::string host = PlatComputerName(computer, sizeof computer) == 0 && computer[0] ? computer : "Unknown";
  Bytes head = Cat({Str("WIN32-GUI"), Str("WINDOWS"), Str(RVOsName()), Str("Machine=127.0.0.1,Port=" + std::to_string(port) + ","),
                    Short(0), Str("Build"), Str(user && *user ? user : "Unknown"), Str(host)});
  ASSERT_GE(info->body.size(), head.size() + 4);
  EXPECT_EQ(Bytes(info->body.begin(), info->body.begin() + static_cast<long>(head.size())), head);
  EXPECT_EQ(Bytes(info->body.end() - 2, info->body.end()), Short(64));
}

TEST_F(Login, OptionsByServerVersion) {
  struct Case {
    int major, minor, patch;
    bool checked, extended, vectors;
  } cases[] = {
      {3, 2, 1, false, false, false},
      {3, 2, 2, true, false, false},
      {3, 3, 2, true, true, false},
      {4, 6, 1, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.major * 100 + c.minor * 10 + c.patch);
    LoginScript script;
    script.major = c.major;
    script.minor = c.minor;
    script.patch = c.patch;
    LoginServer server(script);
    ASSERT_EQ(Open(server), 0);
    EXPECT_EQ(server.got_checked, c.checked);
    EXPECT_EQ(server.got_extended, c.extended);
    EXPECT_EQ(server.got_vectors, c.vectors);
  }
}

TEST_F(Login, PlainLoginFormsUnderLegacy) {
  hooks_.legacy = 1;
  std::string current = CurrentForm(kPlain);
  std::vector<char> hex(2 * std::strlen(kPlain) + 1);
  RVScrambleWithKey(kPlain, hex.data(), RV_SCRAMBLE_FIXED_KEY);
  std::string raw(kPlain);
  RVScrambleInPlace(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), RV_SCRAMBLE_FIXED_KEY);
  struct Case {
    int form;
    Bytes body;
  } cases[] = {
      {301, Cat({Str(kUser), Str(current)})},
      {300, Cat({Str(kUser), Str(raw), Str(hex.data())})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    g_texts.clear();
    LoginScript script;
    script.secure = false;
    script.form_version = c.form;
    LoginServer server(script);
    ASSERT_EQ(Open(server), 0);
    const ScriptMsg* answer = FindMsg(server.received, 1008);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->body, c.body);
    EXPECT_TRUE(Shown("Legacy login security"));
    ExpectClean();
  }
}

TEST_F(Login, EmptyOpeningRequestAndPreparedResponse) {
  // Type 1020 carries no body.
  {
    LoginScript script;
    LoginServer server(script);
    ASSERT_EQ(Open(server, 1020), 0);
    ASSERT_FALSE(server.received.empty());
    EXPECT_EQ(server.received[0].type, 1020);
    EXPECT_TRUE(server.received[0].body.empty());
  }
  // A handed-down authentication goes out in the request and in 1046, and
  // is removed from the environment.
  RVSetEnv("RV_AUTHIDENT", "tok-77");
  RVSetEnv("RV_AUTHUSER", "bob");
  RVSetEnv("RV_AUTHRESPONSE", "abcdef_3");
  LoginScript script;
  script.mask = {RV_AUTH_PROOF | RV_AUTH_PASSWORD};
  LoginServer server(script);
  ASSERT_EQ(Open(server), 0);
  const ScriptMsg* proof = FindMsg(server.received, 1046);
  ASSERT_NE(proof, nullptr);
  EXPECT_EQ(proof->body, Cat({Str("bob"), Str("tok-77"), Str("abcdef_3")}));
  Bytes tail = Str("tok-77");
  ASSERT_GE(server.received[0].body.size(), tail.size());
  EXPECT_EQ(Bytes(server.received[0].body.end() - static_cast<long>(tail.size()), server.received[0].body.end()), tail);
  for (const char* name : {"RV_AUTHIDENT", "RV_AUTHUSER", "RV_AUTHRESPONSE"}) {
    EXPECT_EQ(PlatEnvGet(name), nullptr) << name;
    const char* v = RVGetEnv(name);
    EXPECT_TRUE(!v || !*v) << name;
  }
}

// One row: a change to the server, the setting, what the client returns and shows.
struct Row {
  const char* name;
  void (*change)(LoginScript*);
  int legacy;
  int result;
  const char* text;  // shown or reported; null: nothing asked
  bool server_refused; // the server received 8000 32767
};

const Row kRows[] = {
    {"well-behaved", [](LoginScript*) {}, 0, 0, nullptr, false},
    {"invalid password", [](LoginScript* s) { s->auth_status = 32765; }, 0, -1, "Invalid User/Password", false},
    {"expired", [](LoginScript* s) { s->auth_status = 32763; }, 0, -2, "Password Expired", false},
    {"maintenance", [](LoginScript* s) { s->auth_status = 32762; }, 0, -1, "TQ Maintenance - Try again later!", false},
    {"other status in the methods", [](LoginScript* s) { s->auth_status = 4; }, 0, -1, "TQ Server Connect Error", false},
    {"refused instead of acceptance", [](LoginScript* s) { s->status = 32765; }, 0, -1, "Invalid User/Password", false},
    {"other status instead of acceptance", [](LoginScript* s) { s->status = 17; }, 0, -1, "TQ Server Connect Error",
     false},
    {"unknown message", [](LoginScript* s) { s->before = {{4242, {}}}; }, 0, -1, "TQ Server Connect Error", false},
    {"vector of 33 bytes", [](LoginScript* s) { s->misbehave = "iv33"; }, 0, -1, nullptr, false},
    {"signature of other bytes", [](LoginScript* s) { s->misbehave = "sign-other-bytes"; }, 0, -1,
     "Host Challenge Failed", false},
    {"signature of another key", [](LoginScript* s) { s->misbehave = "sign-other-key"; }, 0, -1,
     "Host Challenge Failed", false},
    {"transcript signature of other bytes", [](LoginScript* s) { s->misbehave = "bad-transcript"; }, 0, -1,
     "Host Challenge Failed", false},
    {"no transcript signature, unknown host", [](LoginScript* s) { s->misbehave = "no-transcript"; }, 0, 0, nullptr,
     false},
    {"key phase skipped", [](LoginScript* s) { s->misbehave = "skip-keys-first"; }, 0, -1, "Secure authentication refused",
     true},
    {"key phase skipped, legacy", [](LoginScript* s) { s->misbehave = "skip-keys-first"; }, 1, 0, "Legacy login security",
     false},
    {"key phase cut short", [](LoginScript* s) { s->misbehave = "skip-keys-late"; }, 0, -1,
     "Secure authentication refused", false},
    {"1007 without 1031", [](LoginScript* s) { s->misbehave = "plain-login"; }, 0, -1,
     "Login without secure authentication refused", true},
    {"1007 without 1031, legacy", [](LoginScript* s) { s->misbehave = "plain-login"; }, 1, 0, "Legacy login security",
     false},
    {"server keys none", [](LoginScript* s) { s->misbehave = "new-keys-none"; }, 0, -1, "Secure authentication refused",
     true},
    {"server keys none, legacy", [](LoginScript* s) { s->misbehave = "new-keys-none"; }, 1, 0, "Legacy login security",
     false},
    {"weak offer", [](LoginScript* s) { s->offer = {{5, 64, 2}}; }, 0, -1, "No Acceptable Cipher Offered", true},
    {"weak offer, legacy", [](LoginScript* s) { s->offer = {{5, 64, 2}}; }, 1, 0, "Legacy login security", false},
    {"CFB offer", [](LoginScript* s) { s->offer = {{4, 256, 3}}; }, 0, -1, "No Acceptable Cipher Offered", true},
    {"server cipher below the floor", [](LoginScript* s) { s->misbehave = "weak-server-cipher"; }, 0, -1,
     "Secure authentication refused", true},
    {"no cipher offered, legacy", [](LoginScript* s) { s->offer = {{1, 0, 0}}; }, 1, 0, "Legacy login security", false},
    {"1,024-bit group", [](LoginScript* s) { s->dh_group = "dh1024"; }, 0, -1, "Failed to create DH PKey from PubStr",
     false},
    {"1,024-bit group, legacy", [](LoginScript* s) { s->dh_group = "dh1024"; }, 1, 0, "Legacy login security", false},
    {"1,024-bit host key", [](LoginScript* s) { s->host_key_pem = LoginHostKeyPem(1024); }, 0, -1,
     "Secure authentication refused", true},
    {"reuse material of 0 bytes", [](LoginScript* s) { s->reuse_n = 0; }, 0, -1, "reuse material of 0 bytes", false},
    {"reuse material of 1,024 bytes", [](LoginScript* s) { s->reuse_n = 1024; }, 0, -1, "reuse material of 1024 bytes",
     false},
    {"DH before the offer", [](LoginScript* s) { s->misbehave = "dh-before-offer"; }, 0, -1, nullptr, false},
    {"acceptance without authentication", [](LoginScript* s) { s->misbehave = "accept-without-auth"; }, 0, -1,
     "TQ Server Connect Error", false},
    {"drop after the opening request", [](LoginScript* s) { s->misbehave = "drop-after-open"; }, 0, -1,
     "TQ Server Daemon Connect Error", false},
    {"drop after 1032", [](LoginScript* s) { s->misbehave = "drop-after-1032"; }, 0, -1, "TQ Server Daemon Connect Error",
     false},
    {"drop inside 1033", [](LoginScript* s) { s->misbehave = "drop-mid-1033"; }, 0, -1, "TQ Server Daemon Connect Error",
     false},
    {"drop after 1039", [](LoginScript* s) { s->misbehave = "drop-after-1039"; }, 0, -1, "TQ Server Daemon Connect Error",
     false},
    {"drop after the answer", [](LoginScript* s) { s->misbehave = "drop-after-answer"; }, 0, -1,
     "TQ Server Daemon Connect Error", false},
    {"error and information texts", [](LoginScript* s) {
       s->before = {{7000, Str("disk nearly full")}, {7001, Str("hello")}, {9997, {}}};
     }, 0, 0, "disk nearly full", false},
};

TEST_F(Login, ServerBehaviourTable) {
  std::string dh1024 = sys_.path("dh1024.pem");
  sys_.WriteFile("dh1024.pem", kDh1024);
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.name);
    g_texts.clear();
    std::remove(RVKnownHostsPath().c_str());
    hooks_.legacy = r.legacy;
    LoginScript script;
    r.change(&script);
    if (script.dh_group == "dh1024") script.dh_group = dh1024;
    LoginServer server(script);
    int64_t start = PlatMonotonicMs();
    EXPECT_EQ(Open(server), r.result);
    if (getenv("LOGIN_DEBUG")) fprintf(stderr, "row %s: %lld ms\n", r.name, static_cast<long long>(PlatMonotonicMs() - start));
    if (r.text) {
      EXPECT_TRUE(Shown(r.text)) << (g_texts.empty() ? "" : g_texts.back());
    }
    const ScriptMsg* status = FindMsg(server.received, 8000);
    bool refused = status && status->body == Short(32767);
    EXPECT_EQ(refused, r.server_refused);
    if (r.result != 0) {
      EXPECT_EQ(FindMsg(server.received, 2023), nullptr);
    }
    // Under strict no password ever goes out unencrypted: a refused row
    // never sent one at all.
    if (r.result != 0 && !r.legacy && r.server_refused) {
      EXPECT_EQ(FindMsg(server.received, 1043), nullptr);
      EXPECT_EQ(FindMsg(server.received, 1008), nullptr);
    }
    ExpectClean();
  }
}

TEST_F(Login, FirstOfferedAllowedEntryIsChosen) {
  LoginScript script;
  script.offer = {{5, 64, 2}, {4, 128, 4}, {2, 128, 2}, {4, 256, 2}};
  LoginServer server(script);
  ASSERT_EQ(Open(server), 0);
  const ScriptMsg* choice = FindMsg(server.received, 1035);
  ASSERT_NE(choice, nullptr);
  EXPECT_EQ(choice->body, Bytes({0x00, 0x02, 0x00, 0x80, 0x00, 0x02}));
}

TEST_F(Login, NoCipherChoiceUnderLegacyAnswersNoKeys) {
  hooks_.legacy = 1;
  FixRandom();
  LoginScript script;
  script.offer = {{1, 0, 0}};
  LoginServer server(script);
  ASSERT_EQ(Open(server), 0);
  // The client's own direction still gets Blowfish CBC with 16 bytes of the secret.
  const ScriptMsg* cipher = FindMsg(server.received, 1036);
  ASSERT_NE(cipher, nullptr);
  EXPECT_EQ(cipher->body, Cat({{0x00, 0x02, 0x00, 0x02, 0x00, 0x10, 0x00, 0x08}, Repeat(0xA5, 8)}));
  const ScriptMsg* keys = FindMsg(server.received, 1044);
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(keys->body, Bytes({0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(Login, KnownHostPinnedAndTranscriptRequired) {
  // First contact pins the key and records that the host signs.
  {
    LoginServer server(LoginScript{});
    ASSERT_EQ(Open(server), 0);
  }
  std::string text;
  ASSERT_EQ(PlatReadFile(RVKnownHostsPath().c_str(), &text), 0);
  EXPECT_NE(text.find("127.0.0.1 "), std::string::npos);
  EXPECT_NE(text.find("signs-transcript"), std::string::npos);
  // The same machine and port with the signature left out: refused under
  // strict, allowed under legacy. (Each server has a port of its own, so
  // the pin is copied to the new port first.)
  struct Case {
    int legacy;
    const char* misbehave;
    std::string key;
    int result;
  } cases[] = {
      {0, "no-transcript", "", -1},
      {1, "no-transcript", "", 0},
      {0, "", LoginHostKeyPem(3072), -1},
      {1, "", LoginHostKeyPem(3072), -1},
  };
  std::string first = text.substr(0, text.find('\n'));
  std::string rest = first.substr(first.find(' ', first.find(' ') + 1));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.misbehave) + " " + c.key);
    g_texts.clear();
    hooks_.legacy = c.legacy;
    LoginScript script;
    script.misbehave = c.misbehave;
    script.host_key_pem = c.key;
    LoginServer server(script);
    std::string pinned = "127.0.0.1 " + std::to_string(server.port()) + rest + "\n";
    ASSERT_EQ(PlatWriteFileAtomic(RVKnownHostsPath().c_str(), pinned, 0644), 0);
    EXPECT_EQ(Open(server), c.result);
    if (c.result != 0) {
      EXPECT_TRUE(Shown("Host Challenge Failed"));
    }
    ExpectClean();
  }
}

TEST_F(Login, MethodSteeringByKind) {
  struct Case {
    std::vector<int> mask;
    int kind;
    uint32_t flags;
    int answers;
    std::vector<int> sent;  // the answers' types in order
    int result;
  } cases[] = {
      {{RV_AUTH_USER_NAME | RV_AUTH_PASSWORD}, 1, 0, 2, {1047, 1047}, 0},
      {{RV_AUTH_USER_NAME | RV_AUTH_PASSWORD}, 0, 0, 1, {1043}, 0},
      {{RV_AUTH_PASSWORD}, 0, RVSESS_ONLY_USER_NAME, 1, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    g_texts.clear();
    RVSessionResetForTest();
    LoginScript script;
    script.mask = c.mask;
    script.kind = c.kind;
    script.answers = c.answers;
    LoginServer server(script);
    std::string desc = "Machine=127.0.0.1,Port=" + std::to_string(server.port());
    ASSERT_EQ(RVSessionOptions(&session_, desc.c_str(), 0), 0);
    session_.flags |= c.flags;
    EXPECT_EQ(RVSessionOpen(&session_, 1000), c.result);
    RVSessionFree(&session_);
    server.Join();
    std::vector<int> sent;
    for (const ScriptMsg& m : server.received)
      if (m.type == 1047 || m.type == 1043 || m.type == 1046 || m.type == 1042 || m.type == 1053) sent.push_back(m.type);
    EXPECT_EQ(sent, c.sent);
    if (c.result != 0) {
      EXPECT_TRUE(Shown("No Auth Methods Left"));
    }
    ExpectClean();
  }
}

TEST_F(Login, ProveLocalOnlyForTempFilesOnTheSameMachine) {
  std::string temp = sys_.path("temp");
  sys_.WriteFile("temp/proof.txt", std::string(600, 'x'));
  sys_.WriteFile("secret.txt", "top secret");
  std::string link = temp + "/link.txt";
  ASSERT_EQ(symlink(sys_.path("secret.txt").c_str(), link.c_str()), 0);
  RVSetProfileValue("RV_TEMP", temp.c_str());
  struct Case {
    std::string file;
    int flag;
    Bytes answer;
  } cases[] = {
      {temp + "/proof.txt", 1, Cat({Short(0), Str(std::string(512, 'x'))})},
      {"proof.txt", 1, Cat({Short(0), Str(std::string(512, 'x'))})},
      {temp + "/proof.txt", 0, Short(32767)},
      {link, 1, Short(32767)},
      {sys_.path("secret.txt"), 1, Short(32767)},
      {temp + "/../secret.txt", 1, Short(32767)},
      {temp + "/missing.txt", 1, Short(32767)},
      {temp, 1, Short(32767)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    LoginScript script;
    script.before_methods = {{1030, Cat({Short(c.flag), Str(c.file)})}};
    LoginServer server(script);
    ASSERT_EQ(Open(server), 0);
    const ScriptMsg* answer = FindMsg(server.received, 8000);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->body, c.answer);
  }
  RVSetProfileValue("RV_TEMP", "");
}

TEST_F(Login, OptionWordsAndNoCredentials) {
  // 5007 clearing bit 0 of word B drops the session's password before the
  // plain login asks for it; without the program's credentials the login
  // is answered with a refusal.
  hooks_.legacy = 1;
  hooks_.credentials = nullptr;
  LoginScript script;
  script.secure = false;
  script.before = {{5007, Cat({Short(2), Long(1), Long(0)})}};
  LoginServer server(script);
  std::string desc = "Machine=127.0.0.1,Port=" + std::to_string(server.port()) + ",Usr=bob,Pwd=" + CurrentForm(kPlain);
  ASSERT_EQ(RVSessionOptions(&session_, desc.c_str(), 0), 0);
  EXPECT_EQ(RVSessionOpen(&session_, 1000), -1);
  server.Join();
  const ScriptMsg* status = FindMsg(server.received, 8000);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->body, Short(32767));
  ExpectClean();
}

TEST_F(Login, SilenceEndsTheLogin) {
  sys_.SetEnv("TQ_TEST_SECOND_MS", "20");  // 120 seconds of silence: 2.4 s
  LoginScript script;
  script.misbehave = "silent-after-open";
  LoginServer server(script);
  int64_t start = PlatMonotonicMs();
  std::string desc = "Machine=127.0.0.1,Port=" + std::to_string(server.port());
  ASSERT_EQ(RVSessionOptions(&session_, desc.c_str(), 0), 0);
  // The server reads the request and then waits for the client to close.
  EXPECT_EQ(RVSessionOpen(&session_, 1000), -1);
  EXPECT_GE(PlatMonotonicMs() - start, 2000);
  EXPECT_TRUE(Shown("TQ Server Daemon Connect Error"));
  server.Join();
  ExpectClean();
}

TEST_F(Login, CannotConnectShowsTheDescriptorMasked) {
  std::string desc = "Machine=127.0.0.1,Port=1,Usr=bob,Pwd=" + CurrentForm(kPlain);
  ASSERT_EQ(RVSessionOptions(&session_, desc.c_str(), 0), 0);
  EXPECT_EQ(RVSessionOpen(&session_, 1000), -1);
  EXPECT_TRUE(Shown("Cannot connect, Str: Machine=127.0.0.1,Port=1,Usr=bob,Pwd=****"));
  ExpectClean();
}

TEST_F(Login, ClientIdFromTheEnvironmentOnTheFirstOpeningOnly) {
  sys_.SetEnv("_TQ_CLID_", "10.1.2.3_00000099");
  std::vector<std::string> ids;
  for (int i = 0; i < 2; ++i) {
    LoginServer server(LoginScript{});
    ASSERT_EQ(Open(server), 0);
    ASSERT_FALSE(server.received.empty());
    size_t pos = 6;
    const Bytes& b = server.received[0].body;
    size_t n = (b[pos] << 8) | b[pos + 1];
    ids.emplace_back(b.begin() + 8, b.begin() + 8 + static_cast<long>(n));
  }
  EXPECT_EQ(ids[0], "10.1.2.3_00000099");
  EXPECT_EQ(ids[1], "127.0.0.1_00004321");
}

TEST_F(Login, ReuseProofsFromAnEarlierLogin) {
  // The first login leaves its material; two proofs use counters 1 and 2.
  LoginServer server(LoginScript{});
  std::string desc = "Machine=127.0.0.1,Port=" + std::to_string(server.port());
  ASSERT_EQ(RVSessionOptions(&session_, desc.c_str(), 0), 0);
  ASSERT_EQ(RVSessionOpen(&session_, 1000), 0);
  RVExt* earlier = session_.connection;
  ASSERT_NE(earlier, nullptr);
  EXPECT_EQ(earlier->server_key.size(), 32u);
  EXPECT_EQ(earlier->saved_key.size(), 32u);
  RVTransportEnd a, b;
  RVTransportMemoryPair(0, &a, &b);
  RVExt* fresh = RVExtFromTransport(a, 0);
  RVExt* other = RVExtFromTransport(b, 1);
  std::vector<std::string> proofs;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(RVAuthReuse(fresh, earlier), 0);
    proofs.push_back(fresh->text_attr[2]);
    EXPECT_EQ(fresh->text_attr[1], "0123abcd");
    EXPECT_EQ(fresh->text_attr[0], "alice");
  }
  EXPECT_EQ(proofs[0].substr(proofs[0].size() - 2), "_1");
  EXPECT_EQ(proofs[1].substr(proofs[1].size() - 2), "_2");
  EXPECT_NE(proofs[0].substr(0, proofs[0].size() - 2), proofs[1].substr(0, proofs[1].size() - 2));
  std::string expect;
  ASSERT_EQ(RVAuthReuseProof(RV_CIPHER_AES, 2, 32, earlier->saved_key.data(), earlier->server_key.data(), 32, 2, &expect),
            0);
  EXPECT_EQ(proofs[1], expect);
  RVExtFree(fresh);
  RVExtFree(other);
  RVSessionFree(&session_);
  server.Join();
}

}  // namespace

namespace {

// A user and password handed down in the settings answer 1043 once, in the
// current form, and are gone afterwards from the settings and from the
// process environment (no child inherits them).
TEST_F(Login, HandedDownCredentialsAnswerOnceAndAreGone) {
  sys_.SetEnv("RV_CLUSRNAME", "carol");
  sys_.SetEnv("RV_CLPASSWD", "handed-down-pw");
  RVSetProfileValue("RV_CLUSRNAME", "carol");
  RVSetProfileValue("RV_CLPASSWD", "handed-down-pw");
  LoginServer server(LoginScript{});
  ASSERT_EQ(Open(server), 0);
  const ScriptMsg* password = FindMsg(server.received, 1043);
  ASSERT_NE(password, nullptr);
  size_t pos = 0;
  auto take = [&](const Bytes& b) {
    size_t n = (b[pos] << 8) | b[pos + 1];
    std::string s(b.begin() + static_cast<long>(pos) + 2, b.begin() + static_cast<long>(pos + 2 + n));
    pos += 2 + n;
    return s;
  };
  EXPECT_EQ(take(password->body), "carol");
  std::string sent = take(password->body);
  std::vector<char> plain(sent.size());
  ASSERT_EQ(RVUnscrambleCurrent(sent.c_str(), plain.data()), 0);
  EXPECT_STREQ(plain.data(), "handed-down-pw");
  EXPECT_EQ(PlatEnvGet("RV_CLUSRNAME"), nullptr);
  EXPECT_EQ(PlatEnvGet("RV_CLPASSWD"), nullptr);
  ExpectClean();
}

}  // namespace
