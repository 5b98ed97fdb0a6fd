// Untrusted client input against the real tqfsd: malformed bodies, strings
// past their bodies, oversized names and keys, unknown types, floods, a
// direction left unencrypted, a silent client. Each is refused (8000 32767
// or the connection closed), recorded, logged without any credential, and
// the server goes on serving.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "connection/ext.h"
#include "crypto/scramble.h"
#include "tests/server/fsd_script.h"

namespace {

// Reads 1031 and the three key messages of a well-behaved server.
bool KeyMessages(ScriptClient& c) {
  for (int want : {RVMSG_SECURE, RVMSG_HOST_KEY, RVMSG_OFFER, RVMSG_DH})
    if (c.NextType() != want) return false;
  return true;
}

// Up to the methods of a secure login.
bool ToMethods(ScriptClient& c) { return c.Open() && c.KeyPhase() && c.Ready() && c.Methods(); }

// The number of record lines starting with `prefix`.
int Count(const FsdProcess& p, const std::string& prefix) {
  int n = 0;
  for (const std::string& l : p.Record()) n += l.rfind(prefix, 0) == 0;
  return n;
}

FsdBytes Text(const std::string& s) {
  FsdBytes b;
  FsdPutStr(&b, s);
  return b;
}

TEST(FsdBadInput, RefusedRecordedAndServingGoesOn) {
  FsdProcess server({"--fail-delay-ms", "0"});
  ASSERT_GT(server.port(), 0) << server.Log();
  // The current form of a binary password: key letters, then the bytes
  // scrambled with them in hexadecimal.
  std::string binary_form;
  {
    unsigned char raw[] = {0x00, 0xFF, 0x0A, 'x', 0x09};
    RVScrambleInPlace(raw, sizeof raw, "QR");
    binary_form = "QR";
    for (unsigned char b : raw) {
      binary_form += RV_SCRAMBLE_ALPHABET[b >> 4];
      binary_form += RV_SCRAMBLE_ALPHABET[b & 15];
    }
  }
  struct Case {
    const char* what;
    std::function<bool(ScriptClient&)> drive;  // false when the script could not get there
    int status;                                // the 8000 expected before the close; 0: either none or 32767
    const char* record;                        // the record line it leaves
  } cases[] = {
      {"opening string past its body",
       [](ScriptClient& c) {
         FsdBytes b = {0, 6, 0, 7, 0, 5, 0, 0x40, '1', '2', '7'};
         return c.Send(1000, b);
       },
       0, "refuse"},
      {"listed opening type with an empty body", [](ScriptClient& c) { return c.Send(1000, {}); }, 0, "refuse"},
      {"short 1037",
       [](ScriptClient& c) { return c.Open() && KeyMessages(c) && c.Send(RVMSG_CHALLENGE, {0, 5, 't'}); }, 0,
       "refuse"},
      {"1037 with another host key",
       [](ScriptClient& c) {
         FsdBytes b = Text("tq-rsa 01 03");
         FsdPutShort(&b, 128);
         b.resize(b.size() + 128, 7);
         return c.Open() && KeyMessages(c) && c.Send(RVMSG_CHALLENGE, b);
       },
       0, "refuse"},
      {"unknown type in the key phase", [](ScriptClient& c) { return c.Open() && KeyMessages(c) && c.Send(4242, {}); },
       0, "refuse"},
      {"oversized DH key text",
       [](ScriptClient& c) { return c.Open() && KeyMessages(c) && c.Send(RVMSG_DH, Text("tq-dh " + std::string(4089, 'F'))); },
       0, "refuse"},
      {"DH key text over the limit",
       [](ScriptClient& c) { return c.Open() && KeyMessages(c) && c.Send(RVMSG_DH, Text(std::string(20000, '1'))); }, 0,
       "refuse"},
      {"choice not offered",
       [](ScriptClient& c) { return c.Open() && KeyMessages(c) && c.Send(RVMSG_CHOICE, {0, 5, 0, 64, 0, 2}); }, 0,
       "refuse"},
      {"cipher before the DH key",
       [](ScriptClient& c) {
         return c.Open() && KeyMessages(c) && c.Send(RVMSG_CHOICE, {0, 4, 1, 0, 0, 2}) &&
                c.Send(RVMSG_CIPHER, {0, 4, 0, 2, 0, 32, 0, 0});
       },
       0, "refuse"},
      {"flood of 1039 before the key phase",
       [](ScriptClient& c) {
         if (!c.Open()) return false;
         for (int i = 0; i < 5000; ++i)
           if (!c.Send(RVMSG_READY, {})) break;  // the server may close while we send
         return true;
       },
       0, "refuse"},
      {"65,535-byte user name",
       [](ScriptClient& c) {
         if (!ToMethods(c)) return false;
         FsdBytes b = {0xFF, 0xFF};
         b.resize(b.size() + 65535, 'u');
         FsdBytes pw = Text("AB");
         b.insert(b.end(), pw.begin(), pw.end());
         return c.Send(RVMSG_AUTH_PASSWORD, b);
       },
       0, "refuse"},
      {"binary password",
       [&](ScriptClient& c) {
         if (!ToMethods(c)) return false;
         FsdBytes b = Text("alice");
         FsdBytes pw = Text(binary_form);
         b.insert(b.end(), pw.begin(), pw.end());
         return c.Send(RVMSG_AUTH_PASSWORD, b);
       },
       32765, "auth\t0x02\talice\tfail"},
      {"password string past the body",
       [](ScriptClient& c) { return ToMethods(c) && c.Send(RVMSG_AUTH_PASSWORD, {0, 1, 'a', 0, 9, 'A', 'B'}); }, 0,
       "refuse"},
      {"method not offered", [](ScriptClient& c) { return ToMethods(c) && c.Send(RVMSG_AUTH_USER_NAME, Text("alice")); },
       0, "refuse"},
      {"unknown type for the methods", [](ScriptClient& c) { return ToMethods(c) && c.Send(30000, {1, 2, 3}); }, 0,
       "refuse"},
  };
  for (const Case& k : cases) {
    int before = Count(server, k.record);
    {
      ScriptClient c;
      ASSERT_TRUE(c.Connect(server.port())) << k.what;
      ASSERT_TRUE(k.drive(c)) << k.what << ": " << c.failure;
      FsdBytes body;
      int type = c.NextType(&body);
      // What a well-behaved server sends before it reads may still come first.
      while (type == RVMSG_SECURE || type == RVMSG_HOST_KEY || type == RVMSG_OFFER || type == RVMSG_DH)
        type = c.NextType(&body);
      if (k.status) {
        ASSERT_EQ(type, RVMSG_STATUS) << k.what;
        EXPECT_EQ(body, FsdBody8000(k.status)) << k.what;
        type = c.NextType();
      } else if (type == RVMSG_STATUS) {
        EXPECT_EQ(body, FsdBody8000(32767)) << k.what;
        type = c.NextType();
      }
      EXPECT_EQ(type, -1) << k.what << ": the connection ends";
    }
    for (int i = 0; i < 3000 && Count(server, k.record) == before; ++i) usleep(10000);
    EXPECT_EQ(Count(server, k.record), before + 1) << k.what;
  }
  // Still serving.
  ScriptClient good;
  ASSERT_TRUE(good.Connect(server.port()));
  EXPECT_TRUE(good.Login("alice", "wonderland")) << good.failure;
  std::string log = server.Log();
  EXPECT_EQ(log.find("wonderland"), std::string::npos);
  EXPECT_EQ(log.find(binary_form), std::string::npos);
  EXPECT_EQ(server.Stop(), 0);
}

// A client left unencrypted in its direction is refused under strict
// security and taken, with a warning, under legacy.
TEST(FsdBadInput, UnencryptedClientDirection) {
  for (const char* security : {"strict", "legacy"}) {
    FsdProcess server({"--security", security});
    ASSERT_GT(server.port(), 0) << server.Log();
    ScriptClient c;
    ASSERT_TRUE(c.Connect(server.port()));
    ASSERT_TRUE(c.Open() && c.KeyPhase()) << c.failure;
    ASSERT_TRUE(c.Send(RVMSG_READY, {}));
    ASSERT_EQ(c.NextType(), RVMSG_NEW_KEYS);  // not installed: what follows is unreadable here
    ASSERT_TRUE(c.Send(RVMSG_NEW_KEYS, {0, 1, 0, 1, 0, 0, 0, 0}));
    if (std::string(security) == "strict") {
      EXPECT_TRUE(server.WaitRecord("refuse\tthe client left its direction unencrypted"));
    } else {
      for (int i = 0; i < 3000 && server.Log().find("unencrypted (legacy") == std::string::npos; ++i) usleep(10000);
      EXPECT_NE(server.Log().find("warning: the client leaves its direction unencrypted"), std::string::npos);
      EXPECT_EQ(Count(server, "refuse"), 0);
    }
  }
}

// A client that says nothing is dropped once the login's time is up (the
// wait clock shortened for the server).
TEST(FsdBadInput, SilentClientDropped) {
  ::setenv("TQ_TEST_SECOND_MS", "10", 1);  // 120 "seconds" of 10 ms
  FsdProcess server;
  ::unsetenv("TQ_TEST_SECOND_MS");
  ASSERT_GT(server.port(), 0) << server.Log();
  ScriptClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  EXPECT_EQ(c.NextType(), -1);
  EXPECT_TRUE(server.WaitRecord("refuse\t"));  // silent, or out of time: whichever check sees it first
  EXPECT_TRUE(server.WaitRecord("close"));
}

}  // namespace
