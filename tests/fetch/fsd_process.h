// The real `tqfsd serve` for the tqfs fetch tests: a host key and an
// account made once per test program with tqfsd's own commands, and a
// server process serving a root directory on a free loopback port.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The account every served login accepts, and the host key.
struct FsdFiles {
  std::string dir;       // a temporary directory, removed at exit
  std::string host_key;  // RSA 2,048 bits
  std::string accounts;  // the user below
  std::string user = "fetcher";
  std::string password = "tqfs-fetch-pw";  // plain
};

// Made on first use.
const FsdFiles& FsdSharedFiles();

// The path of the built tqfsd.
std::string FsdProgram();

// One `tqfsd serve --root ROOT` with `extra` options, on a free loopback
// port, without the test clock TQ_TEST_SECOND_MS (its own limits are the
// real ones); stopped with SIGTERM by the destructor.
class FsdProcess {
 public:
  FsdProcess(const std::string& root, const std::vector<std::string>& extra = {});
  ~FsdProcess();
  FsdProcess(const FsdProcess&) = delete;
  FsdProcess& operator=(const FsdProcess&) = delete;
  // The port it listens on; 0 when it did not start.
  int port() const { return port_; }
  // What it wrote on standard error so far.
  std::string Log() const;
  // Stops it (SIGTERM, then waits); the port is then free.
  void Stop();

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A new directory below the system's temporary directory, named from
// `prefix`; "" when it cannot be made.
std::string FsdTempDir(const char* prefix);

// The text of a file, or "".
std::string FsdReadFile(const std::string& path);

// The SHA-256 of a file in hexadecimal by the sha256sum command, or "".
std::string FsdSha256(const std::string& path);
