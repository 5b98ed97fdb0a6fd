// The tqfs fetch against the real `tqfsd serve` over loopback: files of
// the sizes around a block (at the default large blocks and at one body per
// round trip) and 64 MiB, each against its digest; a missing file at server
// versions 4.4.4 and 4.4.3; each test misbehaviour of the file service; a
// refused login; 20 concurrent fetches; a proxy damaging frames both ways;
// a full file system. Every failure leaves no local file, also where an
// older one was there before.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "connection/ext.h"
#include "connection/ext_runtime.h"
#include "connection/known_hosts.h"
#include "connection/remote_access.h"
#include "connection/session.h"
#include "crypto/crypto_runtime.h"
#include "crypto/scramble.h"
#include "fetch/fetch_settings.h"
#include "fetch/stall_limit.h"
#include "fetch/tqfs_fetch.h"
#include "platform/system.h"
#include "runtime/env.h"
#include "runtime/message.h"
#include "runtime/util.h"
#include "tests/fetch/fetch_test_util.h"
#include "tests/fetch/fsd_process.h"
#include "tests/support/child.h"

namespace {

using Texts = std::vector<std::string>;

std::string g_password_plain;  // the password the credentials hook hands out

int Credentials(void*, std::string* user, std::string* password) {
  std::vector<char> cur(2 * g_password_plain.size() + 3);
  RVScramble(g_password_plain.c_str(), cur.data());
  *user = FsdSharedFiles().user;
  *password = cur.data();
  return 0;
}

RVLoginHooks g_hooks{Credentials, nullptr, nullptr, nullptr, 0, nullptr};

// Writes `size` bytes of a pattern that differs at every block boundary.
void WritePattern(const std::string& path, size_t size) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  std::vector<char> chunk(1 << 16);
  uint32_t x = static_cast<uint32_t>(size) * 2654435761u + 1;
  for (size_t done = 0; done < size;) {
    size_t n = std::min(chunk.size(), size - done);
    for (size_t i = 0; i < n; ++i) {
      x = x * 1103515245u + 12345u;
      chunk[i] = static_cast<char>(x >> 16);
    }
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    done += n;
  }
}

// Starts the fetch side of a process: the runtime, the hooks, tqfs.
void StartFetchSide() {
  RVCryptoInitLib();
  RVExtInit();
  RVSetLoginHooks(&g_hooks);
  g_upd_fetch.protocol = UPD_PROTO_TQFS;
}

}  // namespace

// tqfs_fetch SERVER REMOTE LOCAL [RESULT]: one fetch in a process of its
// own; with RESULT, writes the last failure text and then the names left in
// LOCAL's directory to it.
TQ_CHILD_ROLE(tqfs_fetch) {
  if (args.size() < 3) return 2;
  g_password_plain = FsdSharedFiles().password;
  StartFetchSide();
  g_upd_fetch.server = args[0];
  UpdMessageBeginRequest();
  int rc = UpdTqfsFetch(args[1].c_str(), args[2].c_str());
  if (args.size() >= 4) {
    std::ofstream out(args[3]);
    out << UpdMessageLastError() << "\n";
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(args[2]).parent_path()))
      out << e.path().filename().string() << "\n";
  }
  RVExtShutdown();
  return rc == 0 ? 0 : 1;
}

namespace {

class TqfsFsd : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RVExtInit(), 0);
    RVSessionResetForTest();
    for (const char* n : {"RVPort", "RV_CLUSRNAME", "RV_CLPASSWD", "RV_REMCONNAUTOCLOSE"}) RVSetProfileValue(n, "");
    g_password_plain = FsdSharedFiles().password;
    StartFetchSide();
    std::string kh = RVKnownHostsPath();
    RVMakeDirs(kh.c_str());
    std::remove(kh.c_str());
    root_ = fs_.sys().path("root");
    std::filesystem::create_directories(root_);
    fs_.Texts();
  }
  void TearDown() override {
    UpdFetchSetStallLimitForTest(0);
    unsetenv("TQ_TEST_SECOND_MS");
    RVSetLoginHooks(nullptr);
    RVExtFreeAll();
  }
  std::string Root(const std::string& name) const { return root_ + "/" + name; }
  // Fetches `name` from `fsd` into the work file `local`.
  int Fetch(const FsdProcess& fsd, const std::string& name, const std::string& local = "got") {
    g_upd_fetch.server = "127.0.0.1:" + std::to_string(fsd.port());
    int rc = UpdTqfsFetch(name.c_str(), local.c_str());
    EXPECT_EQ(RVRemCount(), 0);
    EXPECT_EQ(RVExtCount(), 0);
    return rc;
  }
  // The messages since the last call, without the trust-on-first-use line.
  Texts Shown() {
    Texts out;
    for (const std::string& t : fs_.Texts())
      if (t.rfind("Trusting new host key", 0) != 0) out.push_back(t);
    return out;
  }

  FetchSystem fs_;
  std::string root_;
};

TEST_F(TqfsFsd, FilesAroundTheBlockSizeArriveWhole) {
  struct Row {
    const char* block_size;  // "" the server's default (65,534)
    const char* name;
    size_t size;
  };
  const Row rows[] = {
      {"", "empty", 0},
      {"", "one", 1},
      {"", "block", 65534},
      {"", "block-and-a-byte", 65535},
      {"", "pkg/sub/two-blocks", 2 * 65534},
      {"", "big", 64u << 20},
      {"1022", "small-one", 1},
      {"1022", "small-block", 1022},
      {"1022", "small-block-and-a-byte", 1023},
      {"1022", "small-many", 300000},
  };
  std::string current;
  std::unique_ptr<FsdProcess> fsd;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    WritePattern(Root(r.name), r.size);
    if (!fsd || current != r.block_size) {
      fsd.reset();
      std::vector<std::string> extra;
      if (*r.block_size) extra = {"--block-size", r.block_size};
      fsd = std::make_unique<FsdProcess>(root_, extra);
      ASSERT_GT(fsd->port(), 0) << fsd->Log();
      current = r.block_size;
    }
    fs_.WriteWork("got", "an older, longer file than some of the fetched ones");
    ASSERT_EQ(Fetch(*fsd, r.name), 0) << fsd->Log();
    EXPECT_EQ(std::filesystem::file_size(fs_.Work("got")), r.size);
    EXPECT_EQ(FsdSha256(fs_.Work("got")), FsdSha256(Root(r.name)));
    EXPECT_EQ(Shown(), Texts{"Connected to: " + g_upd_fetch.server});
    // The ping that opens each of the client's reply waits is no log line.
    EXPECT_EQ(fsd->Log().find("ignored"), std::string::npos) << fsd->Log();
  }
  std::filesystem::remove(Root("big"));
}

TEST_F(TqfsFsd, MissingFileGivesTheErrorNumberOfTheServersVersion) {
  struct Row {
    const char* version;
    int errn;
  };
  const Row rows[] = {{"4.4.4", -2}, {"4.4.3", 0}, {"6.7.5", -2}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.version);
    FsdProcess fsd(root_, {"--version", r.version});
    ASSERT_GT(fsd.port(), 0) << fsd.Log();
    fs_.WriteWork("got", "older");
    EXPECT_EQ(Fetch(fsd, "no/such/file.msi"), -1);
    EXPECT_EQ(Shown().back(), "Failed to open remote file: no/such/file.msi errn: " + std::to_string(r.errn));
    EXPECT_FALSE(fs_.InWork("got"));
  }
}

TEST_F(TqfsFsd, EachMisbehaviourEndsTheFetchWithItsMessage) {
  WritePattern(Root("mid"), 300000);
  struct Row {
    const char* misbehave;
    int stall_ms;          // the fetch's stall limit; 0 the default
    const char* second_ms; // the client's test clock; "" none
    int result;
    std::vector<std::string> messages;  // the last message is one of them
  };
  const std::string read_error = "Error Reading Remote File: mid";
  const std::string conn_error = "ConnError While Reading Remote File: mid";
  const Row rows[] = {
      {"open-silent", 0, "20", -1, {"Failed to open remote file: mid errn: 6"}},
      {"block-overrun", 0, "", -1, {read_error}},
      {"empty-blocks", 1500, "", -1, {read_error}},
      {"error-midfile", 0, "", -1, {read_error}},
      {"drop-midfile", 0, "", -1, {read_error, conn_error}},
      {"ping-stall", 1500, "", -1, {read_error}},
      {"corrupt-frame", 0, "", 0, {"Connected to: "}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.misbehave);
    // Blocks of 16 KiB: several to the file, and a first block's length
    // 100 bytes too long still fits its short.
    FsdProcess fsd(root_, {"--misbehave", r.misbehave, "--block-size", "16384"});
    ASSERT_GT(fsd.port(), 0) << fsd.Log();
    UpdFetchSetStallLimitForTest(r.stall_ms);
    if (*r.second_ms) setenv("TQ_TEST_SECOND_MS", r.second_ms, 1);
    fs_.WriteWork("got", "older");
    int64_t start = PlatMonotonicMs();
    EXPECT_EQ(Fetch(fsd, "mid"), r.result);
    unsetenv("TQ_TEST_SECOND_MS");
    UpdFetchSetStallLimitForTest(0);
    Texts texts = Shown();
    ASSERT_FALSE(texts.empty());
    bool known = false;
    for (const std::string& m : r.messages) known = known || texts.back().rfind(m, 0) == 0;
    EXPECT_TRUE(known) << texts.back();
    if (r.result == 0) {
      EXPECT_EQ(FsdSha256(fs_.Work("got")), FsdSha256(Root("mid")));
    } else {
      EXPECT_FALSE(fs_.InWork("got"));
    }
    // Bounded by the stall limit or the silence, not by the default 120 s.
    EXPECT_LT(PlatMonotonicMs() - start, 60000);
  }
}

TEST_F(TqfsFsd, RefusedLoginLeavesNoFile) {
  FsdProcess fsd(root_);
  ASSERT_GT(fsd.port(), 0);
  WritePattern(Root("a"), 10);
  g_password_plain = "not-the-password";
  fs_.WriteWork("got", "older");
  EXPECT_EQ(Fetch(fsd, "a"), -1);
  EXPECT_EQ(Shown().back(), "Failed to OpenRemote Connection to: 127.0.0.1:" + std::to_string(fsd.port()));
  EXPECT_FALSE(fs_.InWork("got"));
  EXPECT_EQ(fsd.Log().find("not-the-password"), std::string::npos);
  EXPECT_EQ(fsd.Log().find(FsdSharedFiles().password), std::string::npos);
}

TEST_F(TqfsFsd, TwentyConcurrentFetchesGetIdenticalFiles) {
  WritePattern(Root("shared.msi"), 1 << 20);
  FsdProcess fsd(root_);
  ASSERT_GT(fsd.port(), 0);
  // One fetch pins the host key for all of them.
  ASSERT_EQ(Fetch(fsd, "shared.msi"), 0);
  std::string server = "127.0.0.1:" + std::to_string(fsd.port());
  std::vector<pid_t> kids;
  for (int i = 0; i < 20; ++i)
    kids.push_back(TqSpawnChild("tqfs_fetch", {server, "shared.msi", fs_.Work("copy-" + std::to_string(i))}));
  std::string want = FsdSha256(Root("shared.msi"));
  for (size_t i = 0; i < kids.size(); ++i) {
    EXPECT_EQ(TqWaitChild(kids[i]), 0) << i;
    EXPECT_EQ(FsdSha256(fs_.Work("copy-" + std::to_string(i))), want) << i;
  }
}

TEST_F(TqfsFsd, DamagedFramesBothWaysAreRepairedByResynchronisation) {
  WritePattern(Root("damaged.msi"), 1 << 20);
  FsdProcess fsd(root_);
  ASSERT_GT(fsd.port(), 0);
  std::string dir = FsdTempDir("tq-fetch-proxy");
  ASSERT_FALSE(dir.empty());
  // The proxy is the connection tests' child role: one byte flipped in a
  // data frame from the server and in a request frame from the client.
  std::string program = std::string(TQ_BINARY_DIR) + "/tests/test_connection";
  std::vector<std::string> args = {program, "--tq-child", "wire_proxy", dir, std::to_string(fsd.port()),
                                   "--faults", "s2c", "flip", "400", "12", "1", "c2s", "flip", "30", "12", "1"};
  pid_t proxy = fork();
  if (proxy == 0) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int port = 0;
  for (int i = 0; i < 1000 && port == 0; ++i) {
    port = std::atoi(FsdReadFile(dir + "/proxy.port").c_str());
    if (port == 0) PlatSleepMs(10);
  }
  ASSERT_GT(port, 0);
  g_upd_fetch.server = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(UpdTqfsFetch("damaged.msi", "got"), 0);
  EXPECT_EQ(FsdSha256(fs_.Work("got")), FsdSha256(Root("damaged.msi")));
  int st = 0;
  waitpid(proxy, &st, 0);
  std::string applied = FsdReadFile(dir + "/faults.txt");
  EXPECT_NE(applied.find("s2c 400 flip"), std::string::npos) << applied;
  EXPECT_NE(applied.find("c2s 30 flip"), std::string::npos) << applied;
  TqRunCommand("rm -rf " + dir);
}

TEST_F(TqfsFsd, FullFileSystemFailsTheWriteAndLeavesNothing) {
  if (TqRunCommand("unshare -m true") != 0) GTEST_SKIP() << "no mount namespace here";
  WritePattern(Root("large.msi"), 2 << 20);
  std::string self;
  {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    ASSERT_GT(n, 0);
    self.assign(buf, static_cast<size_t>(n));
  }
  // A file system of 256 KiB: blocks of whole pages fill it exactly and the
  // next write fails; blocks of 65,534 bytes end in a write cut short.
  struct Row {
    const char* block_size;
    const char* message;
  };
  const Row rows[] = {{"4096", "WriteFile() Error: "}, {"65534", "WriteFile() Only Write "}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.block_size);
    FsdProcess fsd(root_, {"--block-size", r.block_size});
    ASSERT_GT(fsd.port(), 0);
    // Pin the host key first: the child's known-hosts file is the same.
    ASSERT_EQ(Fetch(fsd, "large.msi"), 0);
    std::string small = fs_.Work(std::string("small-") + r.block_size);
    std::filesystem::create_directories(small);
    std::string result = fs_.Work("result.txt");
    std::string server = "127.0.0.1:" + std::to_string(fsd.port());
    std::string cmd = "unshare -m sh -c 'mount -t tmpfs -o size=256k tmpfs " + small + " && exec " + self +
                      " --tq-child tqfs_fetch " + server + " large.msi " + small + "/large.msi " + result + "'";
    std::string out;
    EXPECT_EQ(TqRunCommand(cmd, &out), 1) << out;
    std::string text = FsdReadFile(result);
    EXPECT_EQ(text.rfind(r.message, 0), 0u) << text;
    EXPECT_NE(text.find(" File: " + small + "/large.msi\n"), std::string::npos) << text;
    // Only the message line: nothing was left in the full directory.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
  }
}

}  // namespace
