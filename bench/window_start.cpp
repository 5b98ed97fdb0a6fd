// From exec to the first complete drawing of a window, on a private Xvfb
// started here: tqlayout showing the largest gallery layout (every kind of
// widget, menus, status bar) beside a baseline, this program run again as
// a bare FLTK instance that shows one empty window of the same size. Both
// append "drawn" to a file once their first drawing is complete (the
// toolkit's test-only trace, "drawn TITLE"; the baseline's own line),
// which this program watches with inotify. The ratio of the two times is
// the price of the toolkit at start-up.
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
#include <string>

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

BENCHMARK(BaselineFirstDraw)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(GalleryFirstDraw)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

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
  return 0;
}
