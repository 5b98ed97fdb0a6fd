// Peer servers of the fetch benchmarks.
#include "bench/support/peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// Killed and reaped by BenchStopPeers, including peers whose port never opened.
std::vector<pid_t> g_peers;  // started and not yet ended

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

// true when something accepts connections on loopback `port`.
bool Listening(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(port);
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

}  // namespace

// The system picks a free port for port 0; it is read back and the socket closed. 0 when binding
// fails.
int BenchFreePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(0);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

// The child's standard streams go to /dev/null; it exits 126 when the directory cannot be entered
// and 127 when the program cannot be run.
bool BenchStartPeer(const std::vector<std::string>& argv, const std::string& dir, int port) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (pid < 0) return false;
  g_peers.push_back(pid);
  // 400 tries 50 ms apart: up to about 20 s for the peer to listen.
  for (int i = 0; i < 400; ++i) {
    if (Listening(port)) return true;
    ::usleep(50 * 1000);
  }
  return false;
}

void BenchStopPeers() {
  for (pid_t p : g_peers) {
    ::kill(p, SIGTERM);
    ::waitpid(p, nullptr, 0);
  }
  g_peers.clear();
}

// mkdtemp fills in the XXXXXX; the variables set point this process and its children into the new
// tree. Empty when it cannot be made.
std::string BenchMakeSystem(const char* prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) return "";
  for (const char* d : {"/system", "/home", "/common", "/www", "/out"}) std::filesystem::create_directories(tmpl + d);
  ::setenv("TQ_SYSTEM_ROOT", (tmpl + "/system").c_str(), 1);
  ::setenv("HOME_TQ", (tmpl + "/home").c_str(), 1);
  ::setenv("TQ_FOLDER_COMMON_APPDATA", (tmpl + "/common").c_str(), 1);
  return tmpl;
}

// A fixed linear congruential sequence gives the same bytes each run, each byte the top eight bits
// of the state; the last chunk is cut short, so 1.5 MiB is written as 1 MiB and 0.5 MiB.
void BenchWritePattern(const std::string& path, size_t size) {
  std::ofstream f(path, std::ios::binary);
  std::string chunk(1 << 20, '\0');
  uint32_t x = 12345;
  for (size_t i = 0; i < size; i += chunk.size()) {
    for (char& ch : chunk) ch = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    size_t n = size - i < chunk.size() ? size - i : chunk.size();
    f.write(chunk.data(), static_cast<std::streamsize>(n));
  }
}
