// The real tqfsd for the fetch tests; see fsd_process.h.
#include "tests/fetch/fsd_process.h"

#include "tests/support/child.h"

std::string FsdSha256(const std::string& path) {
  std::string out;
  if (TqRunCommand("sha256sum '" + path + "'", &out) != 0) return "";
  return out.substr(0, out.find(' '));
}

const FsdFiles& FsdSharedFiles() {
  static const FsdFiles f = [] {
    const FsdServerFiles& shared = FsdServerSharedFiles();
    FsdFiles x;
    x.dir = shared.dir;
    x.host_key = shared.host_key;
    x.accounts = shared.accounts;
    return x;
  }();
  return f;
}

namespace {

std::vector<std::string> ServeArgs(const std::string& root, const std::vector<std::string>& extra) {
  std::vector<std::string> args = FsdServerSharedArgs();
  args.insert(args.end(), {"--root", root, "--fail-delay-ms", "10", "--dh", "ffdhe2048"});
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

}  // namespace

// The server keeps its own limits (a login's grace of 30 seconds) when a
// test shortens the client's seconds.
FsdProcess::FsdProcess(const std::string& root, const std::vector<std::string>& extra)
    : FsdServer(ServeArgs(root, extra), FsdServerOptions{.unset_test_second = true}) {}
