// The file service of tqfsd over real processes: fetches of every size
// class, names refused with their codes and never a byte from outside the
// served root, handles and limits, old servers' answers, the record
// requests and the file service's test switches.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "connection/ext.h"
#include "connection/ext_reliable.h"
#include "platform/file.h"
#include "server/fsd_requests.h"
#include "tests/server/fsd_script.h"
#include "tests/support/shell.h"
#include "tests/support/temp_system.h"

namespace {

// The body of an open request as the fetch sends it.
FsdBytes OpenBody(const std::string& name, int32_t mode = 0, const std::string& cls = "sys.t_binary") {
  FsdBytes b;
  FsdPutLong(&b, mode);
  FsdPutStr(&b, cls);
  FsdPutLong(&b, 0x40080000);
  FsdPutStr(&b, name);
  FsdPutShort(&b, 0);
  return b;
}

// The body of a read next: handle, key -1, batch, mode 0x20.
FsdBytes ReadNextBody(int handle, int batch) {
  FsdBytes b;
  FsdPutShort(&b, handle);
  FsdPutShort(&b, 0xFFFF);
  FsdPutShort(&b, batch);
  FsdPutLong(&b, 0x20);
  return b;
}

// A body of one short.
FsdBytes ShortBody(int v) {
  FsdBytes b;
  FsdPutShort(&b, v);
  return b;
}

// The short at the start of a body, or -1.
int FirstShort(const FsdBytes& b) { return b.size() >= 2 ? (b[0] << 8) | b[1] : -1; }

// Bytes of a test file: a pattern that shows misplaced blocks.
std::string Pattern(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

// A served tree: root/ with files, and a canary file beside it.
class FsdFiles : public testing::Test {
 protected:
  void SetUp() override {
    root_ = sys_.path("root");
    ASSERT_EQ(::mkdir(root_.c_str(), 0755), 0);
    sys_.WriteFile("canary.txt", kCanary);
  }

  // Starts tqfsd serving root/ with `extra` options; the longest login grace,
  // so a login on a loaded machine under a shortened test second is not cut.
  void Start(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--root", root_, "--fail-delay-ms", "0", "--login-grace", "120"};
    args.insert(args.end(), extra.begin(), extra.end());
    server_ = std::make_unique<FsdProcess>(args);
    ASSERT_GT(server_->port(), 0) << server_->Log();
  }

  // A client logged in as alice.
  std::unique_ptr<ScriptClient> Client() {
    auto c = std::make_unique<ScriptClient>();
    EXPECT_TRUE(c->Connect(server_->port()));
    EXPECT_TRUE(c->Login("alice", "wonderland")) << c->failure;
    return c;
  }

  // Opens `name`: the reply's type, its short in *value.
  int Open(ScriptClient& c, const std::string& name, int* value, int32_t mode = 0,
           const std::string& cls = "sys.t_binary") {
    int id = c.Request(FSD_REQ_OPEN, OpenBody(name, mode, cls));
    FsdBytes body;
    int type = c.Reply(id, &body);
    *value = FirstShort(body);
    return type;
  }

  // Reads a whole file in batches of `batch` through `handle`: its bytes,
  // failing the test on anything but data replies and the end.
  std::string Fetch(ScriptClient& c, int handle, int batch, int* blocks = nullptr) {
    std::string data;
    int n = 0;
    for (;;) {
      int id = c.Request(FSD_REQ_READ_NEXT, ReadNextBody(handle, batch));
      for (int i = 0; i < batch; ++i) {
        FsdBytes body;
        int type = c.Reply(id, &body);
        EXPECT_EQ(type, 0) << c.failure;
        if (type != 0) return data;
        int len = FirstShort(body);
        if (len == 0xFFFF) {
          EXPECT_EQ(body.size(), 2u);
          if (blocks) *blocks = n;
          return data;
        }
        EXPECT_EQ(body.size(), static_cast<size_t>(len) + 2);
        data.append(reinterpret_cast<const char*>(body.data()) + 2, body.size() - 2);
        ++n;
      }
    }
  }

  static constexpr const char* kCanary = "CANARY-7f3e9a-outside-the-root";
  TempSystem sys_;
  std::string root_;
  std::unique_ptr<FsdProcess> server_;
};

TEST_F(FsdFiles, FetchesEverySizeClass) {
  struct Case {
    int block_size;  // 0: the default
    size_t size;
    int batch;
    int blocks;      // data replies before the end
  } cases[] = {
      {0, 0, 8, 0},          {0, 1, 8, 1},          {0, 65534, 8, 1},      {0, 65535, 8, 2},
      {0, 300000, 3, 5},     {1000, 1000, 1, 1},    {1000, 1001, 2, 2},    {1000, 10000, 4, 10},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("block " + std::to_string(k.block_size) + " size " + std::to_string(k.size));
    std::vector<std::string> extra;
    if (k.block_size) extra = {"--block-size", std::to_string(k.block_size)};
    Start(extra);
    std::string content = Pattern(k.size, static_cast<unsigned>(k.size));
    sys_.WriteFile("root/pkg/file.bin", content);
    auto c = Client();
    int handle = 0;
    ASSERT_EQ(Open(*c, "/pkg/file.bin", &handle), 0) << c->failure << server_->Log();
    EXPECT_GE(handle, 1);
    EXPECT_LE(handle, 0xFFFE);
    int blocks = -1;
    EXPECT_EQ(Fetch(*c, handle, k.batch, &blocks), content);
    EXPECT_EQ(blocks, k.blocks);
    // After the end, the end again.
    int id = c->Request(FSD_REQ_READ_NEXT, ReadNextBody(handle, 4));
    FsdBytes body;
    EXPECT_EQ(c->Reply(id, &body), 0);
    EXPECT_EQ(FirstShort(body), 0xFFFF);
    EXPECT_TRUE(c->Request(FSD_REQ_CLOSE, ShortBody(handle)) > 0);
    EXPECT_TRUE(server_->WaitRecord("file\tclose\tpkg/file.bin\tafter the end\t" + std::to_string(k.size)));
  }
}

// Names the service refuses or cannot find, each with its code, and the
// canary beside the root never sent whatever the name.
TEST_F(FsdFiles, NamesRefusedWithTheirCodes) {
  sys_.WriteFile("root/a/x", "inside");
  ASSERT_EQ(::mkfifo((root_ + "/fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("../canary.txt", (root_ + "/out-link").c_str()), 0);
  ASSERT_EQ(::symlink(sys_.path("canary.txt").c_str(), (root_ + "/abs-link").c_str()), 0);
  ASSERT_EQ(::symlink("..", (root_ + "/up").c_str()), 0);
  ASSERT_EQ(::symlink("a/x", (root_ + "/in-link").c_str()), 0);
  Start();
  auto c = Client();
  struct Case {
    std::string name;
    int code;  // the error code; 0: opened
  } cases[] = {
      {"..", 123},
      {"../x", 123},
      {"a/../../x", 123},
      {"a/../x", 123},
      {"\\..\\x", 123},
      {"..\\canary.txt", 123},
      {"C:/x", 123},
      {"c:canary.txt", 123},
      {"/D:/x", 123},
      {"$HOME", 2},
      {"%2e%2e", 2},
      {std::string("a\0x", 3), 123},
      {std::string(65535, 'a'), 123},
      {std::string(1024, 'a'), 123},
      {std::string(1023, 'a'), 123},  // fits the limit; the kernel finds the component too long
      {"", 123},
      {"/", 123},
      {".", 123},
      {"./", 123},
      {"a\tb", 123},
      {"missing", 2},
      {"nodir/x", 3 - 1},             // a missing directory on the way: not found
      {"a/x/y", 3},                   // a file used as a directory
      {"a", 5},                       // a directory
      {"fifo", 5},                    // a FIFO, without waiting for a writer
      {"out-link", 5},
      {"abs-link", 5},
      {"up/canary.txt", 5},
      {"a/x", 0},
      {"/a/x", 0},
      {"\\a\\x", 0},
      {"a//./x", 0},
      {"in-link", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("name \"" + k.name.substr(0, 40) + "\" (" + std::to_string(k.name.size()) + " bytes)");
    int value = 0;
    int type = Open(*c, k.name, &value);
    if (k.code == 0) {
      ASSERT_EQ(type, 0);
      EXPECT_EQ(Fetch(*c, value, 8), "inside");
      c->Request(FSD_REQ_CLOSE, ShortBody(value));
    } else {
      EXPECT_EQ(type, FSD_REPLY_FAILURE) << c->failure;
      EXPECT_EQ(value, k.code);
    }
  }
  // Nothing ever carried the canary's bytes: the server logged no byte sent
  // for a refused name, and the connection still serves.
  int value = 0;
  ASSERT_EQ(Open(*c, "a/x", &value), 0);
  EXPECT_EQ(server_->Log().find(kCanary), std::string::npos);
}

// A file replaced by rename while a client reads it: the client gets the
// version it opened, whole.
TEST_F(FsdFiles, ReadThroughTheHandleAcrossARename) {
  std::string v1 = Pattern(200000, 1), v2 = Pattern(150000, 2);
  sys_.WriteFile("root/pkg.bin", v1);
  Start({"--block-size", "4096"});
  auto c = Client();
  int handle = 0;
  ASSERT_EQ(Open(*c, "pkg.bin", &handle), 0);
  int id = c->Request(FSD_REQ_READ_NEXT, ReadNextBody(handle, 1));
  FsdBytes body;
  ASSERT_EQ(c->Reply(id, &body), 0);
  std::string got(reinterpret_cast<const char*>(body.data()) + 2, body.size() - 2);
  sys_.WriteFile("root/pkg.tmp", v2);
  ASSERT_EQ(::rename((root_ + "/pkg.tmp").c_str(), (root_ + "/pkg.bin").c_str()), 0);
  got += Fetch(*c, handle, 16);
  EXPECT_TRUE(got == v1) << got.size();
  int h2 = 0;
  ASSERT_EQ(Open(*c, "pkg.bin", &h2), 0);
  EXPECT_TRUE(Fetch(*c, h2, 16) == v2);
}

// Handles: unknown ones, another connection's, read next before any open,
// malformed bodies, the limit of open files and 65,536 opens on one
// connection.
TEST_F(FsdFiles, HandlesAndLimits) {
  sys_.WriteFile("root/f", "data");
  Start({"--open-files", "3"});
  auto a = Client();
  auto b = Client();
  auto expect_failure = [](ScriptClient& c, int type, const FsdBytes& body, int code) {
    int id = c.Request(type, body);
    FsdBytes reply;
    EXPECT_EQ(c.Reply(id, &reply), FSD_REPLY_FAILURE) << c.failure;
    EXPECT_EQ(FirstShort(reply), code);
  };
  expect_failure(*a, FSD_REQ_READ_NEXT, ReadNextBody(1, 8), 6);        // before any open
  int ha = 0;
  ASSERT_EQ(Open(*a, "f", &ha), 0);
  expect_failure(*b, FSD_REQ_READ_NEXT, ReadNextBody(ha, 8), 6);       // another connection's
  for (int h : {0, 0xFFFF, 0xFFFE, ha + 1}) expect_failure(*a, FSD_REQ_READ_NEXT, ReadNextBody(h, 1), 6);
  expect_failure(*a, FSD_REQ_READ_NEXT, ReadNextBody(ha, 0), 87);       // a batch below 1
  expect_failure(*a, FSD_REQ_READ_NEXT, ReadNextBody(ha, 0x8000), 87);
  expect_failure(*a, FSD_REQ_READ_NEXT, FsdBytes{0, 1, 0xFF}, 87);      // ends early
  expect_failure(*a, FSD_REQ_OPEN, FsdBytes{0, 0, 0, 0, 0, 12}, 87);
  FsdBytes longer = OpenBody("f");
  longer.push_back(0);
  expect_failure(*a, FSD_REQ_OPEN, longer, 87);
  int value = 0;
  EXPECT_EQ(Open(*a, "f", &value, 1), FSD_REPLY_FAILURE);
  EXPECT_EQ(value, 87);
  EXPECT_EQ(Open(*a, "f", &value, 0, "sys.t_text"), FSD_REPLY_FAILURE);
  EXPECT_EQ(value, 87);
  // A close of unknown handles is not answered; the file stays readable.
  a->Request(FSD_REQ_CLOSE, ShortBody(0x1234));
  a->Request(FSD_REQ_CLOSE, FsdBytes{1});
  EXPECT_EQ(Fetch(*a, ha, 2), "data");
  // Three open at most; a close makes room, and handles are reused.
  int h2 = 0, h3 = 0;
  ASSERT_EQ(Open(*a, "f", &h2), 0);
  ASSERT_EQ(Open(*a, "f", &h3), 0);
  EXPECT_EQ(std::vector<int>({ha, h2, h3}), std::vector<int>({1, 2, 3}));
  EXPECT_EQ(Open(*a, "f", &value), FSD_REPLY_FAILURE);
  EXPECT_EQ(value, 4);
  a->Request(FSD_REQ_CLOSE, ShortBody(h2));
  ASSERT_EQ(Open(*a, "f", &value), 0);
  EXPECT_EQ(value, h2);
  // 65,536 opens on one connection, pipelined: three succeed at most at a
  // time; the rest are refused and the connection goes on.
  const int kOpens = 65536;
  std::vector<int> ids;
  FsdBytes body = OpenBody("f");
  for (int i = 0; i < kOpens; ++i) {
    ids.push_back(RVExtSendSimple(b->ext(), FSD_REQ_OPEN, 0, body.data(), body.size()));
    if (i % 256 == 255 || i == kOpens - 1) {
      ASSERT_EQ(RVExtFlush(b->ext()), 0);
      for (int id : ids) {
        FsdBytes reply;
        ASSERT_GE(b->Reply(id, &reply), 0) << b->failure;
      }
      ids.clear();
    }
  }
  int hb = 0;
  EXPECT_EQ(Open(*b, "f", &hb), FSD_REPLY_FAILURE);
  EXPECT_EQ(hb, 4);
  b->Request(FSD_REQ_CLOSE, ShortBody(1));
  ASSERT_EQ(Open(*b, "f", &hb), 0);
  EXPECT_EQ(Fetch(*b, hb, 1), "data");
}

// A server reporting version 4.4.3 answers failures the old way: handle
// 0xFFFF, the end of data, with type 0.
TEST_F(FsdFiles, OldVersionAnswersWithoutCodes) {
  sys_.WriteFile("root/f", "data");
  Start({"--version", "4.4.3"});
  auto c = Client();
  int value = 0;
  EXPECT_EQ(Open(*c, "missing", &value), 0);
  EXPECT_EQ(value, 0xFFFF);
  EXPECT_EQ(Open(*c, "..", &value), 0);
  EXPECT_EQ(value, 0xFFFF);
  int id = c->Request(FSD_REQ_READ_NEXT, ReadNextBody(7, 8));
  FsdBytes body;
  EXPECT_EQ(c->Reply(id, &body), 0);
  EXPECT_EQ(body, (FsdBytes{0xFF, 0xFF}));
  id = c->Request(FSD_REQ_READ_KEY, ReadNextBody(7, 8));
  EXPECT_EQ(c->Reply(id, &body), 0);
  EXPECT_EQ(body, (FsdBytes{0xFF, 0xFF}));
  ASSERT_EQ(Open(*c, "f", &value), 0);
  EXPECT_EQ(Fetch(*c, value, 8), "data");
}

// Record requests: 3 and 15 answered "not supported", the others (no reply
// awaited) ignored; 6000 and 1025 taken silently; the connection goes on.
TEST_F(FsdFiles, RecordRequestsRefused) {
  sys_.WriteFile("root/f", "data");
  Start();
  auto c = Client();
  int h = 0;
  ASSERT_EQ(Open(*c, "f", &h), 0);
  c->Request(6000, {});
  c->Request(1025, OpenBody("app").size() ? FsdBytes{0, 3, 'a', 'p', 'p'} : FsdBytes{});
  for (int type : {5, 6, 7, 12, 13}) c->Request(type, FsdBytes{0, static_cast<unsigned char>(h), 0, 2, 'x', 'y'});
  for (int type : {3, 15}) {
    int id = c->Request(type, FsdBytes{0, static_cast<unsigned char>(h), 0, 0, 0, 0, 0, 0});
    FsdBytes body;
    EXPECT_EQ(c->Reply(id, &body), FSD_REPLY_FAILURE) << type;
    EXPECT_EQ(FirstShort(body), 50);
  }
  EXPECT_EQ(Fetch(*c, h, 8), "data");
  EXPECT_TRUE(server_->WaitRecord("file\trequest 13"));
}

// The file service's test switches, each seen where it acts.
TEST_F(FsdFiles, TestSwitches) {
  std::string content = Pattern(3000, 3);
  sys_.WriteFile("root/f", content);
  sys_.SetEnv("TQ_TEST_SECOND_MS", "50");
  // Reads the first block of a fresh open of f with batch 1: its body.
  auto first_block = [&](ScriptClient& c, int* handle) {
    EXPECT_EQ(Open(c, "f", handle), 0);
    int id = c.Request(FSD_REQ_READ_NEXT, ReadNextBody(*handle, 1));
    FsdBytes body;
    EXPECT_EQ(c.Reply(id, &body), 0);
    return body;
  };
  {
    Start({"--misbehave", "open-silent"});
    auto c = Client();
    c->Request(FSD_REQ_OPEN, OpenBody("f"));
    int id = c->Request(FSD_REQ_READ_KEY, ReadNextBody(1, 1));
    FsdBytes body;
    EXPECT_EQ(c->Reply(id, &body), FSD_REPLY_FAILURE) << "the open was answered";
  }
  {
    Start({"--misbehave", "block-overrun", "--block-size", "1000"});
    auto c = Client();
    int h = 0;
    FsdBytes body = first_block(*c, &h);
    EXPECT_EQ(FirstShort(body), 1100);
    EXPECT_EQ(body.size(), 1002u);
    EXPECT_EQ(Fetch(*c, h, 1), content.substr(1000));  // later blocks are sound
  }
  {
    Start({"--misbehave", "empty-blocks"});
    auto c = Client();
    int h = 0;
    ASSERT_EQ(Open(*c, "f", &h), 0);
    for (int round = 0; round < 2; ++round) {
      int id = c->Request(FSD_REQ_READ_NEXT, ReadNextBody(h, 3));
      for (int i = 0; i < 3; ++i) {
        FsdBytes body;
        EXPECT_EQ(c->Reply(id, &body), 0);
        EXPECT_EQ(body, (FsdBytes{0, 0}));
      }
    }
  }
  {
    Start({"--misbehave", "error-midfile", "--block-size", "1000"});
    auto c = Client();
    int h = 0;
    EXPECT_EQ(FirstShort(first_block(*c, &h)), 1000);
    int id = c->Request(FSD_REQ_READ_NEXT, ReadNextBody(h, 4));
    FsdBytes body;
    EXPECT_EQ(c->Reply(id, &body), FSD_REPLY_FAILURE);
    EXPECT_EQ(FirstShort(body), 5);
  }
  {
    Start({"--misbehave", "drop-midfile", "--block-size", "1000"});
    auto c = Client();
    int h = 0;
    ASSERT_EQ(Open(*c, "f", &h), 0);
    int id = c->Request(FSD_REQ_READ_NEXT, ReadNextBody(h, 3));
    EXPECT_EQ(c->Reply(id, nullptr), 0);
    EXPECT_EQ(c->Reply(id, nullptr), -1);
  }
  {
    Start({"--misbehave", "ping-stall", "--block-size", "1000"});
    auto c = Client();
    int h = 0;
    EXPECT_EQ(FirstShort(first_block(*c, &h)), 1000);
    c->Request(FSD_REQ_READ_NEXT, ReadNextBody(h, 1));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c->NextType(), RVMSG_PING);
  }
}

// corrupt-frame damages one frame of the second block once: a client with
// the reliability options on resynchronises and still gets the file whole.
TEST_F(FsdFiles, CorruptFrameRepairedByResynchronisation) {
  std::string content = Pattern(200000, 9);
  sys_.WriteFile("root/f", content);
  Start({"--misbehave", "corrupt-frame", "--block-size", "20000"});
  auto c = Client();
  ASSERT_EQ(RVExtProposeOptions(c->ext(), RVOPT_CHECKS_ON | RVOPT_QUEUE_ON | RVOPT_EXTENDED | RVOPT_VECTORS), 0);
  int h = 0;
  ASSERT_EQ(Open(*c, "f", &h), 0);
  EXPECT_TRUE(Fetch(*c, h, 4) == content);
  EXPECT_GT(RVExtAttrGet(c->ext(), 210), 0) << "no resynchronisation happened";
}

}  // namespace
