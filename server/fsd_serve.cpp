// The listening process of `tqfsd serve`: one process per connection,
// bounded in all and per address, the live logins kept here for the
// connection processes, reload on SIGHUP and a clean stop on SIGTERM.
#include <map>
#include <string>
#include <vector>

#include "connection/ext.h"
#include "crypto/wipe.h"
#include "platform/file.h"
#include "platform/socket.h"
#include "platform/stop_signal.h"
#include "platform/system.h"
#include "platform/worker.h"
#include "server/fsd_login_cache.h"
#include "server/fsd_server.h"

namespace {

// How long one wait for clients and requests lasts, so that signals are seen.
constexpr int kPollMs = 200;
// How long connection processes get to end after a stop before they are killed.
constexpr int kStopGraceMs = 10000;

// One connection process.
struct Child {
  int pid;
  int number;           // the connection's number in logs
  std::string address;  // the client's numeric address
  PlatSocket cache;     // the listening end of its socket pair, or invalid once closed
};

// One listening socket and what it listens on.
struct Listener {
  PlatSocket socket;
  std::string address;
};

// Opens the listeners of `cfg`. 0, or -1 with why.
int OpenListeners(const FsdConfig& cfg, std::vector<Listener>* out, int* bound, std::string* error) {
  int port = cfg.port;
  for (const std::string& a : cfg.listen) {
    bool v6 = a.find(':') != std::string::npos;
    bool loopback = a == "127.0.0.1" || a == "::1";
    int got = 0;
    PlatSocket s = PlatSockListen(v6 ? PLAT_AF_INET6 : PLAT_AF_INET, port, loopback ? 1 : 0, &got);
    if (s == PLAT_INVALID_SOCKET) {
      *error = "cannot listen on " + a + " port " + std::to_string(port);
      return -1;
    }
    // With port 0 the first address's free port is taken by the others too.
    if (port == 0) port = got;
    *bound = got;
    out->push_back(Listener{s, a});
  }
  return 0;
}

// The number of connection processes serving `address`.
int CountFrom(const std::vector<Child>& children, const std::string& address) {
  int n = 0;
  for (const Child& c : children) n += c.address == address;
  return n;
}

// Answers one request of a connection process from the live logins. false
// when its socket pair closed or sent garbage (it is then closed here).
bool AnswerCache(FsdServer* s, Child* child) {
  FsdBytes body;
  FsdCacheRequest q{};
  FsdCacheAnswer a{FSD_CACHE_REFUSED, ""};
  bool ok = FsdCacheReadFrame(child->cache, &body, 1000) == 0 && FsdCacheDecodeRequest(body, &q) == 0;
  RVCryptoWipe(body.data(), body.size());
  if (ok) {
    FsdCacheApply(&s->logins, child->number, q, &a);
    ok = FsdCacheWriteFrame(child->cache, FsdCacheEncodeAnswer(a)) == 0;
  }
  RVCryptoWipe(q.saved_key.data(), q.saved_key.size());
  RVCryptoWipe(q.material.data(), q.material.size());
  if (!q.proof.empty()) RVCryptoWipe(q.proof.data(), q.proof.size());
  if (!ok) {
    PlatSockClose(child->cache);
    child->cache = PLAT_INVALID_SOCKET;
    FsdCacheDropOwner(&s->logins, child->number);
  }
  return ok;
}

// Reaps every ended connection process: its logins forgotten, its socket
// pair closed, one log line when it did not end well.
void ReapChildren(FsdServer* s, std::vector<Child>* children) {
  int code = 0;
  while (int pid = PlatReapWorker(&code)) {
    for (size_t i = 0; i < children->size(); ++i) {
      Child& c = (*children)[i];
      if (c.pid != pid) continue;
      if (code != 0) FsdLog(c.number, "the connection's process ended with %d", code);
      FsdCacheDropOwner(&s->logins, c.number);
      if (c.cache != PLAT_INVALID_SOCKET) PlatSockClose(c.cache);
      children->erase(children->begin() + static_cast<long>(i));
      break;
    }
  }
}

// Refuses a client above a limit: the close message, then the socket closed.
// The client reports a failed connection.
void Refuse(PlatSocket sock, int number, const std::string& address, const char* why) {
  FsdLog(number, "refused %s: %s", address.c_str(), why);
  RVExt* ext = RVExtFromSocket(sock, 1);
  if (!ext) return;
  RVExtSendClose(ext);
  RVExtFree(ext);
}

// The connection process: serves one client with its own copy of the server
// and ends.
[[noreturn]] void RunChild(FsdServer* s, PlatSocket sock, PlatSocket cache, int number,
                           const std::vector<Listener>& listeners, const std::vector<Child>& children) {
  for (const Listener& l : listeners) PlatSockClose(l.socket);
  for (const Child& c : children)
    if (c.cache != PLAT_INVALID_SOCKET) PlatSockClose(c.cache);
  // The live logins stay with the listening process only.
  for (FsdLiveLogin& l : s->logins) {
    RVCryptoWipe(l.saved_key.data(), l.saved_key.size());
    RVCryptoWipe(l.material.data(), l.material.size());
  }
  s->logins.clear();
  s->cache_fd = cache;
  s->next_session = number - 1;
  RVExt* ext = RVExtFromSocket(sock, 1);
  if (ext) FsdServeConnection(s, ext, number);
  PlatSockClose(cache);
  std::fflush(stderr);
  if (s->record) std::fflush(s->record);
  PlatWorkerExit(0);
}

// Rereads the configuration for new connections. A configuration that does
// not load keeps the old one (logged).
void Reload(FsdServer** current, const std::vector<std::string>& args) {
  FsdConfig config;
  std::string error;
  if (FsdConfigParse(args, &config, &error) != 0) {
    FsdLog(0, "reload failed, the configuration in use stays: %s", error.c_str());
    return;
  }
  FsdServer* next = new FsdServer;
  if (FsdServerOpen(config, next, &error) != 0) {
    FsdServerClose(next);
    delete next;
    FsdLog(0, "reload failed, the configuration in use stays: %s", error.c_str());
    return;
  }
  FsdServer* old = *current;
  next->logins = std::move(old->logins);
  next->connections = old->connections;
  // Listening addresses and the record file stay as started.
  next->config.listen = old->config.listen;
  next->config.port = old->config.port;
  FsdServerClose(old);
  delete old;
  *current = next;
  FsdLog(0, "configuration reloaded%s%s", config.config_file.empty() ? "" : " from ", config.config_file.c_str());
}

}  // namespace

int FsdServeRun(FsdServer** server, const std::vector<std::string>& args, std::string* error) {
  FsdServer* s = *server;
  if (PlatStopSignalsInstall() != 0 || PlatReloadSignalInstall() != 0) {
    *error = "cannot install the signal handlers";
    return -1;
  }
  std::vector<Listener> listeners;
  int bound = 0;
  if (OpenListeners(s->config, &listeners, &bound, error) != 0) {
    for (const Listener& l : listeners) PlatSockClose(l.socket);
    return -1;
  }
  if (!s->config.port_file.empty() &&
      PlatWriteFileAtomic(s->config.port_file.c_str(), std::to_string(bound) + "\n", 0644) != 0) {
    for (const Listener& l : listeners) PlatSockClose(l.socket);
    *error = "cannot write the port file " + s->config.port_file;
    return -1;
  }
  for (const Listener& l : listeners)
    FsdLog(0, "listening on %s port %d (%s security)", l.address.c_str(), bound, s->config.strict ? "strict" : "legacy");
  std::vector<Child> children;
  int accepted = 0;
  while (!PlatStopRequested() && (s->config.max_connections == 0 || accepted < s->config.max_connections)) {
    if (PlatReloadTaken()) {
      Reload(server, args);
      s = *server;
    }
    ReapChildren(s, &children);
    std::vector<PlatSocket> socks;
    for (const Listener& l : listeners) socks.push_back(l.socket);
    std::vector<size_t> owner;  // the child of each socket after the listeners
    for (size_t i = 0; i < children.size(); ++i) {
      if (children[i].cache == PLAT_INVALID_SOCKET) continue;
      socks.push_back(children[i].cache);
      owner.push_back(i);
    }
    std::vector<int> ready(socks.size(), 0);
    if (PlatSockWaitMany(socks.data(), static_cast<int>(socks.size()), kPollMs, ready.data()) <= 0) continue;
    for (size_t k = listeners.size(); k < socks.size(); ++k)
      if (ready[k]) AnswerCache(s, &children[owner[k - listeners.size()]]);
    for (size_t k = 0; k < listeners.size(); ++k) {
      if (!ready[k]) continue;
      PlatSocket sock = PlatSockAccept(listeners[k].socket, 0);
      if (sock == PLAT_INVALID_SOCKET) continue;
      int number = ++accepted;
      s->connections = accepted;
      char address[80] = "?";
      char why[128];
      PlatSockNumericAddress(sock, 1, address, sizeof address, why, sizeof why);
      ReapChildren(s, &children);  // a place freed while waiting counts
      if (static_cast<int>(children.size()) >= s->config.max_clients) {
        Refuse(sock, number, address, "too many clients");
        continue;
      }
      if (CountFrom(children, address) >= s->config.max_per_address) {
        Refuse(sock, number, address, "too many clients from this address");
        continue;
      }
      PlatSocket pair[2];
      if (PlatSocketPair(pair) != 0) {
        Refuse(sock, number, address, "no socket pair");
        continue;
      }
      std::fflush(stderr);
      if (s->record) std::fflush(s->record);
      int pid = PlatForkWorker();
      if (pid == 0) {
        PlatSockClose(pair[0]);
        RunChild(s, sock, pair[1], number, listeners, children);
      }
      PlatSockClose(pair[1]);
      PlatSockClose(sock);
      if (pid < 0) {
        PlatSockClose(pair[0]);
        FsdLog(number, "refused %s: no process for the connection", address);
        continue;
      }
      children.push_back(Child{pid, number, address, pair[0]});
    }
  }
  for (const Listener& l : listeners) PlatSockClose(l.socket);
  // The connection processes end on their own at --max-connections; on a stop
  // each is asked to end (it sends the close message), then killed.
  bool stopping = PlatStopRequested() != 0;
  if (stopping)
    for (const Child& c : children) PlatEndWorker(c.pid, 0);
  int64_t until = PlatMonotonicMs() + kStopGraceMs;
  while (!children.empty()) {
    ReapChildren(s, &children);
    for (Child& c : children)
      if (c.cache != PLAT_INVALID_SOCKET) {
        int r = 0;
        if (PlatSockWaitMany(&c.cache, 1, 0, &r) > 0 && r) AnswerCache(s, &c);
      }
    if (children.empty()) break;
    if (stopping && PlatMonotonicMs() >= until) {
      for (const Child& c : children) PlatEndWorker(c.pid, 1);
      until = PlatMonotonicMs() + kStopGraceMs;
    }
    if (!stopping && PlatStopRequested()) {
      stopping = true;
      for (const Child& c : children) PlatEndWorker(c.pid, 0);
      until = PlatMonotonicMs() + kStopGraceMs;
    }
    PlatSleepMs(20);
  }
  FsdLog(0, "stopped after %d connection(s)", accepted);
  return 0;
}
