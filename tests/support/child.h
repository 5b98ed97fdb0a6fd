// Child processes for multi-process tests: the test program runs itself
// again with "--tq-child ROLE ARGS..." and the registered role runs instead
// of the tests.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

using TqChildFn = int (*)(const std::vector<std::string>& args);

struct TqChildRegistrar {
  TqChildRegistrar(const char* role, TqChildFn fn);
};

// Defines a child role; its body returns the child's exit code.
#define TQ_CHILD_ROLE(role)                                                  \
  static int role##_child(const std::vector<std::string>& args);             \
  static TqChildRegistrar role##_registrar(#role, role##_child);             \
  static int role##_child([[maybe_unused]] const std::vector<std::string>& args)

// Starts the program at `path` with `args` (argv[0] is `path`) as a child
// process; returns its pid (-1 when it could not be forked).
pid_t TqSpawnProgram(const std::string& path, const std::vector<std::string>& args);

// Starts the test program as a child running `role` with `args`; returns its pid.
pid_t TqSpawnChild(const char* role, const std::vector<std::string>& args = {});

// Waits for a child; returns its exit code, or 128 + signal when killed.
int TqWaitChild(pid_t pid);

// Runs a command line through /bin/sh and returns its exit code; its standard
// output and error go to *out when out is not null.
int TqRunCommand(const std::string& command, std::string* out = nullptr);

// Runs a child role found in argv; returns -1 when argv names none.
int TqRunChildIfRequested(int argc, char** argv);

// Runs child role `role` of the test program in a private network and mount
// namespace with its own /sys and loopback up, after the shell commands
// `setup` (run there first); its output goes to *out. Returns the exit code,
// or -1 with the reason in *out when this machine cannot make such a
// namespace with veth devices (the caller skips).
int TqRunChildInNetNamespace(const std::string& setup, const char* role, std::string* out);
