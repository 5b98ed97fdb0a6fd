// The real `tqfsd serve` against a scripted client over loopback: complete
// secure logins, the record file, failures answered late, reuse proofs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "connection/ext.h"
#include "connection/ext_reliable.h"
#include "crypto/crypto_runtime.h"
#include "crypto/scramble.h"
#include "tests/server/fsd_script.h"

namespace {

// True when `lines` hold `line`.
[[maybe_unused]] bool Has(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

// A 2023 body with the ten fields.
FsdBytes ClientInfo() {
  FsdBytes b;
  for (const char* s : {"None", "WINDOWS", "10.0", "Machine=127.0.0.1,"}) FsdPutStr(&b, s);
  FsdPutShort(&b, 0);
  for (const char* s : {"tq", "tester", "host", "Unknown"}) FsdPutStr(&b, s);
  FsdPutShort(&b, 64);
  return b;
}

TEST(FsdLogin, SecureLoginEndToEndWithRecord) {
  FsdProcess server({"--max-connections", "1"});
  ASSERT_GT(server.port(), 0) << server.Log();
  ScriptClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  ASSERT_TRUE(c.Open(1001));
  ASSERT_TRUE(c.KeyPhase()) << c.failure;
  EXPECT_EQ(c.algorithm, RV_CIPHER_AES);  // the first entry of the default offer
  EXPECT_EQ(c.key_len, 32);
  ASSERT_TRUE(c.Ready()) << c.failure;
  int mask = 0, kind = -1;
  ASSERT_TRUE(c.Methods(&mask, &kind));
  EXPECT_EQ(mask, RV_AUTH_PASSWORD | RV_AUTH_PROOF);
  EXPECT_EQ(kind, 0);
  ASSERT_TRUE(c.Password("alice", "wonderland"));
  ASSERT_TRUE(c.Authenticated()) << c.failure;
  EXPECT_EQ(c.user, "alice");
  EXPECT_EQ(c.material.size(), 32u);
  EXPECT_EQ(c.token.size(), 32u);
  EXPECT_EQ(c.reuse_algorithm, RV_CIPHER_AES);
  EXPECT_EQ(c.reuse_key_len, 32);
  int32_t session = 0;
  int version[3] = {0, 0, 0};
  ASSERT_TRUE(c.Accepted(&session, version)) << c.failure << server.Log();
  EXPECT_GT(session, 0);
  EXPECT_EQ(version[0], 4);
  EXPECT_EQ(version[1], 6);
  EXPECT_EQ(version[2], 1);
  ASSERT_EQ(RVExtProposeOptions(c.ext(), 0x55), 0);
  ASSERT_TRUE(c.Send(RVMSG_CLIENT_INFO, ClientInfo()));
  ASSERT_TRUE(server.WaitRecord("client-info"));
  RVExtSendClose(c.ext());
  EXPECT_EQ(server.Wait(), 0);  // --max-connections 1 served

  std::vector<std::string> r = server.Record();
  char open[128];
  std::snprintf(open, sizeof open, "open\t1001\t127.0.0.1_%08u\t%u\t", static_cast<unsigned>(::getpid()),
                static_cast<unsigned>(::getpid()));
  const std::vector<std::string> want = {open, "auth\t0x02\talice\tok", "accept\t" + std::to_string(session),
                                         "options\t0x55",
                                         "client-info\tNone\tWINDOWS\t10.0\tMachine=127.0.0.1,\t0\ttq\ttester\thost\tUnknown\t64",
                                         "close"};
  EXPECT_EQ(r, want);
  std::string log = server.Log();
  EXPECT_EQ(log.find("wonderland"), std::string::npos);
}

// A failed login is answered with its status after the delay (only that it
// comes is checked), recorded without the password, and the connection ends.
TEST(FsdLogin, FailedLoginsAnsweredLateWithTheirStatus) {
  FsdProcess server;  // the default delay of 1 s
  ASSERT_GT(server.port(), 0) << server.Log();
  struct Case {
    const char* user;
    const char* password;
    int status;
    const char* record;
  } cases[] = {
      {"alice", "wrong", 32765, "auth\t0x02\talice\tfail"},
      {"nobody", "wonderland", 32765, "auth\t0x02\tnobody\tfail"},
      {"old", "stale-pass", 32763, "auth\t0x02\told\texpired"},
  };
  for (const Case& k : cases) {
    ScriptClient c;
    ASSERT_TRUE(c.Connect(server.port()));
    ASSERT_TRUE(c.Open() && c.KeyPhase() && c.Ready() && c.Methods()) << c.failure;
    ASSERT_TRUE(c.Password(k.user, k.password));
    FsdBytes body;
    ASSERT_EQ(c.NextType(&body), RVMSG_STATUS) << k.user;
    EXPECT_EQ(body, FsdBody8000(k.status)) << k.user;
    EXPECT_EQ(c.NextType(), -1) << "the connection ends";
    EXPECT_TRUE(server.WaitRecord(k.record)) << k.record;
  }
  std::string log = server.Log();
  for (const char* secret : {"wonderland", "wrong", "stale-pass"}) EXPECT_EQ(log.find(secret), std::string::npos) << secret << log;
}

// A second connection proves it belongs to a live login (method 0x20); a
// replayed counter, a foreign token and a proof after the login closed are
// refused.
TEST(FsdLogin, ReuseProofsBoundToTheirLogin) {
  FsdProcess server({"--fail-delay-ms", "0"});
  ASSERT_GT(server.port(), 0) << server.Log();
  ScriptClient login;
  ASSERT_TRUE(login.Connect(server.port()));
  ASSERT_TRUE(login.Login("alice", "wonderland")) << login.failure;
  ScriptClient* first = &login;

  // Tries a proof for `counter` (of `token`); the 8000 status, or 0 when accepted.
  auto attempt = [&](int counter, const std::string& token) {
    ScriptClient c;
    EXPECT_TRUE(c.Connect(server.port()));
    // Returns -1 when the script fails before the proof is sent, so a setup failure is never
    // mistaken for a status or an acceptance.
    if (!(c.Open(1000, token) && c.KeyPhase() && c.Ready() && c.Methods())) return -1;
    std::string proof;
    // The proof is built from the first login's reuse cipher, mode, key length, send key and
    // material, plus `counter`. Only the counter and the token vary between attempts.
    EXPECT_EQ(RVAuthReuseProof(first->reuse_algorithm, first->reuse_mode, first->reuse_key_len, first->send_key.data(),
                               first->material.data(), static_cast<int>(first->material.size()), counter, &proof),
              0);
    FsdBytes b;
    FsdPutStr(&b, first->user);
    FsdPutStr(&b, token);
    FsdPutStr(&b, proof);
    c.Send(RVMSG_AUTH_PROOF, b);
    FsdBytes body;
    int type = c.NextType(&body);
    // The status body's first two bytes are read as a big-endian value; for example, 0x7F 0xFD
    // gives 32765.
    if (type == RVMSG_STATUS) return (body[0] << 8) | body[1];
    // Acceptance takes two messages in order, the reuse reply and then the authenticated message.
    // Any other reply yields -2.
    return type == RVMSG_REUSE && c.NextType() == RVMSG_AUTHENTICATED ? 0 : -2;
  };
  // The counters must rise: 1 is taken once, 3 is taken after skipping 2, and 2 is then refused
  // for being below the last counter taken.
  EXPECT_EQ(attempt(1, first->token), 0);
  EXPECT_EQ(attempt(1, first->token), 32765) << "replayed counter";
  EXPECT_EQ(attempt(3, first->token), 0) << "counters may skip";
  EXPECT_EQ(attempt(2, first->token), 32765) << "an older counter";
  EXPECT_EQ(attempt(4, std::string(32, '0')), 32765) << "foreign token";
  // Six closes are expected: the login's connection plus the five attempts above. Polling runs up
  // to 3000 × 10 ms, about 30 s, so the next attempt starts only after the server has seen the
  // login end.
  RVExtSendClose(login.ext());  // the login's connection closes: every connection so far has ended
  int closes = 0;
  for (int i = 0; i < 3000 && closes < 6; ++i) {
    closes = 0;
    for (const std::string& l : server.Record()) closes += l == "close";
    if (closes < 6) usleep(10000);
  }
  ASSERT_EQ(closes, 6);
  // With the login gone, the same token and a fresh, higher counter are still refused.
  EXPECT_EQ(attempt(5, first->token), 32765) << "after the login closed";
}

// The plain login, only under legacy security: 1007 at both password-form
// versions, answered by 1008 in the matching form.
TEST(FsdLogin, PlainLoginAtBothFormVersions) {
  // The server is restarted for each form version, so each run's record holds exactly one ok and
  // one fail line.
  for (int form : {300, 301}) {
    FsdProcess server({"--security", "legacy", "--methods", "plain", "--form-version", std::to_string(form),
                       "--fail-delay-ms", "0"});
    ASSERT_GT(server.port(), 0) << server.Log();
    for (const char* password : {"wonderland", "wrong"}) {
      ScriptClient c;
      ASSERT_TRUE(c.Connect(server.port()));
      ASSERT_TRUE(c.Open());
      FsdBytes body;
      ASSERT_EQ(c.NextType(&body), RVMSG_LOGIN_REQUEST);
      // The login request's body carries the configured form version, so the client can tell which
      // password form to send.
      EXPECT_EQ(body, FsdBody1007(form));
      FsdBytes b;
      FsdPutStr(&b, "alice");
      std::string pw = password;
      // Above 300, one scrambled string is sent. At 300, two strings are sent: the raw bytes
      // scrambled in place with the fixed key, and a second rendering made with the same key.
      if (form > 300) {
        std::string current(2 * pw.size() + 3, '\0');
        RVScramble(pw.c_str(), current.data());
        // The buffer is sized larger than needed, so c_str() is used to cut the string at the
        // terminator RVScramble writes rather than sending the unused zero bytes.
        FsdPutStr(&b, current.c_str());
      } else {
        std::string raw = pw, hex(2 * pw.size() + 1, '\0');
        RVScrambleInPlace(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), RV_SCRAMBLE_FIXED_KEY);
        RVScrambleWithKey(pw.c_str(), hex.data(), RV_SCRAMBLE_FIXED_KEY);
        FsdPutStr(&b, raw);
        FsdPutStr(&b, hex.c_str());
      }
      ASSERT_TRUE(c.Send(RVMSG_LOGIN, b));
      if (pw == "wonderland") {
        EXPECT_TRUE(c.Accepted()) << form;
      } else {
        EXPECT_EQ(c.NextType(&body), RVMSG_STATUS) << form;
        EXPECT_EQ(body, FsdBody8000(32765)) << form;
      }
    }
    // The wrong password leaves a fail line, not a refusal, because it went through the plain
    // method.
    EXPECT_TRUE(server.WaitRecord("auth\tplain\talice\tok"));
    EXPECT_TRUE(server.WaitRecord("auth\tplain\talice\tfail"));
    EXPECT_NE(server.Log().find("warning: plain login"), std::string::npos);
  }
}

// Methods 0x08, 0x10 and 0x40 only when configured: claims taken for an
// active account, logged as claims; the offer's kind and the version as
// configured.
TEST(FsdLogin, ClaimsWhenConfigured) {
  // The requested methods add up to 0x02 + 0x08 + 0x10 + 0x40 = 0x5A, the mask checked after
  // Methods below.
  FsdProcess server({"--methods", "0x02,0x08,0x10,0x40", "--kind", "10", "--version", "3.2.1", "--fail-delay-ms", "0"});
  ASSERT_GT(server.port(), 0) << server.Log();
  auto text = [](const std::string& s) {
    FsdBytes b;
    FsdPutStr(&b, s);
    return b;
  };
  FsdBytes identity = text("alice");
  // An identity claim is a name followed by a long, here 4321. The record keeps only the name.
  FsdPutLong(&identity, 4321);
  struct Case {
    int type;
    FsdBytes body;
    int status;  // 0: accepted
    const char* record;
  } cases[] = {
      {RVMSG_AUTH_USER_NAME, text("alice"), 0, "auth\t0x08\talice\tok"},
      {RVMSG_AUTH_USER_NAME, text("nobody"), 32765, "auth\t0x08\tnobody\tfail"},
      {RVMSG_AUTH_USER_NAME, text("old"), 32763, "auth\t0x08\told\texpired"},
      {RVMSG_AUTH_IDENTITY, identity, 0, "auth\t0x10\talice\tok"},
      {RVMSG_AUTH_EMPTY, {}, 0, "auth\t0x40\t\tok"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.record);
    ScriptClient c;
    ASSERT_TRUE(c.Connect(server.port()));
    int mask = 0, kind = 0;
    ASSERT_TRUE(c.Open() && c.KeyPhase() && c.Ready() && c.Methods(&mask, &kind)) << c.failure;
    EXPECT_EQ(mask, 0x5A);
    EXPECT_EQ(kind, 10);
    ASSERT_TRUE(c.Send(k.type, k.body));
    if (k.status == 0) {
      ASSERT_TRUE(c.Authenticated()) << c.failure;
      int version[3] = {0, 0, 0};
      ASSERT_TRUE(c.Accepted(nullptr, version));
      // The version triple is folded into one number, so 3.2.1 becomes 3*100 + 2*10 + 1 = 321.
      EXPECT_EQ(version[0] * 100 + version[1] * 10 + version[2], 321);
    } else {
      FsdBytes body;
      EXPECT_EQ(c.NextType(&body), RVMSG_STATUS);
      EXPECT_EQ(body, FsdBody8000(k.status));
    }
    EXPECT_TRUE(server.WaitRecord(k.record));
  }
  // Accepted claims are logged as unproven, separately from the record lines.
  EXPECT_NE(server.Log().find("a claim, not a proof"), std::string::npos);
}

}  // namespace
