// The readers of the remote file requests against bytes written by hand from
// the request layouts: the fetch's open, read next and close, and bodies that
// end early or carry more.
#include <gtest/gtest.h>

#include <string>

#include "server/fsd_names.h"
#include "server/fsd_requests.h"

namespace {

FsdBytes Bytes(std::initializer_list<int> v) {
  FsdBytes b;
  for (int x : v) b.push_back(static_cast<unsigned char>(x));
  return b;
}

FsdBytes Concat(FsdBytes a, const std::string& text, FsdBytes c) {
  a.insert(a.end(), text.begin(), text.end());
  a.insert(a.end(), c.begin(), c.end());
  return a;
}

TEST(FsdRequests, OpenAsTheFetchSendsIt) {
  // long 0, string "sys.t_binary", long 0x40080000, string "pkg/a.msi", short 0
  FsdBytes body = Concat(Bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x0C}), "sys.t_binary",
                         Bytes({0x40, 0x08, 0x00, 0x00, 0x00, 0x09}));
  body = Concat(body, "pkg/a.msi", Bytes({0x00, 0x00}));
  FsdOpenRequest q;
  ASSERT_EQ(FsdReadOpenRequest(body, &q), 0);
  EXPECT_EQ(q.mode, 0);
  EXPECT_EQ(q.file_class, "sys.t_binary");
  EXPECT_EQ(q.flags, 0x40080000);
  EXPECT_EQ(q.name, "pkg/a.msi");
  EXPECT_TRUE(q.dirs.empty());
  // With two search directories.
  FsdBytes dirs = Concat(Concat(Bytes({0x00, 0x00, 0x00, 0x01, 0x00, 0x01}), "c", Bytes({0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x01})),
                         "n", Bytes({0x00, 0x02, 0x00, 0x02}));
  dirs = Concat(dirs, "d1", Bytes({0x00, 0x00}));
  ASSERT_EQ(FsdReadOpenRequest(dirs, &q), 0);
  EXPECT_EQ(q.mode, 1);
  EXPECT_EQ(q.flags, 0x7FFFFFFF);
  ASSERT_EQ(q.dirs.size(), 2u);
  EXPECT_EQ(q.dirs[0], "d1");
  EXPECT_EQ(q.dirs[1], "");
  // Every cut of the body, and one byte more, is refused.
  for (size_t n = 0; n < body.size(); ++n) {
    FsdBytes cut(body.begin(), body.begin() + static_cast<long>(n));
    EXPECT_EQ(FsdReadOpenRequest(cut, &q), -1) << n;
  }
  body.push_back(0);
  EXPECT_EQ(FsdReadOpenRequest(body, &q), -1);
}

TEST(FsdRequests, ReadNextAndHandles) {
  FsdReadNextRequest q;
  ASSERT_EQ(FsdReadReadNextRequest(Bytes({0x00, 0x07, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0x00, 0x00, 0x20}), &q), 0);
  EXPECT_EQ(q.handle, 7);
  EXPECT_EQ(q.key, 0xFFFF);
  EXPECT_EQ(q.batch, 1);
  EXPECT_EQ(q.mode, 0x20);
  ASSERT_EQ(FsdReadReadNextRequest(Bytes({0xFF, 0xFE, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x08, 0x00}), &q), 0);
  EXPECT_EQ(q.handle, 0xFFFE);
  EXPECT_EQ(q.batch, -32768);
  EXPECT_EQ(q.mode, 0x800);
  EXPECT_EQ(FsdReadReadNextRequest(Bytes({0x00, 0x07, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0x00, 0x00}), &q), -1);
  EXPECT_EQ(FsdReadReadNextRequest(Bytes({0x00, 0x07, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0x00, 0x00, 0x20, 0x00}), &q), -1);
  int h = 0;
  EXPECT_EQ(FsdReadHandle(Bytes({0x12, 0x34}), 1, &h), 0);
  EXPECT_EQ(h, 0x1234);
  EXPECT_EQ(FsdReadHandle(Bytes({0x12}), 0, &h), -1);
  EXPECT_EQ(FsdReadHandle(Bytes({0x00, 0x01, 0x00, 0x02}), 1, &h), -1);
  EXPECT_EQ(FsdReadHandle(Bytes({0x00, 0x01, 0x00, 0x02}), 0, &h), 0);
}

TEST(FsdNames, ResolvedBelowTheRoot) {
  struct Case {
    std::string name;
    const char* rel;  // null: refused
  } cases[] = {
      {std::string(1023, 'x'), "="},  // "=": the name itself
      {"a", "a"},
      {"/a/b", "a/b"},
      {"\\a\\b", "a/b"},
      {"//a//./b/", "a/b"},
      {"\\\\server\\share\\f", "server/share/f"},
      {"...", "..."},
      {"a..b/..c", "a..b/..c"},
      {"$HOME", "$HOME"},
      {"%2e%2e", "%2e%2e"},
      {"a:b", nullptr},
      {"ab:c", "ab:c"},
      {"1:x", "1:x"},
      {"", nullptr},
      {"/", nullptr},
      {"\\", nullptr},
      {".", nullptr},
      {"./.", nullptr},
      {"..", nullptr},
      {"a/..", nullptr},
      {"a/../b", nullptr},
      {"..\\x", nullptr},
      {"C:", nullptr},
      {"C:x", nullptr},
      {"/z:/x", nullptr},
      {"\\\\C:\\x", nullptr},
      {std::string("a\0b", 3), nullptr},
      {"a\nb", nullptr},
      {"a\x7f", nullptr},
      {std::string(1024, 'x'), nullptr},
  };
  for (const Case& k : cases) {
    std::string rel;
    int rc = FsdResolveName(k.name, &rel);
    if (!k.rel) {
      EXPECT_EQ(rc, -1) << k.name;
    } else {
      EXPECT_EQ(rc, 0) << k.name;
      EXPECT_EQ(rel, std::string(k.rel) == "=" ? k.name : std::string(k.rel)) << k.name;
    }
  }
}

}  // namespace
