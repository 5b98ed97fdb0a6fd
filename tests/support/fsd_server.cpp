// The real tqfsd for tests; see fsd_server.h.
#include "tests/support/fsd_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "tests/support/shell.h"

extern char** environ;

namespace {

// Errors are ignored through the error_code; an empty dir, as FsdServerTempDir returns on failure,
// is skipped.
void RemoveTree(const std::string& dir) {
  std::error_code ec;
  if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Runs a tqfsd administrator command with `input` on its standard input.
void RunTool(const std::string& input, const std::string& args) {
  std::string out, err;
  // printf '%s\n' feeds the input as one line ending in a newline; an empty input feeds nothing,
  // and both output streams are discarded.
  std::string feed = input.empty() ? "" : "printf '%s\\n' " + Quoted(input) + " | ";
  RunSplit(feed + Quoted(FsdServerProgram()) + " " + args, &out, &err);
}

// Kept outside the static so RemoveShared, an atexit handler that takes no argument, can find the
// directory.
std::string g_shared_dir;
void RemoveShared() { RemoveTree(g_shared_dir); }

}  // namespace

std::string FsdServerTempDir(const char* prefix) {
  // mkdtemp replaces the XXXXXX in place, so tmpl becomes the directory's name.
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  return ::mkdtemp(tmpl.data()) ? tmpl : "";
}

std::string FsdServerReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string FsdServerProgram() { return std::string(TQ_BINARY_DIR) + "/server/tqfsd"; }

const FsdServerFiles& FsdServerSharedFiles() {
  // The lambda runs once, in the initialization of the function-local static; every later call
  // returns the same files.
  static FsdServerFiles files = [] {
    FsdServerFiles f;
    f.dir = FsdServerTempDir("tq-fsd-files");
    g_shared_dir = f.dir;
    // Registered before the files are made, so the directory is removed at exit even when a tool
    // run fails.
    std::atexit(RemoveShared);
    f.host_key = f.dir + "/host.pem";
    f.accounts = f.dir + "/accounts.txt";
    RunTool("", "hostkey --bits 2048 --host localhost --out " + Quoted(f.host_key));
    struct Account {
      const char* user;
      const char* password;
    };
    // Each password goes to passwd add on standard input.
    for (Account a : {Account{"alice", "wonderland"}, Account{"old", "stale-pass"}, Account{"fetcher", "tqfs-fetch-pw"}})
      RunTool(a.password, "passwd --file " + Quoted(f.accounts) + " --scrypt 1024,8,1 add " + a.user);
    // "old" is expired only after it was added.
    RunTool("", "passwd --file " + Quoted(f.accounts) + " expire old");
    return f;
  }();
  return files;
}

std::vector<std::string> FsdServerSharedArgs() {
  const FsdServerFiles& f = FsdServerSharedFiles();
  // Port 0 lets the server pick a free port, which it writes to the --port-file the FsdServer
  // constructor adds.
  return {"--host-key", f.host_key, "--accounts", f.accounts, "--port", "0"};
}

FsdServer::FsdServer(const std::vector<std::string>& args, const FsdServerOptions& options) {
  dir_ = FsdServerTempDir("tq-fsd");
  std::vector<std::string> all = {FsdServerProgram(), "serve", "--port-file", dir_ + "/port"};
  if (options.record) all.insert(all.end(), {"--record", dir_ + "/record.txt"});
  all.insert(all.end(), args.begin(), args.end());
  // Everything the child needs is made before the fork.
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // Every environment entry is passed on, except those starting "TQ_TEST_SECOND_MS=" (18
  // characters) when the option asks for that.
  for (char** e = environ; *e; ++e)
    if (!options.unset_test_second || std::strncmp(*e, "TQ_TEST_SECOND_MS=", 18) != 0) envp.push_back(*e);
  envp.push_back(nullptr);
  const std::string err_path = dir_ + "/stderr.txt";
  pid_ = ::fork();
  if (pid_ == 0) {
    // The child's standard error goes to stderr.txt, which Log reads; when open fails it keeps the
    // parent's.
    int fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) ::dup2(fd, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // Polls the port file every 10 ms, up to 3000 times (about 30 s); atoi gives 0 for a missing or
  // empty file, and the loop stops early once fork failed or the child was reaped.
  for (int i = 0; i < 3000 && port_ == 0 && pid_ > 0; ++i) {
    port_ = std::atoi(FsdServerReadFile(dir_ + "/port").c_str());
    if (port_ == 0 && !Reaped()) SleepMs(10);
  }
}

FsdServer::~FsdServer() {
  // The process is ended before its directory is removed.
  Stop();
  RemoveTree(dir_);
}

bool FsdServer::Reaped() {
  // A process never forked or already reaped counts as ended.
  if (pid_ <= 0) return true;
  int st;
  // WNOHANG makes waitpid return at once; any result other than pid_ counts as still running.
  if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
  // Exit 3 is kept as 3; death by SIGTERM (15) is kept as 143.
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  pid_ = -1;
  return true;
}

std::vector<pid_t> FsdServer::Children() const {
  std::vector<pid_t> out;
  if (pid_ <= 0) return out;
  // The Linux /proc children file of the main thread lists the direct children's pids, separated
  // by blanks.
  std::istringstream in(FsdServerReadFile("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children"));
  for (pid_t p; in >> p;) out.push_back(p);
  std::sort(out.begin(), out.end());
  return out;
}

std::string FsdServer::RecordText() const { return FsdServerReadFile(dir_ + "/record.txt"); }

std::vector<std::string> FsdServer::RecordLines() const {
  std::vector<std::string> lines;
  std::istringstream in(RecordText());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool FsdServer::WaitRecordLine(const std::string& prefix, int limit_ms) const {
  // The whole record is reread each round; only the sleeps count toward limit_ms.
  for (int waited = 0; waited < limit_ms; waited += 10) {
    for (const std::string& l : RecordLines())
      if (l.rfind(prefix, 0) == 0) return true;
    SleepMs(10);
  }
  return false;
}

bool FsdServer::WaitRecordText(const std::string& part, int limit_ms) const {
  for (int waited = 0; waited < limit_ms; waited += 10) {
    if (RecordText().find(part) != std::string::npos) return true;
    SleepMs(10);
  }
  return false;
}

std::string FsdServer::Log() const { return FsdServerReadFile(dir_ + "/stderr.txt"); }

int FsdServer::Wait() {
  for (int i = 0; i < 3000 && !Reaped(); ++i) SleepMs(10);
  // -1 while it still runs, otherwise the status Reaped stored.
  return pid_ > 0 ? -1 : status_;
}

int FsdServer::Stop() {
  // When it was already reaped, Wait returns the stored status at once.
  if (pid_ > 0) ::kill(pid_, SIGTERM);
  int rc = Wait();
  // Still running after Wait's 30 s: SIGKILL and a blocking waitpid leave no zombie, and rc stays
  // -1.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  return rc;
}
