// The real `tqfsd serve` against a scripted client over loopback: complete
// secure logins, the record file, failures answered late, reuse proofs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "connection/ext.h"
#include "connection/ext_reliable.h"
#include "crypto/crypto_runtime.h"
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

}  // namespace
