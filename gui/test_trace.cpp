// The test-only traces.
#include "gui/test_trace.h"

#include <cstdio>
#include <mutex>

#include "platform/file.h"
#include "platform/system.h"

namespace {

std::mutex g_gui_mutex;

// The TQ_GUI_TRACE file ("" for none).
std::string GuiTraceFile() {
  const char* v = PlatEnvGet("TQ_GUI_TRACE");
  return v ? v : "";
}

}  // namespace

void GUITestTrace(const std::string& line) {
  // A mutex of its own serialises the read and rewrite below, so two threads cannot both read the
  // old contents and each drop the other's line.
  static std::mutex mutex;
  const char* trace = PlatEnvGet("TQ_TEST_TRACE");
  if (!trace || !*trace) return;
  std::lock_guard<std::mutex> lock(mutex);
  std::string old;
  PlatReadFile(trace, &old);
  // The whole file is rewritten atomically, readable by its owner only.
  PlatWriteFileAtomic(trace, old + line + "\n", 0600);
}

int GUITraceOn() { return GuiTraceFile().empty() ? 0 : 1; }

void GUITrace(const std::string& line) {
  if (!GUITraceOn()) return;
  std::lock_guard<std::mutex> lock(g_gui_mutex);
  FILE* f = PlatFileOpen(GuiTraceFile().c_str(), "a");
  if (!f) return;
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}
