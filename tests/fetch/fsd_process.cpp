// The real tqfsd for the fetch tests; see fsd_process.h.
#include "tests/fetch/fsd_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/system.h"
#include "tests/support/child.h"

std::string FsdProgram() { return std::string(TQ_BINARY_DIR) + "/server/tqfsd"; }

std::string FsdTempDir(const char* prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  return mkdtemp(tmpl.data()) ? tmpl : "";
}

std::string FsdReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string FsdSha256(const std::string& path) {
  std::string out;
  if (TqRunCommand("sha256sum '" + path + "'", &out) != 0) return "";
  return out.substr(0, out.find(' '));
}

const FsdFiles& FsdSharedFiles() {
  static FsdFiles f = [] {
    FsdFiles x;
    x.dir = FsdTempDir("tq-fetch-fsd");
    static std::string made;
    made = x.dir;
    std::atexit([] { TqRunCommand("rm -rf " + made); });
    x.host_key = x.dir + "/host.pem";
    x.accounts = x.dir + "/accounts.txt";
    TqRunCommand(FsdProgram() + " hostkey --bits 2048 --host localhost --out " + x.host_key + " >/dev/null 2>&1");
    TqRunCommand("printf '%s\\n' '" + x.password + "' | " + FsdProgram() + " passwd --file " + x.accounts +
                 " --scrypt 1024,8,1 add " + x.user + " >/dev/null 2>&1");
    return x;
  }();
  return f;
}

FsdProcess::FsdProcess(const std::string& root, const std::vector<std::string>& extra) {
  const FsdFiles& f = FsdSharedFiles();
  dir_ = FsdTempDir("tq-fetch-serve");
  std::vector<std::string> args = {FsdProgram(), "serve",       "--host-key",   f.host_key,  "--accounts",
                                   f.accounts,   "--port",      "0",            "--port-file", dir_ + "/port",
                                   "--root",     root,          "--fail-delay-ms", "10",     "--dh",
                                   "ffdhe2048"};
  args.insert(args.end(), extra.begin(), extra.end());
  pid_ = fork();
  if (pid_ == 0) {
    // The server keeps its own limits (a login's grace of 30 seconds) when
    // a test shortens the client's seconds.
    unsetenv("TQ_TEST_SECOND_MS");
    int fd = open((dir_ + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) dup2(fd, 2);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  for (int i = 0; i < 3000 && port_ == 0; ++i) {
    port_ = std::atoi(FsdReadFile(dir_ + "/port").c_str());
    if (port_ == 0) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      PlatSleepMs(10);
    }
  }
}

void FsdProcess::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int st;
    waitpid(pid_, &st, 0);
  }
  pid_ = -1;
}

FsdProcess::~FsdProcess() {
  Stop();
  TqRunCommand("rm -rf " + dir_);
}

std::string FsdProcess::Log() const { return FsdReadFile(dir_ + "/stderr.txt"); }
