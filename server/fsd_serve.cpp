// The listening loop of `tqfsd serve`: one thread per connection.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "connection/ext.h"
#include "platform/file.h"
#include "platform/socket.h"
#include "platform/stop_signal.h"
#include "server/fsd_server.h"

namespace {

// How long one accept waits, so that a stop request is seen.
constexpr int kAcceptPollMs = 200;

// A connection's thread and whether it has finished.
struct Worker {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

// Joins the workers that have finished (all of them when `all`).
void Reap(std::vector<Worker>* workers, bool all) {
  for (size_t i = 0; i < workers->size();) {
    Worker& w = (*workers)[i];
    if (all || w.done->load()) {
      w.thread.join();
      workers->erase(workers->begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
}

}  // namespace

int FsdServeRun(FsdServer* s, std::string* error) {
  const FsdConfig& cfg = s->config;
  if (PlatStopSignalsInstall() != 0) {
    *error = "cannot install the stop signals";
    return -1;
  }
  int bound = 0;
  PlatSocket listener = RVExtListen(cfg.port, cfg.listen == "127.0.0.1" ? 1 : 0, &bound);
  if (listener == PLAT_INVALID_SOCKET) {
    *error = "cannot listen on " + cfg.listen + " port " + std::to_string(cfg.port);
    return -1;
  }
  if (!cfg.port_file.empty() && PlatWriteFileAtomic(cfg.port_file.c_str(), std::to_string(bound) + "\n", 0644) != 0) {
    PlatSockClose(listener);
    *error = "cannot write the port file " + cfg.port_file;
    return -1;
  }
  std::fprintf(stderr, "tqfsd: listening on %s port %d (%s security)\n", cfg.listen.c_str(), bound,
               cfg.strict ? "strict" : "legacy");
  std::vector<Worker> workers;
  int accepted = 0;
  while (!PlatStopRequested() && (cfg.max_connections == 0 || accepted < cfg.max_connections)) {
    Reap(&workers, false);
    RVExt* ext = RVExtAccept(listener, kAcceptPollMs);
    if (!ext) continue;
    int number = ++accepted;
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      s->connections = accepted;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers.push_back(Worker{std::thread([s, ext, number, done] {
                               FsdServeConnection(s, ext, number);
                               done->store(true);
                             }),
                             done});
  }
  PlatSockClose(listener);
  Reap(&workers, true);
  std::fprintf(stderr, "tqfsd: stopped after %d connection(s)\n", accepted);
  return 0;
}
