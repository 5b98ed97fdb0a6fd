// The real `tqfsd serve` for tests: one set of files every test program
// shares (a host key and an accounts file, made with tqfsd's own commands
// once per program and removed at exit), and a server process on a free
// loopback port in a fresh temporary directory of its own.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The shared files. The accounts file holds "alice" (password
// "wonderland"), "old" (password "stale-pass", expired) and "fetcher"
// (password "tqfs-fetch-pw"), each with the cheap scrypt cost 1024,8,1.
struct FsdServerFiles {
  std::string dir;       // a temporary directory, removed at exit
  std::string host_key;  // RSA 2,048 bits for the host "localhost"
  std::string accounts;
};

// Made on first use.
const FsdServerFiles& FsdServerSharedFiles();

// The path of the built tqfsd.
std::string FsdServerProgram();

// A new directory below the system's temporary directory, named from
// `prefix`; "" when it cannot be made.
std::string FsdServerTempDir(const char* prefix);

// The text of a file, or "".
std::string FsdServerReadFile(const std::string& path);

// The options that serve the shared files on a free port:
// --host-key, --accounts and --port 0.
std::vector<std::string> FsdServerSharedArgs();

// How the process is started beside its arguments.
struct FsdServerOptions {
  bool record = false;             // --record into the process's directory
  bool unset_test_second = false;  // the child runs without TQ_TEST_SECOND_MS
};

// One `tqfsd serve` with a port file and its standard error in a fresh
// directory, plus `args`; stopped and its directory removed by the destructor.
class FsdServer {
 public:
  FsdServer(const std::vector<std::string>& args, const FsdServerOptions& options);
  ~FsdServer();
  FsdServer(const FsdServer&) = delete;
  FsdServer& operator=(const FsdServer&) = delete;

  // The port it listens on; 0 when it did not start (waits up to 30 s for it).
  int port() const { return port_; }
  // Its process id; -1 once it ended.
  pid_t pid() const { return pid_; }
  // The process ids of its connection processes, oldest first.
  std::vector<pid_t> Children() const;
  // The record file so far, as one text and as lines.
  std::string RecordText() const;
  std::vector<std::string> RecordLines() const;
  // Waits up to `limit_ms` until a record line starts with `prefix`; true then.
  bool WaitRecordLine(const std::string& prefix, int limit_ms) const;
  // Waits up to `limit_ms` until the record holds `part` anywhere; true then.
  bool WaitRecordText(const std::string& part, int limit_ms) const;
  // Standard error so far.
  std::string Log() const;
  // SIGTERM, then its exit status (-1 when it did not end within 30 s; it
  // is killed then).
  int Stop();
  // Waits for it to end on its own (up to 30 s); its exit status or -1.
  int Wait();

 private:
  // true when it has ended (its status kept); does not wait.
  bool Reaped();

  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  int status_ = -1;
};
