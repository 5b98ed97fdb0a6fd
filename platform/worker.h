// Worker processes of a server: one forked per connection, reaped without
// blocking, ended by signal, and joined to the parent by a socket pair; and
// the reload request (SIGHUP) beside the stop request of stop_signal.h.
#pragma once

#include "platform/socket.h"

// Forks the calling process: 0 in the child, the child's process id in the
// parent, -1 when no process could be made.
int PlatForkWorker();

// Reaps one ended child without waiting: its process id (and how it ended in
// *exit_code: the exit status, or 128 + the signal), or 0 when none has ended.
int PlatReapWorker(int* exit_code);

// Asks a worker to end (SIGTERM), or ends it at once (`kill` 1: SIGKILL).
void PlatEndWorker(int pid, int kill);

// Ends the calling (child) process at once with `code`, without running
// the parent's exit handlers.
[[noreturn]] void PlatWorkerExit(int code);

// A connected pair of stream sockets. 0, or -1.
int PlatSocketPair(PlatSocket out[2]);

// Installs the reload request on SIGHUP. 0 or -1.
int PlatReloadSignalInstall();

// 1 once when a reload was requested since the last call (the request is
// taken), else 0.
int PlatReloadTaken();
