// From exec to the first complete drawing of a window, on a private Xvfb
// started here: tqlayout showing the largest gallery layout (every kind of
// widget, menus, status bar) beside a baseline, this program run again as
// a bare FLTK instance that shows one empty window of the same size. Both
// append "drawn" to a file once their first drawing is complete (the
// toolkit's test-only trace, "drawn TITLE"; the baseline's own line),
// which this program watches with inotify. The ratio of the two times is
// the price of the toolkit at start-up.
//
// The configuration tool itself, installed (cmake --install) into a
// relocated system of its own, is timed the same way until its main window
// is drawn, beside the baseline at the main window's size; and its resident
// and proportional memory once idle (after its first drawing and a pause)
// are reported as counters (KiB).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/window.h"
#include "tests/support/xvfb.h"

extern char** environ;

namespace {

std::string g_self;  // this program

// The baseline: an empty window of width x height; "drawn" to `fifo` once
// its first drawing is complete; then it waits to be ended.
int g_drawn_fd = -1;
int Drawn(const PlatEvent* e) {
  if (e->type == PLAT_EV_DRAWN && g_drawn_fd >= 0) {
    if (write(g_drawn_fd, "drawn\n", 6) < 0) return 1;
  }
  return 1;
}

int Baseline(int width, int height, const char* fifo) {
  const PlatWindowOps* ops = PlatWindowFltk();
  char reason[256];
  if (ops->open_display(reason, sizeof reason) != 0) return 1;
  g_drawn_fd = open(fifo, O_WRONLY | O_APPEND);
  ops->set_event_handler(Drawn);
  PlatWindowSpec spec = {};
  spec.title = "Baseline";
  spec.width = width;
  spec.height = height;
  PlatWindow* w = ops->window_create(&spec);
  ops->window_show(w, PLAT_SHOW_NORMAL);
  for (;;) ops->wait_events(-1);
}

// Runs `argv` with `env` added and times it until "drawn" is in `file`;
// the seconds, or -1.
double TimeToDrawn(const char* const* argv, const std::string& file, const char* env) {
  int out = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0) return -1;
  close(out);
  int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, file.c_str(), IN_MODIFY) < 0) return -1;
  if (env) putenv(const_cast<char*>(env));
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ);
  if (env) unsetenv("TQ_GUI_TRACE");
  double seconds = -1;
  while (rc == 0) {
    pollfd p = {watch, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    char events[4096];
    if (read(watch, events, sizeof events) <= 0) break;
    FILE* f = std::fopen(file.c_str(), "r");
    std::string seen;
    char buf[4096];
    size_t n;
    while (f && (n = std::fread(buf, 1, sizeof buf, f)) > 0) seen.append(buf, n);
    if (f) std::fclose(f);
    if (seen.find("drawn") != std::string::npos) {
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      break;
    }
  }
  if (rc == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  close(watch);
  unlink(file.c_str());
  return seconds;
}

// The gallery's client size, as tqlayout's trace reports it.
int g_width = 400, g_height = 500;

bool Server(benchmark::State& state) {
  std::string reason;
  if (TqXvfbStart(&reason) != 0) {
    state.SkipWithError(("no X server: " + reason).c_str());
    return false;
  }
  return true;
}

void GalleryFirstDraw(benchmark::State& state) {
  if (!Server(state)) return;
  std::string tool = std::string(TQ_BINARY_DIR) + "/tool/tqlayout";
  std::string file = std::string(TQ_SOURCE_DIR) + "/tests/data/gui/gallery.xml";
  std::string fifo = "/tmp/tq-bench-start-" + std::to_string(getpid());
  std::string env = "TQ_GUI_TRACE=" + fifo;
  const char* argv[] = {tool.c_str(), "show", file.c_str(), nullptr};
  for (auto _ : state) {
    double s = TimeToDrawn(argv, fifo, env.c_str());
    if (s < 0) {
      state.SkipWithError("tqlayout did not draw");
      return;
    }
    state.SetIterationTime(s);
  }
}

void BaselineFirstDraw(benchmark::State& state) {
  if (!Server(state)) return;
  std::string fifo = "/tmp/tq-bench-base-" + std::to_string(getpid());
  std::string w = std::to_string(g_width), h = std::to_string(g_height);
  const char* argv[] = {g_self.c_str(), "--baseline", w.c_str(), h.c_str(), fifo.c_str(), nullptr};
  for (auto _ : state) {
    double s = TimeToDrawn(argv, fifo, nullptr);
    if (s < 0) {
      state.SkipWithError("the baseline did not draw");
      return;
    }
    state.SetIterationTime(s);
  }
}

// The tool's relocated system: the build installed, the environment set
// for the children. "" when it could not be made.
std::string g_tool_root;  // the tool's relocated system, once made

std::string ToolSystem() {
  std::string& root = g_tool_root;
  if (!root.empty()) return root;
  std::string pattern = (std::filesystem::temp_directory_path() / "tq-bench-tool-XXXXXX").string();
  std::vector<char> dir(pattern.begin(), pattern.end());
  dir.push_back('\0');
  if (!mkdtemp(dir.data())) return "";
  std::string r = dir.data();
  std::string install = "cmake --install " + TqXQuote(TQ_BINARY_DIR) + " --prefix " + TqXQuote(r + "/TQ") +
                        " >/dev/null 2>&1";
  if (TqXRun(install, nullptr, 120) != 0) return "";
  const struct {
    const char* name;
    const char* sub;
  } env[] = {{"HOME_TQ", "/TQ"},          {"TQ_SYSTEM_ROOT", "/system"},   {"TQ_FOLDER_PROGRAM_FILES", "/programs"},
             {"TQ_FOLDER_COMMON_APPDATA", "/common"}, {"TQ_FOLDER_APPDATA", "/appdata"},
             {"TQ_FOLDER_DOCUMENTS", "/documents"},   {"PROFILETQENV", "/PROFILE.TQ"}};
  for (const auto& e : env) setenv(e.name, (r + e.sub).c_str(), 1);
  std::string config = r + "/TQ/TQUpdate/Config/tqupd-cnf.txt";
  FILE* f = std::fopen(config.c_str(), "w");
  if (!f) return "";
  std::fputs("Protocol http\nServer updates.example\nScript /updscript.txt\nInstallType Prompt\n", f);
  std::fclose(f);
  root = r;
  return root;
}

// The tool's main window: its client size as the window system has it.
constexpr int kToolWidth = 508, kToolHeight = 415;

void ToolFirstDraw(benchmark::State& state) {
  if (!Server(state)) return;
  std::string root = ToolSystem();
  if (root.empty()) {
    state.SkipWithError("the build could not be installed");
    return;
  }
  std::string tool = root + "/TQ/TQUpdate/bin/tqupdcnf";
  std::string fifo = root + "/first-draw.txt";
  std::string env = "TQ_GUI_TRACE=" + fifo;
  const char* argv[] = {tool.c_str(), nullptr};
  for (auto _ : state) {
    double s = TimeToDrawn(argv, fifo, env.c_str());
    if (s < 0) {
      state.SkipWithError("tqupdcnf did not draw");
      return;
    }
    state.SetIterationTime(s);
  }
}

void BaselineToolSizeFirstDraw(benchmark::State& state) {
  if (!Server(state)) return;
  std::string fifo =
      (std::filesystem::temp_directory_path() / ("tq-bench-tool-base-" + std::to_string(getpid()))).string();
  std::string w = std::to_string(kToolWidth), h = std::to_string(kToolHeight);
  const char* argv[] = {g_self.c_str(), "--baseline", w.c_str(), h.c_str(), fifo.c_str(), nullptr};
  for (auto _ : state) {
    double s = TimeToDrawn(argv, fifo, nullptr);
    if (s < 0) {
      state.SkipWithError("the baseline did not draw");
      return;
    }
    state.SetIterationTime(s);
  }
}

// A field of /proc/PID/smaps_rollup in KiB, or -1.
long RollupKiB(pid_t pid, const char* field) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/smaps_rollup").c_str(), "r");
  if (!f) return -1;
  char line[256];
  long value = -1;
  size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') value = std::atol(line + n + 1);
  std::fclose(f);
  return value;
}

// The idle tool's memory: started, drawn, left alone for two seconds.
void ToolIdleMemory(benchmark::State& state) {
  if (!Server(state)) return;
  std::string root = ToolSystem();
  if (root.empty()) {
    state.SkipWithError("the build could not be installed");
    return;
  }
  std::string tool = root + "/TQ/TQUpdate/bin/tqupdcnf";
  std::string trace = root + "/idle-trace.txt";
  for (auto _ : state) {
    unlink(trace.c_str());
    setenv("TQ_GUI_TRACE", trace.c_str(), 1);
    const char* argv[] = {tool.c_str(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ);
    unsetenv("TQ_GUI_TRACE");
    if (rc != 0) {
      state.SkipWithError("tqupdcnf could not be started");
      return;
    }
    bool drawn = false;
    for (int i = 0; i < 200 && !drawn; ++i) {
      FILE* f = std::fopen(trace.c_str(), "r");
      char line[4096];
      while (f && std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "drawn ", 6) == 0) drawn = true;
      if (f) std::fclose(f);
      if (!drawn) usleep(50000);
    }
    sleep(2);
    state.counters["rss_kib"] = static_cast<double>(RollupKiB(pid, "Rss"));
    state.counters["pss_kib"] = static_cast<double>(RollupKiB(pid, "Pss"));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    if (!drawn) {
      state.SkipWithError("tqupdcnf did not draw");
      return;
    }
  }
}

BENCHMARK(BaselineFirstDraw)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(GalleryFirstDraw)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BaselineToolSizeFirstDraw)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(ToolFirstDraw)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(ToolIdleMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--baseline") == 0)
    return Baseline(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) g_self.assign(self, static_cast<size_t>(n));
  if (argc >= 3 && std::strcmp(argv[1], "--size") == 0) {
    std::sscanf(argv[2], "%dx%d", &g_width, &g_height);
    argv[2] = argv[0];
    argc -= 2;
    argv += 2;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_tool_root.empty()) TqXRun("rm -rf " + TqXQuote(g_tool_root));
  return 0;
}
