// Worker processes and the reload request; see platform/worker.h.
#include "platform/worker.h"

#include <csignal>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Set by the SIGHUP handler and cleared by PlatReloadTaken.
volatile std::sig_atomic_t g_reload = 0;

extern "C" void OnReloadSignal(int) { g_reload = 1; }

}  // namespace

int PlatForkWorker() {
  pid_t pid = ::fork();
  // Returns 0 in the child and the child's id in the parent.
  return pid < 0 ? -1 : static_cast<int>(pid);
}

int PlatReapWorker(int* exit_code) {
  int st = 0;
  // WNOHANG with -1 polls any child without blocking; 0 when none has ended or there are no
  // children.
  pid_t pid = ::waitpid(-1, &st, WNOHANG);
  if (pid <= 0) return 0;
  // A normal exit gives its status, death by signal gives 128 plus the signal (SIGKILL 9 gives
  // 137), and anything else -1.
  if (exit_code) *exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
  return static_cast<int>(pid);
}

void PlatEndWorker(int pid, int kill) {
  if (pid > 0) ::kill(pid, kill ? SIGKILL : SIGTERM);
}

void PlatWorkerExit(int code) { ::_exit(code); }

int PlatSocketPair(PlatSocket out[2]) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return -1;
  out[0] = fds[0];
  out[1] = fds[1];
  return 0;
}

int PlatReloadSignalInstall() {
  struct sigaction sa = {};
  sa.sa_handler = OnReloadSignal;
  sigemptyset(&sa.sa_mask);
  return ::sigaction(SIGHUP, &sa, nullptr) == 0 ? 0 : -1;
}

int PlatReloadTaken() {
  // Test and clear: several SIGHUPs before one poll are reported as a single reload.
  if (!g_reload) return 0;
  g_reload = 0;
  return 1;
}
