// The widget tree as real windows on the private X server: tqlayout shows
// the gallery layout (every kind of widget) with the GUI trace on; the
// window's size, every control's rectangle and real input through XTEST
// are checked against the geometry tqlayout computes with the same
// metrics, with screenshots of each checked state kept as artefacts.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/xvfb.h"

extern char** environ;

namespace {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

std::string Tqlayout() { return std::string(TQ_BINARY_DIR) + "/tool/tqlayout"; }
std::string Gallery() { return std::string(TQ_SOURCE_DIR) + "/tests/data/gui/gallery.xml"; }

// Widget name -> rectangle from "tqlayout geometry"; the root's line too.
std::map<std::string, Rect> Geometry(const std::string& file) {
  std::string out;
  EXPECT_EQ(TqXRun(TqXQuote(Tqlayout()) + " geometry " + TqXQuote(file) + " 2>/dev/null", &out), 0) << out;
  std::map<std::string, Rect> rects;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    char kind[64], name[256];
    int a, b, c, d;
    Rect r;
    if (std::sscanf(line.c_str(), " %63s %255s min %dx%d pref %dx%d rect %d,%d %dx%d", kind, name, &a, &b, &c, &d,
                    &r.x, &r.y, &r.w, &r.h) == 10)
      rects[name] = r;
  }
  return rects;
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string l;
  while (std::getline(in, l)) lines.push_back(l);
  return lines;
}

// Waits up to 10 s for a trace line that begins with `prefix`; the last one.
std::string WaitLine(const std::string& trace, const std::string& prefix) {
  for (int i = 0; i < 200; ++i) {
    std::string found;
    for (const std::string& l : Lines(trace))
      if (l.compare(0, prefix.size(), prefix) == 0) found = l;
    if (!found.empty()) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

// A shown layout: tqlayout show in a child process, with its trace.
class Shown {
 public:
  Shown(const std::string& file, const std::string& dir) : trace_(dir + "/trace.txt") {
    std::remove(trace_.c_str());
    std::string cmd = "exec env TQ_GUI_TRACE=" + TqXQuote(trace_) + " " + TqXQuote(Tqlayout()) + " show " +
                      TqXQuote(file) + " 2>/dev/null";
    const char* argv[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
    if (posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
  }
  ~Shown() {
    if (pid_) TqXKillChild(pid_);
  }
  const std::string& trace() const { return trace_; }
  pid_t pid() const { return pid_; }

 private:
  std::string trace_;
  pid_t pid_ = 0;
};

class WidgetTreeWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    ASSERT_EQ(TqXvfbStart(&reason), 0) << reason;
    dir_ = TQ_X_TEST_ARTIFACT_DIR();
    ASSERT_FALSE(dir_.empty());
  }
  std::string dir_;
};

TEST_F(WidgetTreeWindow, GalleryIsShownAtTheComputedGeometryAndTakesInput) {
  std::map<std::string, Rect> geo = Geometry(Gallery());
  ASSERT_TRUE(geo.count("Root_0"));
  Shown shown(Gallery(), dir_);
  ASSERT_NE(shown.pid(), 0);
  unsigned long win = TqXFindWindowTitled("Gallery");
  ASSERT_NE(win, 0u);
  std::string layout = WaitLine(shown.trace(), "layout Gallery ");
  int cw = 0, ch = 0, menu = 0, status = 0;
  ASSERT_EQ(std::sscanf(layout.c_str(), "layout Gallery %dx%d menu %d status %d", &cw, &ch, &menu, &status), 4)
      << layout;
  EXPECT_GT(menu, 0);
  EXPECT_GT(status, 0);
  // The window: the root's preferred width, its height plus the status bar.
  TqXGeometry g;
  ASSERT_EQ(TqXWindowGeometry(win, &g), 0);
  EXPECT_EQ(g.width, geo["Root_0"].w);
  EXPECT_EQ(g.width, cw);
  EXPECT_EQ(g.height, ch);
  EXPECT_EQ(ch, geo["Root_0"].h + menu + status);
  std::string shot = dir_ + "/shown.png";
  ASSERT_EQ(TqXScreenshot(win, shot), 0);
  int iw = 0, ih = 0;
  ASSERT_EQ(TqXImageSize(shot, &iw, &ih), 0);
  EXPECT_EQ(iw, g.width);
  EXPECT_EQ(ih, g.height);
  // The status bar's parts 50:25:25: a border where each part ends, none
  // inside them.
  int sy = ch - status / 2;
  for (int right : {cw / 2, cw * 3 / 4}) {
    std::string inside = TqXPixel(shot, right - 8, sy);
    EXPECT_EQ(TqXPixel(shot, right - 16, sy), inside) << right;
    bool border = TqXPixel(shot, right - 1, sy) != inside || TqXPixel(shot, right, sy) != inside;
    EXPECT_TRUE(border) << "no part border at " << right;
  }
  // Every control where the geometry put it.
  int compared = 0;
  for (const std::string& l : Lines(shown.trace())) {
    char name[256];
    Rect r;
    if (std::sscanf(l.c_str(), "rect %255s %d %d %d %d", name, &r.x, &r.y, &r.w, &r.h) != 5) continue;
    ASSERT_TRUE(geo.count(name)) << name;
    Rect want = geo[name];
    want.w = std::max(1, want.w);
    want.h = std::max(1, want.h);
    EXPECT_EQ(r, want) << name << " at " << r.x << "," << r.y << " " << r.w << "x" << r.h;
    ++compared;
  }
  EXPECT_GT(compared, 40);
  // A click at the OK button's computed centre fires its activate callback.
  const Rect& ok = geo["DFOK"];
  std::string click = "xdotool mousemove --window " + std::to_string(win) + " " + std::to_string(ok.x + ok.w / 2) +
                      " " + std::to_string(menu + ok.y + ok.h / 2) + " click 1";
  ASSERT_EQ(TqXRun(click), 0);
  EXPECT_NE(WaitLine(shown.trace(), "status 0 slot 2 reason 1 code "), "");
  // 25 characters typed into the x(20) field keep 20, one change each.
  const Rect& name = geo["DFNAME"];
  ASSERT_EQ(TqXRun("xdotool mousemove --window " + std::to_string(win) + " " + std::to_string(name.x + 5) + " " +
                   std::to_string(menu + name.y + name.h / 2) + " click 1"),
            0);
  ASSERT_EQ(TqXType(win, "abcdefghijklmnopqrstuvwxy"), 0);
  EXPECT_EQ(WaitLine(shown.trace(), "text DFNAME abcdefghijklmnopqrst"), "text DFNAME abcdefghijklmnopqrst");
  int changes = 0;
  for (const std::string& l : Lines(shown.trace()))
    if (l.compare(0, 12, "text DFNAME ") == 0 && l.size() > 12) ++changes;
  EXPECT_EQ(changes, 20);
  EXPECT_NE(WaitLine(shown.trace(), "status 0 slot 8 reason 12 code "), "");
  std::string typed = dir_ + "/typed.png";
  ASSERT_EQ(TqXScreenshot(win, typed), 0);
  EXPECT_GT(TqXImageDifference(shot, typed), 0) << "the typed text shows";
  // The password field shows no typed character.
  const Rect& secret = geo["DFSECRET"];
  std::string before = dir_ + "/secret-before.png";
  ASSERT_EQ(TqXScreenshot(win, before), 0);
  ASSERT_EQ(TqXRun("xdotool mousemove --window " + std::to_string(win) + " " + std::to_string(secret.x + 5) + " " +
                   std::to_string(menu + secret.y + secret.h / 2) + " click 1"),
            0);
  ASSERT_EQ(TqXType(win, "hidden"), 0);
  // The trace gives the hidden field's length, not its text.
  EXPECT_EQ(WaitLine(shown.trace(), "text DFSECRET ******"), "text DFSECRET ******");
  ASSERT_EQ(TqXScreenshot(win, dir_ + "/secret-typed.png"), 0);
}

}  // namespace
