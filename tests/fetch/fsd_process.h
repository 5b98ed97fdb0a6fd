// The real `tqfsd serve` for the tqfs fetch tests: the test support's
// shared host key and accounts, and a server process serving a root
// directory on a free loopback port.
#pragma once

#include <string>
#include <vector>

#include "tests/support/fsd_server.h"

// The account every served login accepts, and the host key.
struct FsdFiles {
  std::string dir;       // a temporary directory, removed at exit
  std::string host_key;  // RSA 2,048 bits
  std::string accounts;  // holds the user below
  std::string user = "fetcher";
  std::string password = "tqfs-fetch-pw";  // plain
};

// Made on first use.
const FsdFiles& FsdSharedFiles();

// The path of the built tqfsd.
inline std::string FsdProgram() { return FsdServerProgram(); }

// One `tqfsd serve --root ROOT` with `extra` options, on a free loopback
// port, without the test clock TQ_TEST_SECOND_MS (its own limits are the
// real ones); stopped with SIGTERM by the destructor.
class FsdProcess : public FsdServer {
 public:
  FsdProcess(const std::string& root, const std::vector<std::string>& extra = {});
};

// A new directory below the system's temporary directory, named from
// `prefix`; "" when it cannot be made.
inline std::string FsdTempDir(const char* prefix) { return FsdServerTempDir(prefix); }

// The text of a file, or "".
inline std::string FsdReadFile(const std::string& path) { return FsdServerReadFile(path); }

// The SHA-256 of a file in hexadecimal by the sha256sum command, or "".
std::string FsdSha256(const std::string& path);
