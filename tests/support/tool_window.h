// The installed configuration tool on the private X server: the build
// installed (cmake --install) into a relocated system's HOME_TQ, the tool
// started from there with both test traces on, its main window found,
// clicked by the rectangles the GUI trace gives, typed into, read back
// (fields by select-all, copy and the clipboard; texts from the traces)
// and photographed.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/temp_system.h"

class TqToolWindow {
 public:
  // The main window's title.
  static const char kTitle[];

  // Installs the build of `binary_dir` into sys->home() (once per process
  // into a cache, then copied) and points the traces into sys.
  TqToolWindow(TempSystem* sys, const std::string& binary_dir);
  ~TqToolWindow();
  TqToolWindow(const TqToolWindow&) = delete;
  TqToolWindow& operator=(const TqToolWindow&) = delete;

  // 1 when the installation worked.
  bool installed() const { return installed_; }
  // The installed tool's path.
  std::string ToolPath() const;

  // Starts the tool with `args` and waits (10 s) for its main window to be
  // drawn. 0, or -1 (the process may still run: Finish or the destructor
  // ends it).
  int Start(const std::vector<std::string>& args = {});
  unsigned long window() const { return window_; }
  pid_t pid() const { return pid_; }

  // Waits up to timeout_ms for the tool to end: its exit code, or -1 when it
  // still runs (it is then killed).
  int Finish(int timeout_ms = 20000);
  // 1 while the tool's process runs.
  bool Running();

  // The GUI trace's and the test trace's lines.
  std::vector<std::string> GuiTrace() const;
  std::vector<std::string> TestTrace() const;
  // Waits up to timeout_ms until the GUI trace (or the test trace) has a
  // line equal to `line` at index `from` or later. The index after it, or
  // -1.
  int WaitGui(const std::string& line, int timeout_ms = 10000, int from = 0) const;
  int WaitTest(const std::string& line, int timeout_ms = 10000, int from = 0) const;
  // The last GUI trace line that begins with `prefix`, "" when none.
  std::string LastGui(const std::string& prefix) const;

  // Clicks the middle of the main window's control named `name` (its
  // latest rectangle in the GUI trace, below the main window's menu bar).
  // 0, or -1.
  int Click(const std::string& name);
  // Keys (xdotool names, blank-separated) and typed text, in the window.
  int Key(const std::string& keys);
  int Type(const std::string& text);
  // A text field's text: clicked, Ctrl+A, Ctrl+C, the clipboard read.
  std::string FieldText(const std::string& name);
  // A picture of the window at `path`. 0, or -1.
  int Shot(const std::string& path);

 private:
  TempSystem* sys_;
  bool installed_ = false;
  pid_t pid_ = -1;
  unsigned long window_ = 0;
};
