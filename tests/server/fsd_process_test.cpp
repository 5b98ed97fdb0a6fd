// tqfsd as a service: its configuration file and check, reload on SIGHUP,
// the clean stop, the limits on clients, one process per connection (a
// killed one leaves the others served and its login forgotten),
// maintenance, large and unread traffic, and its log file without secrets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connection/auth_common.h"
#include "connection/ext.h"
#include "tests/server/fsd_script.h"
#include "tests/support/shell.h"
#include "tests/support/temp_system.h"

namespace {

std::string Tool() { return std::string(TQ_BINARY_DIR) + "/server/tqfsd"; }

// Waits up to 30 s for `check`.
bool WaitFor(const std::function<bool()>& check) {
  for (int i = 0; i < 3000; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class FsdService : public testing::Test {
 protected:
  // A configuration naming the shared host key and accounts, plus `more`.
  std::string Config(const std::string& more) {
    const FsdTestFiles& f = FsdSharedFiles();
    return "HostKey " + f.host_key + "\nAccounts " + f.accounts + "\nListen 127.0.0.1\nPort 0\nFailDelayMs 0\n" + more;
  }

  // A logged-in client of `server`.
  std::unique_ptr<ScriptClient> Client(const FsdProcess& server) {
    auto c = std::make_unique<ScriptClient>();
    EXPECT_TRUE(c->Connect(server.port()));
    EXPECT_TRUE(c->Login("alice", "wonderland")) << c->failure;
    return c;
  }

  // The content of `name` fetched by `c`, or "<failed>".
  std::string Fetch(ScriptClient& c, const std::string& name) {
    int h = 0;
    if (c.OpenFile(name, &h) != 0) return "<failed>";
    std::string data;
    if (!c.ReadFile(h, 8, &data)) return "<failed>";
    c.Request(2, FsdBytes{static_cast<unsigned char>(h >> 8), static_cast<unsigned char>(h)});
    return data;
  }

  TempSystem sys_;
};

TEST_F(FsdService, ConfigurationFaultsWithTheirLines) {
  struct Case {
    std::string text;
    std::string fault;  // empty: valid
  } cases[] = {
      {"Root " + sys_.root() + "\nBlockSize 1000\nMaintenance off\nListen ::1\n", ""},
      {"Port 65536\n", ":6: Port must be from 0 to 65535"},
      {"Bogus 1\n", ":6: unknown key Bogus"},
      {"Listen 10.0.0.1\n", ":6: Listen must be 127.0.0.1, 0.0.0.0, ::1 or ::"},
      {"# a comment\n\nBlockSize 65535\n", ":8: BlockSize must be from 1 to 65534"},
      {"BlockSize\n", ":6: BlockSize needs a value"},
      {"Root a b\n", ":6: Root takes one value"},
      {"Methods 0x04\n", ":6: Methods takes 0x02"},
      {"Offer 4:256\n", ":6: Offer entries are ALG:BITS:MODE"},
      {"Version 4.6\n", ":6: Version must be MAJOR.MINOR.PATCH"},
      {"LoginGrace 0\n", ":6: LoginGrace must be from 1 to 120 seconds"},
      {"MaxMessage 100\n", ":6: MaxMessage must be from 65536"},
      {"Maintenance maybe\n", ":6: Maintenance must be on or off"},
      {"Security lax\nIdleTime -1\n", ":7: IdleTime must be from 0"},
      {"Root " + sys_.path("missing") + "\n", "cannot open the served root"},
      {"DHGroup ffdhe1024\n", "no DH group from ffdhe1024"},
  };
  for (const Case& k : cases) {
    sys_.WriteFile("tqfsd.conf", Config(k.text));
    std::string out, err;
    int rc = RunSplit(Quoted(Tool()) + " check --config " + Quoted(sys_.path("tqfsd.conf")), &out, &err);
    if (k.fault.empty()) {
      EXPECT_EQ(rc, 0) << err;
      EXPECT_NE(out.find("configuration valid"), std::string::npos);
    } else {
      EXPECT_EQ(rc, 1) << k.text;
      EXPECT_NE(err.find(k.fault), std::string::npos) << k.text << " gave " << err;
    }
  }
  // Every fault of a file at once, and serve --check alike.
  sys_.WriteFile("tqfsd.conf", Config("Port x\nBogus\n"));
  std::string out, err;
  EXPECT_EQ(RunSplit(Quoted(Tool()) + " serve --check --config " + Quoted(sys_.path("tqfsd.conf")), &out, &err), 1);
  EXPECT_NE(err.find("tqfsd.conf:6: Port"), std::string::npos) << err;
  EXPECT_NE(err.find("tqfsd.conf:7: unknown key Bogus"), std::string::npos) << err;
  // Test switches never come from the file.
  sys_.WriteFile("tqfsd.conf", Config("Misbehave open-silent\n"));
  EXPECT_EQ(RunSplit(Quoted(Tool()) + " check --config " + Quoted(sys_.path("tqfsd.conf")), &out, &err), 1);
}

// Options override the file; SIGHUP rereads it for new connections while
// an open connection keeps what it had; a bad file keeps the old one.
TEST_F(FsdService, ReloadOnHangup) {
  sys_.WriteFile("one/f", "one");
  sys_.WriteFile("two/f", "two");
  sys_.WriteFile("tqfsd.conf", Config("Root " + sys_.path("one") + "\nPort 1\n"));
  FsdProcess server({"--config", sys_.path("tqfsd.conf"), "--port", "0"}, true);
  ASSERT_GT(server.port(), 0) << server.Log();
  auto early = Client(server);
  EXPECT_EQ(Fetch(*early, "f"), "one");
  sys_.WriteFile("tqfsd.conf", Config("Root " + sys_.path("two") + "\n"));
  ::kill(server.pid(), SIGHUP);
  ASSERT_TRUE(WaitFor([&] { return server.Log().find("configuration reloaded") != std::string::npos; })) << server.Log();
  auto late = Client(server);
  EXPECT_EQ(Fetch(*late, "f"), "two");
  EXPECT_EQ(Fetch(*early, "f"), "one");
  sys_.WriteFile("tqfsd.conf", Config("Root " + sys_.path("two") + "\nPort many\n"));
  ::kill(server.pid(), SIGHUP);
  ASSERT_TRUE(WaitFor([&] { return server.Log().find("reload failed") != std::string::npos; })) << server.Log();
  EXPECT_NE(server.Log().find(":7: Port must be"), std::string::npos);
  auto after = Client(server);
  EXPECT_EQ(Fetch(*after, "f"), "two");
}

// SIGTERM: every client gets the close message, every connection process
// ends, the server exits 0.
TEST_F(FsdService, CleanStop) {
  FsdProcess server({"--fail-delay-ms", "0"});
  ASSERT_GT(server.port(), 0);
  auto a = Client(server);
  auto b = Client(server);
  ScriptClient idle;  // connected, never logged in
  ASSERT_TRUE(idle.Connect(server.port()));
  ASSERT_TRUE(WaitFor([&] { return server.Children().size() == 3; }));
  std::vector<pid_t> children = server.Children();
  EXPECT_EQ(server.Stop(), 0);
  for (ScriptClient* c : {a.get(), b.get()}) {
    EXPECT_EQ(c->NextType(), -1);
    EXPECT_TRUE(c->ext()->flags & RVEXT_PEER_CLOSED) << "no close message";
  }
  for (pid_t p : children) EXPECT_NE(::kill(p, 0), 0) << "process " << p << " is left";
}

// Above the limits a client is turned away before any message; below them
// again one is served.
TEST_F(FsdService, ClientLimits) {
  struct Case {
    std::vector<std::string> args;
    const char* why;
  } cases[] = {
      {{"--max-clients", "2"}, "too many clients"},
      {{"--max-per-address", "2"}, "too many clients from this address"},
  };
  for (const Case& k : cases) {
    std::vector<std::string> args = {"--fail-delay-ms", "0"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    FsdProcess server(args);
    ASSERT_GT(server.port(), 0);
    auto a = Client(server);
    auto b = Client(server);
    ScriptClient over;
    ASSERT_TRUE(over.Connect(server.port()));
    over.Open();
    EXPECT_EQ(over.NextType(), -1);
    EXPECT_NE(server.Log().find(k.why), std::string::npos) << server.Log();
    RVExtSendClose(a->ext());
    ASSERT_TRUE(WaitFor([&] { return server.Children().size() == 1; }));
    auto c = Client(server);
    EXPECT_TRUE(c->failure.empty());
  }
}

// Both address families on one port, each address counted on its own
// against the per-address limit.
TEST_F(FsdService, BothFamilies) {
  sys_.WriteFile("root/f", "data");
  FsdProcess server({"--fail-delay-ms", "0", "--root", sys_.path("root"), "--listen", "127.0.0.1,::1",
                     "--max-per-address", "1"});
  ASSERT_GT(server.port(), 0) << server.Log();
  ScriptClient v4, v6, second_v6;
  ASSERT_TRUE(v4.Connect(server.port(), "127.0.0.1"));
  ASSERT_TRUE(v6.Connect(server.port(), "::1"));
  ASSERT_TRUE(v4.Login("alice", "wonderland")) << v4.failure;
  ASSERT_TRUE(v6.Login("alice", "wonderland")) << v6.failure;
  EXPECT_EQ(Fetch(v4, "f"), "data");
  EXPECT_EQ(Fetch(v6, "f"), "data");
  ASSERT_TRUE(second_v6.Connect(server.port(), "::1"));
  second_v6.Open();
  EXPECT_EQ(second_v6.NextType(), -1);
  EXPECT_NE(server.Log().find("refused ::1: too many clients from this address"), std::string::npos) << server.Log();
}

// A connection process killed outright: the others go on, new clients are
// served, and its live login is gone (a reuse proof of it is refused).
TEST_F(FsdService, KilledConnectionProcess) {
  sys_.WriteFile("root/f", "data");
  FsdProcess server({"--fail-delay-ms", "0", "--login-grace", "120", "--root", sys_.path("root")});
  ASSERT_GT(server.port(), 0);
  auto victim = Client(server);
  auto other = Client(server);
  ASSERT_TRUE(WaitFor([&] { return server.Children().size() == 2; }));
  pid_t first = server.Children()[0];
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  EXPECT_EQ(victim->NextType(), -1);
  EXPECT_EQ(Fetch(*other, "f"), "data");
  ASSERT_TRUE(WaitFor([&] { return server.Children().size() == 1; }));
  EXPECT_NE(server.Log().find("the connection's process ended with 137"), std::string::npos) << server.Log();
  ScriptClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  ASSERT_TRUE(c.Open(1000, victim->token) && c.KeyPhase() && c.Ready() && c.Methods()) << c.failure;
  std::string proof;
  ASSERT_EQ(RVAuthReuseProof(victim->reuse_algorithm, victim->reuse_mode, victim->reuse_key_len,
                             victim->send_key.data(), victim->material.data(),
                             static_cast<int>(victim->material.size()), 1, &proof),
            0);
  FsdBytes b;
  FsdPutStr(&b, victim->user);
  FsdPutStr(&b, victim->token);
  FsdPutStr(&b, proof);
  c.Send(RVMSG_AUTH_PROOF, b);
  FsdBytes body;
  ASSERT_EQ(c.NextType(&body), RVMSG_STATUS);
  EXPECT_EQ((body[0] << 8) | body[1], 32765);
  auto fresh = Client(server);
  EXPECT_EQ(Fetch(*fresh, "f"), "data");
}

// Twenty clients fetching at once get identical files, each from its own
// connection process.
TEST_F(FsdService, ConcurrentClientsGetIdenticalFiles) {
  std::string content(700000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 3);
  sys_.WriteFile("root/pkg.bin", content);
  FsdProcess server({"--fail-delay-ms", "0", "--root", sys_.path("root"), "--block-size", "30000"});
  ASSERT_GT(server.port(), 0);
  std::vector<std::string> got(20);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] {
      ScriptClient c;
      if (c.Connect(server.port()) && c.Login("alice", "wonderland")) got[i] = Fetch(c, "pkg.bin");
    });
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == content) << "client " << i << ": " << got[i].size();
}

// A client that never finishes its login is dropped after LoginGrace; a
// logged-in one silent for IdleTime is dropped too.
TEST_F(FsdService, LoginGraceAndIdleTime) {
  sys_.SetEnv("TQ_TEST_SECOND_MS", "50");
  FsdProcess server({"--fail-delay-ms", "0", "--login-grace", "2", "--idle-time", "2"});
  ASSERT_GT(server.port(), 0);
  ScriptClient slow;
  ASSERT_TRUE(slow.Connect(server.port()));
  ASSERT_TRUE(slow.Open());
  EXPECT_EQ(slow.NextType(), RVMSG_SECURE);
  EXPECT_EQ(slow.NextType(), RVMSG_HOST_KEY);
  while (slow.NextType() > 0) {
  }
  EXPECT_TRUE(WaitFor([&] { return server.Log().find("the login took too long") != std::string::npos; }));
  // The idle bound on a server of its own whose login grace (120 test seconds) a
  // login on a loaded machine never reaches (6 s at 50 ms a second).
  FsdProcess idle({"--fail-delay-ms", "0", "--login-grace", "120", "--idle-time", "2"});
  ASSERT_GT(idle.port(), 0);
  auto quiet = Client(idle);
  while (quiet->NextType() > 0) {
  }
  EXPECT_TRUE(WaitFor([&] { return idle.Log().find("silent too long") != std::string::npos; })) << idle.Log();
  EXPECT_EQ(idle.Log().find("the login took too long"), std::string::npos) << idle.Log();
}

TEST_F(FsdService, MaintenanceAnswersEveryLogin) {
  FsdProcess server({"--maintenance", "on"});
  ASSERT_GT(server.port(), 0);
  ScriptClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  ASSERT_TRUE(c.Open());
  FsdBytes body;
  ASSERT_EQ(c.NextType(&body), RVMSG_STATUS);
  EXPECT_EQ(body, (FsdBytes{0x7F, 0xFA}));
}

// A one-megabyte fragmented message is read whole (and refused as an
// open); above MaxMessage it ends the connection. A client that stops
// reading ends its own connection only.
TEST_F(FsdService, LargeAndUnreadTraffic) {
  sys_.SetEnv("TQ_TEST_SECOND_MS", "100");
  sys_.WriteFile("root/small", "small");
  int fd = ::open(sys_.path("root/big").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 64 << 20), 0);
  ::close(fd);
  for (int max : {1 << 20, 65536}) {
    FsdProcess server({"--fail-delay-ms", "0", "--login-grace", "120", "--root", sys_.path("root"), "--max-message", std::to_string(max)});
    ASSERT_GT(server.port(), 0);
    auto c = Client(server);
    FsdBytes huge((1 << 20) - 64, 'x');
    int id = c->Request(1, huge);
    FsdBytes body;
    if (max == (1 << 20)) {
      EXPECT_EQ(c->Reply(id, &body), 32767);
      EXPECT_EQ(body, (FsdBytes{0, 87}));
      EXPECT_EQ(Fetch(*c, "small"), "small");
    } else {
      EXPECT_EQ(c->Reply(id, &body), -1);
      EXPECT_NE(server.Log().find("above the largest taken"), std::string::npos);
    }
  }
  FsdProcess server({"--fail-delay-ms", "0", "--login-grace", "120", "--root", sys_.path("root")});
  auto stuck = Client(server);
  int h = 0;
  ASSERT_EQ(stuck->OpenFile("big", &h), 0);
  FsdBytes rn = {static_cast<unsigned char>(h >> 8), static_cast<unsigned char>(h), 0xFF, 0xFF, 0x04, 0x00, 0, 0, 0, 0x20};
  stuck->Request(8, rn);  // 1,024 blocks asked, none read
  auto other = Client(server);
  EXPECT_EQ(Fetch(*other, "small"), "small");
  EXPECT_TRUE(WaitFor([&] { return server.Log().find("stopped reading") != std::string::npos; })) << server.Log();
  EXPECT_EQ(Fetch(*other, "small"), "small");
}

// The log file: a line per connection and per file; never a password, a
// proof, a key or a token.
TEST_F(FsdService, LogFileWithoutSecrets) {
  sys_.WriteFile("root/f", "data");
  std::string log = sys_.path("log/tqfsd.log");
  FsdProcess server({"--fail-delay-ms", "0", "--root", sys_.path("root"), "--log-file", log});
  ASSERT_GT(server.port(), 0);
  std::string token, key;
  {
    auto c = Client(server);
    EXPECT_EQ(Fetch(*c, "f"), "data");
    token = c->token;
    for (unsigned char ch : c->send_key) {
      char t[3];
      std::snprintf(t, sizeof t, "%02x", ch);
      key += t;
    }
  }
  {
    ScriptClient bad;
    ASSERT_TRUE(bad.Connect(server.port()));
    EXPECT_FALSE(bad.Login("alice", "not-the-password-42"));
  }
  std::string text;
  ASSERT_TRUE(WaitFor([&] {
    text = sys_.ReadFile("log/tqfsd.log");
    return text.find("user alice method 0x02 cipher 4/2/256 files 1 bytes 4") != std::string::npos &&
           text.find("not-the") == std::string::npos && text.find("login of alice") != std::string::npos;
  })) << text;
  EXPECT_NE(text.find("closed: peer 127.0.0.1"), std::string::npos);
  EXPECT_NE(text.find("file f: read complete (4 bytes)"), std::string::npos) << text;
  for (const std::string& secret : {std::string("wonderland"), std::string("not-the-password-42"), token, key})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  EXPECT_EQ(server.Log().find("file f"), std::string::npos) << "lines went to standard error too";
}

}  // namespace
