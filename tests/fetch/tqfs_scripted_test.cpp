// The tqfs fetch against the scripted server over loopback: a secure login,
// then open and read replies written by hand. The table covers what makes a
// fetch complete (blocks, empty blocks, the end marker, other reply types),
// what makes it fail (a failure reply, a block shorter than its length, a
// drop, endless empty blocks, a refused open at server versions 444 and
// 443, a refused login), the request bodies, the Server value's forms, and
// what every ending leaves: the local file only after success, no remote
// access and no connection.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "connection/ext.h"
#include "connection/ext_runtime.h"
#include "connection/known_hosts.h"
#include "connection/remote_access.h"
#include "connection/session.h"
#include "crypto/scramble.h"
#include "fetch/fetch_file.h"
#include "fetch/fetch_settings.h"
#include "fetch/stall_limit.h"
#include "fetch/tqfs_fetch.h"
#include "runtime/env.h"
#include "runtime/util.h"
#include "tests/connection/login_server.h"
#include "tests/fetch/fetch_test_util.h"

namespace {

using Texts = std::vector<std::string>;

// Hands out the fixed user "fetcher" and the password "fetch-pw" passed through RVScramble; the
// Usr/Pwd row of ServerValueFormsAndMaskedPasswords names the same pair.
int Credentials(void*, std::string* user, std::string* password) {
  std::vector<char> cur(64);
  RVScramble("fetch-pw", cur.data());
  *user = "fetcher";
  *password = cur.data();
  return 0;
}

// One reply of the scripted file service.
struct Reply {
  int type;
  Bytes body;
};

// What the scripted file service answers.
struct FileScript {
  Reply open;                // the answer to the open
  std::vector<Reply> reads;  // one per read next, in order; then
  bool drop_after = false;   // close the socket without the close message
  bool empty_forever = false; // answer every further read with an empty block
};

// A block is its length as a Short followed by the bytes: Block("ab") is Short(2) then 'a','b',
// and Block("") is Short(0), the empty block the tests expect the client to skip.
Bytes Block(const std::string& s) {
  Bytes b = Short(static_cast<int>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
  return b;
}
// The 0xFFFF length the scripts use as the end marker; the "bytes after" row shows that anything
// following it in the same reply is not written.
const Bytes kEnd = {0xFF, 0xFF};

// Serves one connection by `script`: every request recorded.
void ServeFile(const FileScript& script, RVExt* e, std::vector<ScriptMsg>* received) {
  // Index into script.reads: each read request (type 8) takes the next reply, and once they are
  // used up drop_after or empty_forever decides what happens.
  size_t next = 0;
  for (;;) {
    RVMsg* m = RVExtGetMsg(e);
    if (!m) return;
    // Worked out before the reply because a NOOP with the peer-closed flag means the client has
    // gone; the loop still frees the message and then returns.
    bool closed = m->type == RVMSG_NOOP && (e->flags & RVEXT_PEER_CLOSED);
    // NOOPs and pings are not recorded, so received holds only real requests and the tests can
    // count them exactly.
    if (m->type != RVMSG_NOOP && m->type != RVMSG_PING) received->push_back({m->type, m->body});
    const Reply* r = nullptr;
    // Type 0 with a Short(0) body: an empty block, sent again for every read when empty_forever is
    // set.
    Reply empty{0, Short(0)};
    if (m->type == 1) r = &script.open;
    if (m->type == 8) {
      if (next < script.reads.size()) r = &script.reads[next++];
      else if (script.drop_after) {
        RVMsgFree(m);
        // Clearing RVEXT_SEND_CLOSE before the break closes the socket without the close message,
        // which is the drop the client must notice in the middle of a file.
        e->flags &= ~RVEXT_SEND_CLOSE;
        RVExtBreak(e, 0);
        return;
      } else if (script.empty_forever) r = &empty;
    }
    // Requests with no reply chosen, such as the close (type 2), get no answer; each reply carries
    // the request's id so the client can match it.
    if (r && RVExtMsgBegin(e, r->type, m->id) == 0) {
      RVExtPutBytes(e, r->body.data(), r->body.size());
      RVExtRestoreContext(e);
      RVExtFlush(e);
    }
    RVMsgFree(m);
    if (closed) return;
  }
}

class TqfsScripted : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RVExtInit(), 0);
    RVSessionResetForTest();
    // Blanks the port, user, password and auto-close settings so no value from an earlier test
    // reaches this one.
    for (const char* n : {"RVPort", "RV_CLUSRNAME", "RV_CLPASSWD", "RV_REMCONNAUTOCLOSE"}) RVSetProfileValue(n, "");
    hooks_ = RVLoginHooks{Credentials, nullptr, nullptr, nullptr, 0, nullptr};
    RVSetLoginHooks(&hooks_);
    // Removing the known-hosts file makes each test's first login a new trust-on-first-use, which
    // Shown filters out.
    std::string kh = RVKnownHostsPath();
    RVMakeDirs(kh.c_str());
    std::remove(kh.c_str());
    g_upd_fetch.protocol = UPD_PROTO_TQFS;
    // Drains the messages left over from setup, so the test's first Shown() sees only its own
    // fetch.
    Shown();
  }
  void TearDown() override {
    // Undoes any stall limit a test set, so later tests run with the default.
    UpdFetchSetStallLimitForTest(0);
    RVSetLoginHooks(nullptr);
    RVExtFreeAll();
  }
  // Runs one fetch of "pkg/a.msi" into "a.msi" against a server of
  // `version` (major, minor, patch digits) serving `file`.
  int Fetch(const FileScript& file, int version = 675, LoginScript script = {}, const std::string& server_value = "",
            int64_t cap = -1) {
    // Splits the three digits: 675 gives 6, 7, 5 and 443 gives 4, 4, 3.
    script.major = version / 100;
    script.minor = version / 10 % 10;
    script.patch = version % 10;
    // The lambda captures the script by value, so it stays valid inside the server for as long as
    // the server runs.
    script.serve = [file](RVExt* e, std::vector<ScriptMsg>* got) { ServeFile(file, e, got); };
    LoginServer server(script);
    g_upd_fetch.server = server_value.empty() ? "127.0.0.1:" + std::to_string(server.port()) : server_value;
    size_t at = g_upd_fetch.server.find('@');
    // An '@' in a given Server value stands for the port, which is only known once the server has
    // started.
    if (at != std::string::npos) g_upd_fetch.server.replace(at, 1, std::to_string(server.port()));
    // A negative cap fetches through UpdTqfsFetch directly; any other cap goes through
    // UpdFetchFileCapped so the size limit applies.
    int rc = cap < 0 ? UpdTqfsFetch("pkg/a.msi", "a.msi") : UpdFetchFileCapped("pkg/a.msi", "a.msi", cap);
    EXPECT_EQ(RVRemCount(), 0);
    // The server is joined before its received list is copied, so every request is already in the
    // list.
    server.Join();
    received_ = server.received;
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
  // The requests of file type the client sent.
  std::vector<ScriptMsg> FileRequests() const {
    std::vector<ScriptMsg> out;
    for (const ScriptMsg& m : received_)
      if (m.type == 1 || m.type == 2 || m.type == 8) out.push_back(m);
    return out;
  }

  FetchSystem fs_;
  RVLoginHooks hooks_{};
  std::vector<ScriptMsg> received_;
};

// The exact open request body the client must send for "pkg/a.msi", compared byte for byte.
const Bytes kOpenBody = Cat({{0x00, 0x00, 0x00, 0x00, 0x00, 0x0C}, Bytes{'s', 'y', 's', '.', 't', '_', 'b', 'i', 'n', 'a', 'r', 'y'},
                             {0x40, 0x08, 0x00, 0x00, 0x00, 0x09}, Bytes{'p', 'k', 'g', '/', 'a', '.', 'm', 's', 'i'},
                             {0x00, 0x00}});

TEST_F(TqfsScripted, CompleteFetchesSendTheRequestsOfTheLayout) {
  FileScript file;
  // The open reply's body Short(9) is the handle; the close request must send back the same
  // Short(9).
  file.open = {0, Short(9)};
  file.reads = {{0, Block("hello ")}, {0, Block("world")}, {0, kEnd}};
  ASSERT_EQ(Fetch(file), 0);
  EXPECT_EQ(fs_.ReadWork("a.msi"), "hello world");
  std::string server = g_upd_fetch.server;
  EXPECT_EQ(Shown(), Texts{"Connected to: " + server});
  std::vector<ScriptMsg> reqs = FileRequests();
  // One open, three reads (two blocks and the end marker) and one close.
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[0].type, 1);
  EXPECT_EQ(reqs[0].body, kOpenBody);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(reqs[static_cast<size_t>(i)].type, 8);
    // Every read request has the same body: reading does not depend on how much has arrived so
    // far.
    EXPECT_EQ(reqs[static_cast<size_t>(i)].body, Bytes({0x00, 0x09, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0x00, 0x00, 0x20}));
  }
  EXPECT_EQ(reqs[4].type, 2);
  EXPECT_EQ(reqs[4].body, Short(9));
  // The login's 6000 came before the open.
  EXPECT_NE(FindMsg(received_, 6000), nullptr);
}

TEST_F(TqfsScripted, RepliesDecideHowTheCopyEnds) {
  struct Row {
    const char* what;
    std::vector<Reply> reads;
    bool drop_after;
    int result;
    std::string data;      // the local file after success
    std::string message;   // the last message ("" for success)
  };
  const std::string fail = "Error Reading Remote File: pkg/a.msi";
  const Row rows[] = {
      {"empty file", {{0, kEnd}}, false, 0, "", ""},
      {"empty blocks are skipped", {{0, Block("")}, {0, Block("ab")}, {0, Block("")}, {0, kEnd}}, false, 0, "ab", ""},
      {"status type carries blocks too", {{8000, Block("xy")}, {0, kEnd}}, false, 0, "xy", ""},
      {"another type ends the file", {{0, Block("abc")}, {5, Block("zz")}}, false, 0, "abc", ""},
      {"a 0xFFFF length ends it with bytes after", {{0, Block("abc")}, {0, Cat({kEnd, Block("zz")})}}, false, 0, "abc", ""},
      {"a largest block", {{0, Block(std::string(65534, 'q'))}, {0, kEnd}}, false, 0, std::string(65534, 'q'), ""},
      {"failure reply mid-file", {{0, Block("abc")}, {32767, Short(5)}}, false, -1, "", fail},
      {"failure reply first", {{32767, Short(38)}}, false, -1, "", fail},
      {"length beyond the bytes", {{0, Cat({Short(10), Bytes{'a', 'b', 'c'}})}}, false, -1, "", fail},
      {"0xFFFE beyond the bytes", {{0, Cat({Short(0xFFFE), Bytes(100, 'a')})}}, false, -1, "", fail},
      {"drop mid-file", {{0, Block("abc")}}, true, -1, "", fail},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fs_.WriteWork("a.msi", "an older file");
    FileScript file;
    file.open = {0, Short(1)};
    file.reads = r.reads;
    file.drop_after = r.drop_after;
    // Each row starts from an older local file, so a failure has to remove it and not leave it in
    // place.
    EXPECT_EQ(Fetch(file), r.result);
    Texts texts = Shown();
    if (r.result == 0) {
      EXPECT_EQ(fs_.ReadWork("a.msi"), r.data);
      EXPECT_EQ(texts.size(), 1u);
    } else {
      EXPECT_FALSE(fs_.InWork("a.msi"));
      ASSERT_FALSE(texts.empty());
      // A drop can show up either as a read error or as a connection error, so both texts are
      // accepted.
      EXPECT_TRUE(texts.back() == r.message || texts.back() == "ConnError While Reading Remote File: pkg/a.msi")
          << texts.back();
    }
  }
}

// MaxDownloadSize holds over tqfs as over the other transports.
TEST_F(TqfsScripted, SizeCapEndsAFileThatBringsMore) {
  struct Row {
    int64_t cap;
    int result;
  };
  // The file is "hello world", 11 bytes: cap 0 and cap 11 succeed; 10 fails at the second block
  // (6+5 bytes); 6 fits "hello " but fails at "world"; 5 fails already at the first block.
  const Row rows[] = {{0, 0}, {11, 0}, {10, -1}, {6, -1}, {5, -1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.cap);
    fs_.WriteWork("a.msi", "older");
    FileScript file;
    file.open = {0, Short(1)};
    file.reads = {{0, Block("hello ")}, {0, Block("world")}, {0, kEnd}};
    EXPECT_EQ(Fetch(file, 675, {}, "", r.cap), r.result);
    if (r.result == 0) {
      EXPECT_EQ(fs_.ReadWork("a.msi"), "hello world");
    } else {
      EXPECT_EQ(Shown().back(), "tqfs Error - Size Cap Reached: more than " + std::to_string(r.cap) + " Bytes File: a.msi");
      EXPECT_FALSE(fs_.InWork("a.msi"));
    }
  }
}

TEST_F(TqfsScripted, EndlessEmptyBlocksEndAtTheStallLimit) {
  // A 300 ms stall limit makes the endless empty blocks end the fetch quickly instead of after the
  // default.
  UpdFetchSetStallLimitForTest(300);
  FileScript file;
  file.open = {0, Short(1)};
  file.reads = {{0, Block("a")}};
  file.empty_forever = true;
  EXPECT_EQ(Fetch(file), -1);
  EXPECT_EQ(Shown().back(), "Error Reading Remote File: pkg/a.msi");
  EXPECT_FALSE(fs_.InWork("a.msi"));
}

TEST_F(TqfsScripted, RefusedOpensGiveTheServersErrorNumber) {
  struct Row {
    const char* what;
    int version;
    Reply open;
    int errn;
  };
  // The same failure reply Short(2) gives errn -2 at 444 and 0 at 443; an end marker given as the
  // open reply counts as no handle, and so does a reply of another type.
  const Row rows[] = {
      {"missing at 444", 444, {32767, Short(2)}, -2},
      {"missing at 443", 443, {32767, Short(2)}, 0},
      {"no handle at 443", 443, {0, kEnd}, 0},
      {"no handle at 444", 444, {0, kEnd}, 0},
      {"access denied at 675", 675, {32767, Short(5)}, -5},
      {"another reply type", 675, {8000, Short(3)}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fs_.WriteWork("a.msi", "an older file");
    FileScript file;
    file.open = r.open;
    EXPECT_EQ(Fetch(file, r.version), -1);
    EXPECT_EQ(Shown().back(), "Failed to open remote file: pkg/a.msi errn: " + std::to_string(r.errn));
    EXPECT_FALSE(fs_.InWork("a.msi"));
    // No handle: no close, no read.
    std::vector<ScriptMsg> reqs = FileRequests();
    // Without a handle the client sends only the open, with no read and no close.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].type, 1);
  }
}

TEST_F(TqfsScripted, ServerValueFormsAndMaskedPasswords) {
  struct Row {
    const char* value;  // "@" stands for the port
    const char* port_setting;
    std::string shown;
  };
  const Row rows[] = {
      {"127.0.0.1:@", "", "127.0.0.1:@"},
      {"127.0.0.1", "@", "127.0.0.1"},
      {"Machine=127.0.0.1,Port=@", "", "Machine=127.0.0.1,Port=@"},
      {"Machine=127.0.0.1,Port=@,Usr=fetcher,Pwd=fetch-pw", "", "Machine=127.0.0.1,Port=@,Usr=fetcher,Pwd=****"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value);
    FileScript file;
    file.open = {0, Short(1)};
    file.reads = {{0, Block("z")}, {0, kEnd}};
    LoginScript script;
    script.serve = [file](RVExt* e, std::vector<ScriptMsg>* got) { ServeFile(file, e, got); };
    LoginServer server(script);
    std::string port = std::to_string(server.port());
    auto fill = [&](std::string s) {
      size_t at = s.find('@');
      if (at != std::string::npos) s.replace(at, 1, port);
      return s;
    };
    // With no port in the value (second row), the RVPort setting supplies it.
    RVSetProfileValue("RVPort", fill(r.port_setting).c_str());
    g_upd_fetch.server = fill(r.value);
    EXPECT_EQ(UpdTqfsFetch("pkg/a.msi", "a.msi"), 0);
    server.Join();
    // The message shows the value as given, except that a Pwd is masked as ****.
    EXPECT_EQ(Shown(), Texts{"Connected to: " + fill(r.shown)});
    EXPECT_EQ(fs_.ReadWork("a.msi"), "z");
  }
  // Clears RVPort so no later test connects to this test's port.
  RVSetProfileValue("RVPort", "");
}

TEST_F(TqfsScripted, RefusedLoginsAndUnreachableServers) {
  struct Row {
    const char* what;
    int status;       // the server's refusal; 0: nobody listens
    const char* value;
    std::string shown;
  };
  const Row rows[] = {
      {"refused login", 32765, "Machine=127.0.0.1,Port=@,Usr=u,Pwd=very-secret", "Machine=127.0.0.1,Port=@,Usr=u,Pwd=****"},
      {"nobody listens", 0, "127.0.0.1:1", "127.0.0.1:1"},
      {"a port that is no number", 0, "127.0.0.1:http", "127.0.0.1:http"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fs_.WriteWork("a.msi", "an older file");
    // Port 1 is used when no server is started, so nothing should accept the connection.
    std::string port = "1";
    std::unique_ptr<LoginServer> server;
    // A nonzero status starts a login server that refuses the login with that status.
    if (r.status) {
      LoginScript script;
      script.status = r.status;
      server = std::make_unique<LoginServer>(script);
      port = std::to_string(server->port());
    }
    auto fill = [&](std::string s) {
      size_t at = s.find('@');
      if (at != std::string::npos) s.replace(at, 1, port);
      return s;
    };
    g_upd_fetch.server = fill(r.value);
    EXPECT_EQ(UpdTqfsFetch("pkg/a.msi", "a.msi"), -1);
    if (server) server->Join();
    Texts texts = Shown();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Failed to OpenRemote Connection to: " + fill(r.shown));
    // The password given in the Server value must not appear in any message, not only in the last
    // one.
    for (const std::string& t : texts) EXPECT_EQ(t.find("very-secret"), std::string::npos) << t;
    EXPECT_FALSE(fs_.InWork("a.msi"));
    EXPECT_EQ(RVRemCount(), 0);
  }
}

}  // namespace
