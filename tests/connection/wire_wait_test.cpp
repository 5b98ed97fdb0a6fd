// The reply wait over the in-memory transport: the server's requests served
// meanwhile and never taken as the reply, settings that hold secrets
// withheld, pings, the limits on the shortened clock, the caller's stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "connection/ext.h"
#include "connection/ext_wait.h"
#include "runtime/env.h"
#include "runtime/report.h"
#include "tests/connection/wire_pair.h"

namespace {

// What a reply wait traced.
std::vector<std::string> g_trace;
// Keeps every traced text in order in g_trace and ignores the context pointer; SetUp and each
// table case clear g_trace first, so checks see only the current wait's lines.
void TraceInto(void*, const char* text) { g_trace.push_back(text); }

// Stops the wait once the counter it points to reaches zero.
int StopAfter(void* ctx) {
  // Counts down the shared counter on each call and asks for a stop when it reaches zero: a
  // counter of 1000 lets 999 calls pass and stops on the 1000th.
  auto* left = static_cast<std::atomic<int>*>(ctx);
  return --*left <= 0;
}

// One message the server sends before its reply.
struct Before {
  int type;
  // A negative id here stands for the reply's id: the loop sends the message under -id, the same
  // id the reply carries, to check that only type 41 is taken as the reply.
  int id;
  Bytes body;
};

// A string field.
Bytes Str(const std::string& s) {
  Bytes b;
  // Writes the length as two big-endian bytes, then the raw characters: "hello" gives 0x00 0x05
  // followed by the five letters. Lengths of 65,536 or more lose their high bits.
  b.push_back(static_cast<unsigned char>(s.size() >> 8));
  b.push_back(static_cast<unsigned char>(s.size()));
  for (char c : s) b.push_back(static_cast<unsigned char>(c));
  return b;
}

// Joins two byte strings, `a` first. The cases use it to build bodies with several fields, such as
// a setting's name followed by its value.
Bytes Cat(const Bytes& a, const Bytes& b) {
  Bytes all;
  all.reserve(a.size() + b.size());
  for (const Bytes* part : {&a, &b})
    for (unsigned char c : *part) all.push_back(c);
  return all;
}

// One expected answer of the client: type, id and body.
struct Answer {
  int type;
  int id;
  Bytes body;
};

// Fixture whose client waits for replies through `wait_`, which holds a trace into g_trace and no
// stop callback. The shortened clock is set before WirePair::SetUp, so it is already in place when
// the pair is built.
class ReplyWait : public WirePair {
 protected:
  void SetUp() override {
    setenv("TQ_TEST_SECOND_MS", "1", 1);
    WirePair::SetUp();
    g_trace.clear();
    // The client keeps a pointer to `wait_`, so the member has to live as long as the fixture;
    // tests that change its fields change the wait the client uses.
    wait_ = RVReplyWait{0, TraceInto, nullptr, nullptr};
    RVExtSetReplyWait(client, &wait_);
  }
  void TearDown() override {
    WirePair::TearDown();
    // Removed only after the pair is torn down, so the shortened clock stays in force for the
    // whole teardown.
    unsetenv("TQ_TEST_SECOND_MS");
  }
  // Every message the server end has received so far, internal ones left out.
  std::vector<RVMsg*> Received() {
    std::vector<RVMsg*> all;
    // A zero timeout drains only what has already arrived. RVMSG_NOOP messages are freed here, and
    // the caller owns and frees every message returned.
    while (RVExtSelect(&server, 1, 0, 0) > 0) {
      RVMsg* m = RVExtGetMsg(server);
      if (!m) break;
      if (m->type == RVMSG_NOOP) RVMsgFree(m);
      else all.push_back(m);
    }
    return all;
  }
  RVReplyWait wait_;
};

TEST_F(ReplyWait, ServesRequestsAndTakesOnlyTheReply) {
  RVSetEnv("TQ_WIRE_PLAIN", "open value");
  RVSetEnv("RV_CLPASSWD", "secret-1");
  RVSetEnv("_TQSRVREPWD", "ab0011");
  RVSetEnv("Password", "secret-2");
  RVSetEnv("RV_AUTHRESPONSE", "proof");
  struct Case {
    const char* name;
    std::vector<Before> before;     // the server's messages before the reply
    std::vector<Answer> answers;  // what the client sends back, after its request and ping
    const char* error;            // a text reported as an error, or null
    const char* info;             // a text reported as information, or null
    const char* warning;          // part of a warning, or null
    const char* trace;            // a trace line, or null
  };
  // Each case sends request 40 as id 1, queues the server's `before` messages and then the reply
  // of type 41. It checks that the reply comes back unchanged, what the client answered and what
  // it reported.
  const Case cases[] = {
      {"nothing before", {}, {}, nullptr, nullptr, nullptr, nullptr},
      {"ping asking", {{RVMSG_PING, 7, {0, 7}}}, {{RVMSG_PING, -7, {0, 0}}}, nullptr, nullptr, nullptr, nullptr},
      {"ping answer", {{RVMSG_PING, 8, {0, 0}}}, {}, nullptr, nullptr, nullptr, nullptr},
      {"setting", {{RVMSG_GET_SETTING, 9, Str("TQ_WIRE_PLAIN")}},
       {{RVMSG_SETTING, -9, Cat(Str("TQ_WIRE_PLAIN"), Str("open value"))}}, nullptr, nullptr, nullptr, nullptr},
      {"unset setting", {{RVMSG_GET_SETTING, 9, Str("TQ_WIRE_NONE")}},
       {{RVMSG_SETTING, -9, Cat(Str("TQ_WIRE_NONE"), Str(""))}}, nullptr, nullptr, nullptr, nullptr},
      {"login password", {{RVMSG_GET_SETTING, 9, Str("RV_CLPASSWD")}},
       {{RVMSG_SETTING, -9, Cat(Str("RV_CLPASSWD"), Str(""))}}, nullptr, nullptr, "RV_CLPASSWD", nullptr},
      {"scrambled password", {{RVMSG_GET_SETTING, 9, Str("_TQSRVREPWD")}},
       {{RVMSG_SETTING, -9, Cat(Str("_TQSRVREPWD"), Str(""))}}, nullptr, nullptr, "_TQSRVREPWD", nullptr},
      {"password in lower case", {{RVMSG_GET_SETTING, 9, Str("password")}},
       {{RVMSG_SETTING, -9, Cat(Str("password"), Str(""))}}, nullptr, nullptr, "password", nullptr},
      {"proof", {{RVMSG_GET_SETTING, 9, Str("RV_AUTHRESPONSE")}},
       {{RVMSG_SETTING, -9, Cat(Str("RV_AUTHRESPONSE"), Str(""))}}, nullptr, nullptr, "RV_AUTHRESPONSE", nullptr},
      {"error text", {{RVMSG_ERROR, 3, Str("disk full")}}, {}, "disk full", nullptr, nullptr, nullptr},
      {"error text escaped", {{RVMSG_ERROR, 3, Str("a\nb")}}, {}, "a\\nb", nullptr, nullptr, nullptr},
      {"info text", {{RVMSG_INFO, 3, Str("hello")}}, {}, nullptr, "hello", nullptr, nullptr},
      {"error to acknowledge", {{RVMSG_ERROR_ACK, 4, Str("bad")}}, {{RVMSG_STATUS, -4, {0, 0}}}, "bad", nullptr,
       nullptr, nullptr},
      {"error with flags, one text", {{RVMSG_ERROR_FLAGS, 6, Cat({0, 0}, Str("first"))}},
       {{RVMSG_STATUS, -6, {0, 0}}}, "first", nullptr, nullptr, nullptr},
      {"error with flags, two texts", {{RVMSG_ERROR_FLAGS, 6, Cat(Cat({0, 0x10}, Str("first")), Str("second"))}},
       {{RVMSG_STATUS, -6, {0, 0}}}, "second", nullptr, nullptr, nullptr},
      {"data-file text", {{RVMSG_INFO_TEXT, 2, Str("x")}}, {}, nullptr, nullptr, nullptr,
       "getmsgbyid() - dropped message 1021"},
      {"data-file requests", {{2004, 2, {1}}, {2005, 2, {}}, {2006, 2, {}}, {2007, 2, {}}, {2012, 2, {}}}, {},
       nullptr, nullptr, nullptr, "getmsgbyid() - dropped message 2012"},
      {"served types under the reply's id",
       {{RVMSG_INFO, -1, Str("not the reply")}, {RVMSG_PING, -1, {0, 0}}, {RVMSG_NOOP, -1, {}}, {2004, -1, {}}},
       {}, nullptr, "not the reply", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WireCaptureReports();
    g_trace.clear();
    int id = Send(client, 40, {1, 2, 3});
    ASSERT_EQ(id, 1);
    for (const Before& s : c.before) {
      int sid = s.id < 0 ? -id : s.id;  // negative: the reply's id
      ASSERT_EQ(RVExtMsgBegin(server, s.type, 0), 0);
      server->msg_id = sid;  // sent under the id given, not an automatic one
      RVExtPutBytes(server, s.body.data(), s.body.size());
      RVExtRestoreContext(server);
    }
    // The reply goes out last, so getmsgbyid has to work through every `before` message before it
    // can return.
    Send(server, 41, {9, 9}, id);
    RVMsg* reply = getmsgbyid(client, id);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, 41);
    EXPECT_EQ(reply->id, -id);
    EXPECT_EQ(reply->body, (Bytes{9, 9}));
    RVMsgFree(reply);

    std::vector<RVMsg*> got = Received();
    // The request, then the answers (the ping to a server before version 300 is a 9997).
    ASSERT_EQ(got.size(), 1 + c.answers.size());
    EXPECT_EQ(got[0]->type, 40);
    for (size_t i = 0; i < c.answers.size(); ++i) {
      EXPECT_EQ(got[1 + i]->type, c.answers[i].type);
      EXPECT_EQ(got[1 + i]->id, c.answers[i].id);
      EXPECT_EQ(got[1 + i]->body, c.answers[i].body);
    }
    for (RVMsg* m : got) RVMsgFree(m);
    const WireReports& r = WireReported();
    if (c.error) {
      EXPECT_TRUE(WireAnyContains(r.errors, c.error));
    } else {
      // The streamed message is built only when the check fails, and a failure means the list is
      // not empty, so r.errors[0] is always a valid element there.
      EXPECT_TRUE(r.errors.empty()) << r.errors[0];
    }
    if (c.info) {
      EXPECT_TRUE(WireAnyContains(r.infos, c.info));
    }
    if (c.warning) {
      EXPECT_TRUE(WireAnyContains(r.warnings, c.warning));
    } else {
      EXPECT_TRUE(r.warnings.empty());
    }
    // The values set at the start of the test under secret names ("secret-1", "secret-2", "proof")
    // must not appear in any warning, including the warnings that name the withheld setting.
    for (const std::string& w : r.warnings) {
      EXPECT_EQ(w.find("secret-"), std::string::npos);
      EXPECT_EQ(w.find("proof"), std::string::npos);
    }
    if (c.trace) {
      EXPECT_TRUE(WireAnyContains(g_trace, c.trace));
    }
    // Attribute 106 reads 1 once the connection is broken, as in the silent-server test. Each case
    // must leave it at 0, so the next case starts on a healthy connection.
    client->next_id = 0;
    server->next_id = 0;
    EXPECT_EQ(RVExtAttrGet(client, 106), 0);
  }
}

// A peer version below 300 gets its ping as RVMSG_NOOP, and 300 or above gets RVMSG_PING with a
// short of 0 as its body. Attribute 316 on the same client is expected to read 1, 2 and 3 across
// the three rounds.
TEST_F(ReplyWait, PingFormFollowsTheServerVersion) {
  const struct {
    int version;
    int type;
  } cases[] = {{299, RVMSG_NOOP}, {300, RVMSG_PING}, {675, RVMSG_PING}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    client->peer_version[3] = c.version;
    int id = Send(client, 40, {});
    Send(server, 41, {}, id);
    RVMsgFree(getmsgbyid(client, id));
    RVMsgFree(Next(server));  // the request
    // The ping: internal 9997s are taken by the reader as such.
    RVMsg* ping = RVExtGetMsg(server);
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->type, c.type);
    if (c.type == RVMSG_PING) {
      EXPECT_EQ(RVMsgGetShort(ping), 0);
    }
    RVMsgFree(ping);
    EXPECT_EQ(RVExtAttrGet(client, 316), c.version == 299 ? 1 : c.version == 300 ? 2 : 3);
  }
}

// With one millisecond standing in for a second, the 120-second silence passes quickly. The last
// three trace lines are the closing notice, the last ping read and the last ping written.
TEST_F(ReplyWait, SilentServerEndsTheServiceWaitAfter120Seconds) {
  int id = Send(client, 40, {});
  EXPECT_EQ(getmsgbyid(client, id), nullptr);
  EXPECT_EQ(RVExtAttrGet(client, 106), 1);  // broken
  EXPECT_EQ(RVExtAttrGet(client, 114), 0);  // closed
  ASSERT_GE(g_trace.size(), 3u);
  const std::string closing = "getmsgbyid() Closing Connection after: ";
  // Calling rfind with a start position of 0 only tests for a prefix; atoi then reads the number
  // of seconds that follows it.
  ASSERT_EQ(g_trace[g_trace.size() - 3].rfind(closing, 0), 0u) << g_trace[0];
  EXPECT_GE(std::atoi(g_trace[g_trace.size() - 3].c_str() + closing.size()), 120);
  EXPECT_EQ(g_trace[g_trace.size() - 2].rfind("getmsgbyid() lastpingr: 0 - -1 seconds ago", 0), 0u);
  EXPECT_EQ(g_trace.back().rfind("getmsgbyid() lastpingw: ", 0), 0u);
  g_trace.clear();
  // Once the connection is closed, another wait returns at once and traces only the
  // closed-connection line.
  EXPECT_EQ(getmsgbyid(client, id), nullptr);
  EXPECT_EQ(g_trace, std::vector<std::string>{"getmsgbyid() called on closed connection"});
}

TEST_F(ReplyWait, ServerClosingEndsTheWait) {
  int id = Send(client, 40, {});
  RVExtFree(server);
  server = nullptr;
  // Real seconds: if the wait ended only through its limits, the test would run for minutes, so
  // returning null here shows that the close itself ended it.
  client->second_ms = 1000;  // an end by the limits would take minutes
  EXPECT_EQ(getmsgbyid(client, id), nullptr);
  EXPECT_EQ(RVExtAttrGet(client, 106), 1);
}

// Kind 1 runs on the shortened clock until StopAfter stops it after 1000 calls. Over that time it
// sends at least two pings (attribute 316) and traces its long-wait notice exactly once.
TEST_F(ReplyWait, ToolWaitPingsAndTracesItsLongWaitUntilStopped) {
  std::atomic<int> rounds{1000};
  wait_ = RVReplyWait{1, TraceInto, StopAfter, &rounds};
  int id = Send(client, 40, {});
  EXPECT_EQ(getmsgbyid(client, id), nullptr);
  EXPECT_EQ(RVExtAttrGet(client, 106), 0);  // a stop leaves the connection as it is
  EXPECT_GE(RVExtAttrGet(client, 316), 2);
  EXPECT_TRUE(WireAnyContains(g_trace, "getmsgbyid() - sending ping"));
  int long_waits = 0;
  for (const std::string& t : g_trace) long_waits += t == "Waiting in getmsgbyid() more than 15 minutes";
  EXPECT_EQ(long_waits, 1);
  EXPECT_EQ(g_trace.back(), "getmsgbyid() - stopped by the caller");
}

TEST_F(ReplyWait, StopFromAnotherThreadEndsARealTimeWait) {
  client->second_ms = 1000;
  std::atomic<int> stop{0};
  // A lambda without captures converts to the plain function pointer that `stop` takes. Reading
  // the atomic lets the flag set by the other thread reach the wait.
  wait_.stop = [](void* ctx) { return static_cast<std::atomic<int>*>(ctx)->load(); };
  wait_.ctx = &stop;
  int id = Send(client, 40, {});
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = 1;
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(getmsgbyid(client, id), nullptr);
  stopper.join();
  // The stop is set after 100 ms, so the 30-second bound only shows that the stop ended the wait,
  // not a limit.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
}

TEST(ReplyLimit, SettingsGiveTheToolsLimit) {
  const struct {
    const char* sv;
    const char* cl;
    int seconds;
  } cases[] = {{nullptr, nullptr, 43200}, {"3600", nullptr, 7200}, {nullptr, "3600", 7200},
               {"9000", "8000", 9000}, {"8000", "9000", 9000}, {"43200", nullptr, 43200},
               {"43201", nullptr, 43200}, {"0", "-5", 43200}, {"abc", nullptr, 43200}, {"1", nullptr, 7200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sv ? c.sv : "-") + " " + (c.cl ? c.cl : "-"));
    EXPECT_EQ(RVReplyLimitSeconds(c.sv, c.cl), c.seconds);
  }
}

TEST(ReplyLimit, SecretSettings) {
  // Names are matched regardless of case ("Password", "db_pwd"), and the empty name is not treated
  // as secret.
  for (const char* name : {"RV_CLPASSWD", "_TQSRVREPWD", "Password", "db_pwd", "RV_AUTHRESPONSE", "MY_SECRET"})
    EXPECT_TRUE(RVSettingIsSecret(name)) << name;
  for (const char* name : {"RV_HOME", "RV_CLUSRNAME", "_TQSRVRUSER", "lib_dir", ""})
    EXPECT_FALSE(RVSettingIsSecret(name)) << name;
}

}  // namespace
