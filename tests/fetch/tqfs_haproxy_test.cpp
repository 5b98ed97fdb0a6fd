// Two tqfsd instances serving one repository behind HAProxy on loopback
// (mode tcp, roundrobin): fetches through the balancer are spread over
// both, each instance's log showing its own; and a reuse proof made from a
// login held open on one instance, presented to the other (which never saw
// that login), is refused there, the client then logging in with its
// password on the same connection.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "connection/connect.h"
#include "connection/ext.h"
#include "connection/ext_runtime.h"
#include "connection/known_hosts.h"
#include "connection/remote_access.h"
#include "connection/session.h"
#include "crypto/scramble.h"
#include "fetch/fetch_settings.h"
#include "fetch/tqfs_fetch.h"
#include "platform/socket.h"
#include "platform/system.h"
#include "runtime/env.h"
#include "runtime/util.h"
#include "tests/fetch/fetch_test_util.h"
#include "tests/fetch/fsd_process.h"
#include "tests/support/child.h"

namespace {

int Credentials(void*, std::string* user, std::string* password) {
  const FsdFiles& f = FsdSharedFiles();
  std::vector<char> cur(2 * f.password.size() + 3);
  RVScramble(f.password.c_str(), cur.data());
  *user = f.user;
  *password = cur.data();
  return 0;
}

// haproxy in the foreground with a configuration of its own.
class Balancer {
 public:
  Balancer(const std::string& dir, const std::vector<int>& backends) {
    int port = 0;
    PlatSocket s = RVExtListen(0, 1, &port);
    PlatSockClose(s);
    std::ofstream cfg(dir + "/haproxy.cfg");
    cfg << "global\n  maxconn 200\n"
        << "defaults\n  mode tcp\n  timeout connect 5s\n  timeout client 120s\n  timeout server 120s\n"
        << "frontend tqfs\n  bind 127.0.0.1:" << port << "\n  default_backend instances\n"
        << "backend instances\n  balance roundrobin\n";
    for (size_t i = 0; i < backends.size(); ++i)
      cfg << "  server fsd" << i << " 127.0.0.1:" << backends[i] << "\n";
    cfg.close();
    pid_ = fork();
    if (pid_ == 0) {
      std::string log = dir + "/haproxy.log";
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      execlp("haproxy", "haproxy", "-db", "-f", (dir + "/haproxy.cfg").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 500; ++i) {
      PlatSocket c = RVConnectTcp("127.0.0.1", port);
      if (c != PLAT_INVALID_SOCKET) {
        PlatSockClose(c);
        port_ = port;
        break;
      }
      PlatSleepMs(10);
    }
  }
  ~Balancer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class TqfsBalanced : public testing::Test {
 protected:
  void SetUp() override {
    if (TqRunCommand("command -v haproxy >/dev/null") != 0) GTEST_SKIP() << "haproxy is not installed";
    ASSERT_EQ(RVExtInit(), 0);
    RVSessionResetForTest();
    for (const char* n : {"RVPort", "RV_CLUSRNAME", "RV_CLPASSWD"}) RVSetProfileValue(n, "");
    RVSetLoginHooks(&hooks_);
    std::string kh = RVKnownHostsPath();
    RVMakeDirs(kh.c_str());
    std::remove(kh.c_str());
    g_upd_fetch.protocol = UPD_PROTO_TQFS;
    root_ = fs_.sys().path("root");
    std::filesystem::create_directories(root_);
    std::ofstream(root_ + "/pkg.msi") << std::string(100000, 'p');
  }
  void TearDown() override {
    RVRemReleaseAll();
    RVSessionResetForTest();
    RVSetLoginHooks(nullptr);
    RVExtFreeAll();
  }
  FetchSystem fs_;
  RVLoginHooks hooks_{Credentials, nullptr, nullptr, nullptr, 0, nullptr};
  std::string root_;
};

TEST_F(TqfsBalanced, FetchesSpreadOverBothInstances) {
  // Both instances have the same host key: one pin for the balancer's port.
  FsdProcess a(root_), b(root_);
  ASSERT_GT(a.port(), 0);
  ASSERT_GT(b.port(), 0);
  Balancer lb(fs_.sys().root(), {a.port(), b.port()});
  ASSERT_GT(lb.port(), 0);
  g_upd_fetch.server = "127.0.0.1:" + std::to_string(lb.port());
  for (int i = 0; i < 6; ++i) {
    std::string local = "copy-" + std::to_string(i);
    ASSERT_EQ(UpdTqfsFetch("pkg.msi", local.c_str()), 0) << i << "\n" << a.Log() << b.Log();
    EXPECT_EQ(fs_.ReadWork(local), std::string(100000, 'p'));
  }
  // Round robin: both instances served fetches (the balancer's readiness
  // probe took one turn), every fetch a login and a full file read.
  std::string la = a.Log(), lb_log = b.Log();
  int na = Count(la, "file pkg.msi: read complete"), nb = Count(lb_log, "file pkg.msi: read complete");
  EXPECT_EQ(na + nb, 6) << la << lb_log;
  EXPECT_GE(na, 2) << la;
  EXPECT_GE(nb, 2) << lb_log;
  EXPECT_EQ(Count(la, "logged in with method 0x02"), na) << la;
  EXPECT_EQ(Count(lb_log, "logged in with method 0x02"), nb) << lb_log;
}

TEST_F(TqfsBalanced, ReuseProofOnTheOtherInstanceFallsBackToThePassword) {
  FsdProcess a(root_, {"--methods", "0x02,0x20"}), b(root_, {"--methods", "0x02,0x20"});
  ASSERT_GT(a.port(), 0);
  ASSERT_GT(b.port(), 0);
  Balancer lb(fs_.sys().root(), {a.port(), b.port()});
  ASSERT_GT(lb.port(), 0);
  // The process has a login identity, so a second login to the same
  // machine and port presents a proof made from the first one's material.
  RVSetLoginIdentity(FsdSharedFiles().user);
  std::string desc = "Machine=127.0.0.1,Port=" + std::to_string(lb.port());
  RVRemAccess* first = REMAccess(desc.c_str());  // held open
  ASSERT_NE(first, nullptr) << a.Log() << b.Log();
  // Later logins present a proof of the first: one the balancer sends to
  // the same instance is accepted; one it sends to the other is refused
  // there, and the client logs in again with its password.
  bool refused = false;
  for (int i = 0; i < 6 && !refused; ++i) {
    RVRemAccess* later = REMAccess(desc.c_str());
    ASSERT_NE(later, nullptr) << a.Log() << b.Log();
    RVRemRelease(later);
    refused = Count(a.Log() + b.Log(), "reuse proof refused") > 0;
  }
  RVRemRelease(first);
  a.Stop();
  b.Stop();
  std::string logs = a.Log() + b.Log();
  EXPECT_TRUE(refused) << logs;
  EXPECT_EQ(Count(logs, "reuse proof refused (no live login of that token)"), 1) << logs;
  // The first login and the one after the refusal used the password; the
  // accepted proofs were the ones the first login's instance saw.
  EXPECT_EQ(Count(logs, "logged in with method 0x02"), 2) << logs;
  EXPECT_TRUE(Count(a.Log(), "logged in with method 0x20") == 0 || Count(b.Log(), "logged in with method 0x20") == 0)
      << logs;
}

}  // namespace
