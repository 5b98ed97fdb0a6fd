// Child processes for multi-process tests.
#include "tests/support/child.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A function-local static, so registrars in other files that run during static initialization
// always find the map built, whatever order those files initialize in.
std::map<std::string, TqChildFn>& Roles() {
  static std::map<std::string, TqChildFn> roles;
  return roles;
}

}  // namespace

TqChildRegistrar::TqChildRegistrar(const char* role, TqChildFn fn) { Roles()[role] = fn; }

pid_t TqSpawnProgram(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::string> all = {path};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Every stdio stream is flushed before the fork, so output still buffered is not written a
  // second time by the child.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  // In the child, execv replaces the process; 127 is the exit code when it fails, and _exit skips
  // atexit handlers and the copied stdio buffers.
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// The test program runs itself again through /proc/self/exe with "--tq-child ROLE" first, which
// TqRunChildIfRequested in the child recognizes.
pid_t TqSpawnChild(const char* role, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"--tq-child", role};
  all.insert(all.end(), args.begin(), args.end());
  return TqSpawnProgram("/proc/self/exe", all);
}

int TqWaitChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by SIGTERM (15) gives 143, as a shell reports it.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int TqRunCommand(const std::string& command, std::string* out) {
  // Standard error is merged into the pipe, so *out holds both streams as they were written.
  std::string cmd = command + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  // The output is read to its end even when out is null, so the command never blocks on a full
  // pipe.
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
    if (out) out->append(buf, n);
  int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int TqRunChildIfRequested(int argc, char** argv) {
  // argv must hold "--tq-child" and a role; otherwise -1 tells the caller to run the tests.
  if (argc < 3 || std::strcmp(argv[1], "--tq-child") != 0) return -1;
  auto it = Roles().find(argv[2]);
  if (it == Roles().end()) {
    std::fprintf(stderr, "unknown child role %s\n", argv[2]);
    // 126 marks an unknown role, apart from 127 for a failed exec.
    return 126;
  }
  std::vector<std::string> args(argv + 3, argv + argc);
  return it->second(args);
}

int TqRunChildInNetNamespace(const std::string& setup, const char* role, std::string* out) {
  // A first throwaway namespace probes whether a veth pair can be made here at all.
  if (TqRunCommand("unshare -n -m sh -c 'mount -t sysfs none /sys && ip link add tqv0 type veth peer name tqv1'",
                   out) != 0) {
    *out = "no private network namespace with veth devices here: " + *out;
    return -1;
  }
  // The child runs through /proc/<pid>/exe of this test process, because inside the shell
  // /proc/self would name the shell.
  return TqRunCommand("unshare -n -m sh -c 'mount -t sysfs none /sys && ip link set lo up && " + setup +
                          " && exec /proc/" + std::to_string(::getpid()) + "/exe --tq-child " + role + "'",
                      out);
}
