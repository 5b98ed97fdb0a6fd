// The test switches of tqfsd (what client tests break the login with): each
// changes exactly the step it names.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "connection/ext.h"
#include "tests/server/fsd_script.h"

namespace {

// Switches whose effect shows before the client answers anything: the
// message types after the opening request (-1: the connection ended).
TEST(FsdMisbehave, EarlySteps) {
  // The args are the server's command line. The types are the message types the client reads in
  // order after its opening request.
  struct Case {
    std::vector<std::string> args;
    std::vector<int> types;
  } cases[] = {
      {{"--misbehave", "drop-after=open"}, {-1}},
      {{"--misbehave", "drop-after=1031"}, {1031, -1}},
      {{"--misbehave", "drop-after=1032"}, {1031, 1032, -1}},
      {{"--misbehave", "drop-after=1033-mid"}, {1031, 1032, 1034, -1}},
      {{"--misbehave", "out-of-order"}, {1031, 1032, 1033, 1034}},
      {{"--misbehave", "skip-keys-first"}, {1031, 1054}},
      {{"--misbehave", "plain-login"}, {1007}},
      {{"--security", "legacy", "--methods", "plain", "--misbehave", "error-text=boom", "--misbehave", "info-flood=3"},
       {7000, 7001, 7001, 7001, 1007}},
  };
  // Each case gets a server process of its own, so one switch cannot affect the next case.
  for (const Case& k : cases) {
    FsdProcess server(k.args);
    // A port of 0 means the server never listened. Its log is printed to show why.
    ASSERT_GT(server.port(), 0) << k.args.back() << server.Log();
    ScriptClient c;
    ASSERT_TRUE(c.Connect(server.port()));
    ASSERT_TRUE(c.Open());
    std::vector<int> got;
    // Exactly as many types are read as expected, so later messages are not checked. NextType
    // gives -1 once the connection has ended.
    for (size_t i = 0; i < k.types.size(); ++i) got.push_back(c.NextType());
    EXPECT_EQ(got, k.types) << k.args.back();
  }
}

// Switches later in the login, each seen by the scripted client where it
// acts.
TEST(FsdMisbehave, LaterSteps) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // The check runs against a client that is connected but has sent nothing yet.
    std::function<void(ScriptClient&)> check;
  } cases[] = {
      {"iv33", {"--misbehave", "iv33"},
       [](ScriptClient& c) {
         // The && stops at the first step that fails. The failure text names that step.
         EXPECT_FALSE(c.Open() && c.KeyPhase());
         EXPECT_EQ(c.failure, "server 1036");
       }},
      {"sign-other-bytes", {"--misbehave", "sign-other-bytes"},
       [](ScriptClient& c) {
         EXPECT_FALSE(c.Open() && c.KeyPhase());
         EXPECT_EQ(c.failure, "challenge signature");
       }},
      {"sign-other-key", {"--misbehave", "sign-other-key"},
       [](ScriptClient& c) {
         EXPECT_FALSE(c.Open() && c.KeyPhase());
         EXPECT_EQ(c.failure, "challenge signature");
       }},
      {"no-transcript", {"--misbehave", "no-transcript"},
       [](ScriptClient& c) {
         EXPECT_FALSE(c.Open() && c.KeyPhase());
         EXPECT_EQ(c.failure, "transcript signature");
         // The server's 1036 body, 8 header bytes plus a 16-byte vector, still reached the
         // transcript.
         EXPECT_EQ(c.transcript.server_cipher.size(), 8u + 16u);  // the rest of the key phase as usual
       }},
      {"new-keys-none", {"--misbehave", "new-keys-none"},
       [](ScriptClient& c) {
         // The key phase completes, and the failure comes only at the next step.
         EXPECT_TRUE(c.Open() && c.KeyPhase());
         EXPECT_FALSE(c.Ready());
         EXPECT_EQ(c.failure, "server 1044");
       }},
      {"reuse-n=0", {"--misbehave", "reuse-n=0"},
       [](ScriptClient& c) {
         EXPECT_TRUE(c.Login("alice", "wonderland")) << c.failure;
         // The reuse material is empty with n = 0.
         EXPECT_TRUE(c.material.empty());
       }},
      {"reuse-n=1024", {"--misbehave", "reuse-n=1024"},
       [](ScriptClient& c) {
         EXPECT_TRUE(c.Login("alice", "wonderland")) << c.failure;
         // The material is 1024 bytes here. RefusedOptions shows that 1025 is refused.
         EXPECT_EQ(c.material.size(), 1024u);
       }},
      {"status=32762", {"--misbehave", "status=32762"},
       [](ScriptClient& c) {
         EXPECT_TRUE(c.Open() && c.KeyPhase() && c.Ready() && c.Methods() && c.Password("alice", "wonderland") &&
                     c.Authenticated());
         FsdBytes body;
         EXPECT_EQ(c.NextType(&body), RVMSG_STATUS);
         // The status body must equal the builder's bytes for 32762.
         EXPECT_EQ(body, FsdBody8000(32762));
       }},
      {"option=2:1:0", {"--misbehave", "option=2:1:0"},
       [](ScriptClient& c) {
         EXPECT_TRUE(c.Open() && c.KeyPhase() && c.Ready() && c.Methods() && c.Password("alice", "wonderland") &&
                     c.Authenticated());
         FsdBytes body;
         EXPECT_EQ(c.NextType(&body), RVMSG_SET_OPTION);
         EXPECT_EQ(body, FsdBody5007(2, 1, 0));
         // The acceptance still follows the option message.
         EXPECT_TRUE(c.Accepted());
       }},
      {"accept-without-auth", {"--misbehave", "accept-without-auth"},
       [](ScriptClient& c) {
         EXPECT_TRUE(c.Open() && c.KeyPhase());
         // The acceptance arrives right after the key phase, with no Ready, method or password
         // step.
         EXPECT_TRUE(c.Accepted()) << c.failure;
       }},
      {"prove-local", {"--misbehave", "prove-local=/etc/hostname"},
       [](ScriptClient& c) {
         EXPECT_TRUE(c.Open() && c.KeyPhase() && c.Ready()) << c.failure;
         FsdBytes body;
         EXPECT_EQ(c.NextType(&body), RVMSG_PROVE_LOCAL);
         EXPECT_EQ(body, FsdBody1030("/etc/hostname"));
         // The client answers with status 0 and the two-byte content "hi".
         c.Send(RVMSG_STATUS, {0, 0, 0, 2, 'h', 'i'});
         EXPECT_TRUE(c.Methods());
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FsdProcess server(k.args);
    ASSERT_GT(server.port(), 0) << server.Log();
    ScriptClient c;
    ASSERT_TRUE(c.Connect(server.port()));
    k.check(c);
    if (std::string(k.name) == "prove-local") {
      // Only this case checks the server's record: status 0 and a content of 2 bytes.
      EXPECT_TRUE(server.WaitRecord("prove\t0\t2"));
    }
  }
}

// Replays are accepted only with their switch.
TEST(FsdMisbehave, AcceptReplays) {
  FsdProcess server({"--misbehave", "accept-replays"});
  ASSERT_GT(server.port(), 0) << server.Log();
  ScriptClient login;
  ASSERT_TRUE(login.Connect(server.port()));
  ASSERT_TRUE(login.Login("alice", "wonderland")) << login.failure;
  // Both rounds compute the proof from the same material with the same counter 1, so the second
  // round repeats the first one's proof.
  for (int round = 0; round < 2; ++round) {
    ScriptClient c;
    ASSERT_TRUE(c.Connect(server.port()));
    // Opening with the earlier login's token sets up the reuse instead of a password login.
    ASSERT_TRUE(c.Open(1000, login.token) && c.KeyPhase() && c.Ready() && c.Methods()) << c.failure;
    std::string proof;
    ASSERT_EQ(RVAuthReuseProof(login.reuse_algorithm, login.reuse_mode, login.reuse_key_len, login.send_key.data(),
                               login.material.data(), static_cast<int>(login.material.size()), 1, &proof),
              0);
    FsdBytes b;
    // The proof body is three strings: user, token and proof.
    FsdPutStr(&b, login.user);
    FsdPutStr(&b, login.token);
    FsdPutStr(&b, proof);
    ASSERT_TRUE(c.Send(RVMSG_AUTH_PROOF, b));
    EXPECT_TRUE(c.Authenticated()) << "round " << round << ": " << c.failure;
  }
}

// Options tqfsd serve refuses.
TEST(FsdMisbehave, RefusedOptions) {
  // Each entry is a whole command line. The list includes a value one past an accepted limit
  // (reuse-n=1025) and a value form (iv33=1) for a switch that takes none.
  const std::vector<std::vector<std::string>> bad = {
      {"--misbehave", "drop-after=1040"}, {"--misbehave", "status"}, {"--misbehave", "reuse-n=1025"},
      {"--misbehave", "iv33=1"},          {"--methods", "plain"},     {"--offer", "4:256"},
      {"--port", "65536"},                {"--listen", "10.0.0.1"},   {"--version", "4.6"},
  };
  for (const auto& args : bad) {
    FsdProcess server(args);
    // A refused command line never listens, so its port stays 0, and the process ends with status
    // 2.
    EXPECT_EQ(server.port(), 0) << args[1];
    EXPECT_EQ(server.Wait(), 2) << args[1];
  }
}

}  // namespace
