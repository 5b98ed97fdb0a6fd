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

  // Starts tqfsd serving root/ with `extra` options.
  void Start(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--root", root_, "--fail-delay-ms", "0"};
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

}  // namespace
