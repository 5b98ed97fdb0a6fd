// The installed configuration tool on the private X server; see
// tool_window.h.
#include "tests/support/tool_window.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "tests/support/child.h"
#include "tests/support/lines.h"
#include "tests/support/xvfb.h"

namespace {

// The installation made once per process.
std::string g_cache;

// Rereads the file every 50 ms until a line equal to `line` appears at index from or later, and
// returns its 1-based number, or -1 after timeout_ms; a negative from counts as 0. With from 3,
// the first three lines are skipped, and a match at index 4 returns 5.
int WaitLine(const TempSystem* sys, const char* file, const std::string& line, int timeout_ms, int from) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    std::vector<std::string> lines = TqSplitLines(sys->ReadFile(file));
    for (size_t i = static_cast<size_t>(from < 0 ? 0 : from); i < lines.size(); ++i)
      if (lines[i] == line) return static_cast<int>(i) + 1;
    if (std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Removes the installation when the process ends.
void RemoveCache() {
  if (!g_cache.empty()) TqXRun("rm -rf " + TqXQuote(g_cache));
}

}  // namespace

const char TqToolWindow::kTitle[] = "TQ Update Configuration (64bit)";

TqToolWindow::TqToolWindow(TempSystem* sys, const std::string& binary_dir) : sys_(sys) {
  // The installation is made once per process: the first constructor runs cmake --install into a
  // new temporary directory and later ones reuse g_cache; after a failed install g_cache stays
  // empty and the next constructor tries again.
  if (g_cache.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tqtool-install-XXXXXX").string();
    // mkdtemp writes the name into its buffer, hence this NUL-terminated copy.
    std::vector<char> dir(pattern.begin(), pattern.end());
    dir.push_back('\0');
    if (::mkdtemp(dir.data())) {
      std::string prefix = dir.data();
      if (TqXRun("cmake --install " + TqXQuote(binary_dir) + " --prefix " + TqXQuote(prefix) + " >/dev/null 2>&1",
                 nullptr, 120) == 0)
        g_cache = prefix;
      std::atexit(RemoveCache);
    }
  }
  // "/." copies the cached installation's contents, hidden files too, into the home; installed_ is
  // false when there is no cache or the copy fails.
  installed_ = !g_cache.empty() &&
               TqXRun("mkdir -p " + TqXQuote(sys->home()) + " && cp -a " + TqXQuote(g_cache + "/.") + " " +
                          TqXQuote(sys->home()),
                      nullptr, 60) == 0;
  // The trace files are placed in the temporary system before Start runs the tool; GuiTrace and
  // TestTrace read them there.
  sys->SetEnv("TQ_GUI_TRACE", sys->path("gui-trace.txt").c_str());
  sys->SetEnv("TQ_TEST_TRACE", sys->path("test-trace.txt").c_str());
}

TqToolWindow::~TqToolWindow() {
  if (pid_ > 0) TqXKillChild(pid_);
}

std::string TqToolWindow::ToolPath() const { return sys_->home() + "/TQUpdate/bin/tqupdcnf"; }

int TqToolWindow::Start(const std::vector<std::string>& args) {
  // A tool still running is killed first, so only one runs at a time.
  if (pid_ > 0) TqXKillChild(pid_);
  window_ = 0;
  // Lines already traced are skipped, so a "drawn" line from an earlier run does not end the wait.
  int from = static_cast<int>(GuiTrace().size());
  std::string path = ToolPath();
  pid_ = TqSpawnProgram(path, args);
  if (pid_ < 0) return -1;
  if (WaitGui(std::string("drawn ") + kTitle, 20000, from) < 0) return -1;
  window_ = TqXFindWindowTitled(kTitle);
  return window_ ? 0 : -1;
}

int TqToolWindow::Finish(int timeout_ms) {
  if (pid_ <= 0) return -1;
  int code = -1;
  // On timeout the tool is killed and -1 returned; pid_ is cleared either way.
  if (TqXWaitChild(pid_, timeout_ms, &code) < 0) {
    TqXKillChild(pid_);
    code = -1;
  }
  pid_ = -1;
  return code;
}

bool TqToolWindow::Running() {
  if (pid_ <= 0) return false;
  int code = 0;
  // A zero timeout only polls; once it has ended, pid_ is cleared, so Start and the destructor do
  // not kill it.
  if (TqXWaitChild(pid_, 0, &code) == 0) {
    pid_ = -1;
    return false;
  }
  return true;
}

std::vector<std::string> TqToolWindow::GuiTrace() const { return TqSplitLines(sys_->ReadFile("gui-trace.txt")); }
std::vector<std::string> TqToolWindow::TestTrace() const { return TqSplitLines(sys_->ReadFile("test-trace.txt")); }

int TqToolWindow::WaitGui(const std::string& line, int timeout_ms, int from) const {
  return WaitLine(sys_, "gui-trace.txt", line, timeout_ms, from);
}

int TqToolWindow::WaitTest(const std::string& line, int timeout_ms, int from) const {
  return WaitLine(sys_, "test-trace.txt", line, timeout_ms, from);
}

std::string TqToolWindow::LastGui(const std::string& prefix) const {
  std::string found;
  for (const std::string& l : GuiTrace())
    if (l.rfind(prefix, 0) == 0) found = l;
  return found;
}

int TqToolWindow::Click(const std::string& name) {
  // The main window's own layout line (traced before the title gains its
  // " (64bit)"): a dialog traced later has a line of its own.
  std::string title = kTitle;
  // The title cut before " (" gives "TQ Update Configuration", as the layout line names it.
  std::string layout = LastGui("layout " + title.substr(0, title.find(" (")) + " ");
  std::string rect = LastGui("rect " + name + " ");
  size_t menu_at = layout.find(" menu ");
  if (!window_ || rect.empty() || menu_at == std::string::npos) return -1;
  // The number after " menu " (6 characters) is the menu's height.
  int menu = std::atoi(layout.c_str() + menu_at + 6);
  int x = 0, y = 0, w = 0, h = 0;
  // "rect " plus the name plus a blank is 6 + name.size() characters; four integers must follow.
  if (std::sscanf(rect.c_str() + 6 + name.size(), "%d %d %d %d", &x, &y, &w, &h) != 4) return -1;
  TqXGeometry g;
  if (TqXWindowGeometry(window_, &g) != 0) return -1;
  // Clicks the widget's centre, with the menu height added to y. Window at 100,50 with menu 20 and
  // rect 10 5 40 10 gives 100+10+20 = 130 and 50+20+5+5 = 80.
  int ax = g.x + x + w / 2, ay = g.y + menu + y + h / 2;
  return TqXRun("xdotool mousemove --sync " + std::to_string(ax) + " " + std::to_string(ay) + " click 1") == 0 ? 0
                                                                                                              : -1;
}

int TqToolWindow::Key(const std::string& keys) { return TqXKey(window_, keys); }
int TqToolWindow::Type(const std::string& text) { return TqXType(window_, text); }

std::string TqToolWindow::FieldText(const std::string& name) {
  // A marker in the clipboard tells a stale value from the field's copy; up to 50 polls of 50 ms,
  // returning the text last read.
  TqXClipboardSet("<nothing copied>");
  if (Click(name) != 0 || Key("ctrl+a ctrl+c") != 0) return "<not reached>";
  std::string text;
  for (int i = 0; i < 50; ++i) {
    if (TqXClipboardGet(&text) == 0 && text != "<nothing copied>") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return text;
}

// -1 when Start found no window.
int TqToolWindow::Shot(const std::string& path) { return window_ ? TqXScreenshot(window_, path) : -1; }
