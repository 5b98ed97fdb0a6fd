// Connection records: making them over a transport, the server's listen and
// accept, breaking, closing and freeing, the runtime's list of connections.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "connection/ext.h"
#include "connection/ext_internal.h"
#include "connection/ext_runtime.h"
#include "platform/system.h"
#include "runtime/mutex.h"
#include "runtime/report.h"
#include "runtime/util.h"

namespace {

// The runtime's connections. Threads make and free connections of their own
// at once, before RVExtInit too, so every use of the list holds ListLock().
std::vector<RVExt*>& List() {
  static std::vector<RVExt*> list;
  return list;
}

// The list's own lock, taken last (inside the runtime mutex).
std::mutex& ListLock() {
  static std::mutex lock;
  return lock;
}

RVMutex* NewMutex() {
  RVMutex* m = RVMutexAlloc();
  RVMutexCreate(m, nullptr);
  return m;
}

}  // namespace

int RVExtSecondMs() { return static_cast<int>(RVSecondMs()); }

void RVExtInitRecord(RVExt* e) {
  e->transport_kind = 1;
  e->msg_start = -1;
  e->cipher_algorithm = RV_CIPHER_NONE;
  e->second_ms = RVExtSecondMs();
}

// Makes a record over a transport end that is already connected. The record starts open and
// flagged to send a close when freed. Any nonzero `server` sets RVEXT_SERVER. The record is linked
// into the list, so it must be released with RVExtFree, which also unlinks it.
RVExt* RVExtFromTransport(RVTransportEnd io, int server) {
  auto* e = new RVExt{};
  RVExtInitRecord(e);
  e->io = io;
  e->flags = RVEXT_OPEN | RVEXT_SEND_CLOSE | (server ? static_cast<uint32_t>(RVEXT_SERVER) : 0u);
  e->send_mutex = NewMutex();
  e->get_mutex = NewMutex();
  e->attr_mutex = NewMutex();
  RVExtLink(e);
  return e;
}

// RVEXT_OWNS_SOCKET is set after the record is made, so records made directly from a transport end
// never carry it.
RVExt* RVExtFromSocket(PlatSocket s, int server) {
  RVExt* e = RVExtFromTransport(RVTransportSocket(s, 1), server);
  e->flags |= RVEXT_OWNS_SOCKET;
  return e;
}

// On failure, returns PLAT_INVALID_SOCKET after reporting the port and the platform error.
PlatSocket RVExtListen(int port, int loopback, int* bound_port) {
  PlatSocket s = PlatSockListen(PLAT_AF_INET, port, loopback, bound_port);
  if (s == PLAT_INVALID_SOCKET) RVReportError("RVExtListen() - listen on port %d failed: %d", port, PlatSockLastError());
  return s;
}

RVExt* RVExtAccept(PlatSocket listener, int timeout_ms) {
  PlatSocket s = PlatSockAccept(listener, timeout_ms);
  if (s == PLAT_INVALID_SOCKET) {
    // A timeout returns null without a report, so callers can poll in a loop; any other accept
    // error is reported first.
    if (PlatSockLastError() != WSAETIMEDOUT) RVReportError("RVExtAccept() - accept failed: %d", PlatSockLastError());
    return nullptr;
  }
  return RVExtFromSocket(s, 1);
}

// Only the first break shuts the transport down. Only the first nonzero code is kept: a break with
// 0 and then 104 stores 104, while 104 and then 32 keeps 104. Emptying the input buffer leaves
// later reads nothing buffered to return.
void RVExtBreak(RVExt* e, int code) {
  if (e->io.ops && !(e->flags & RVEXT_BROKEN)) e->io.ops->shutdown(e->io.ctx);
  if (e->error_code == 0) e->error_code = code;
  e->flags |= RVEXT_BROKEN;
  e->in_pos = e->in_end = 0;
}

// Reports only while the connection is still unbroken, so a connection reports at most one fault
// this way.
void RVExtFail(RVExt* e, const char* text) {
  if (!(e->flags & RVEXT_BROKEN)) RVReportError("%s", text);
  RVExtBreak(e, 0);
}

// Nulling `io.ops` after closing keeps RVExtFree from closing the transport a second time.
// Clearing RVEXT_OPEN makes a repeated call return at once.
void RVExtSendClose(RVExt* e) {
  if (!(e->flags & RVEXT_OPEN)) return;
  if (!(e->flags & RVEXT_BROKEN)) {
    RVExtSendSimple(e, RVMSG_CLOSE, 0, nullptr, 0);
    RVExtFlush(e);
  }
  e->flags &= ~RVEXT_OPEN;
  if (e->io.ops) {
    e->io.ops->close(e->io.ctx);
    e->io.ops = nullptr;
  }
}

void RVExtCloseLinger(RVExt* e, int ms) {
  if (!(e->flags & RVEXT_OPEN)) return;
  if (!(e->flags & RVEXT_BROKEN)) {
    RVExtSendSimple(e, RVMSG_CLOSE, 0, nullptr, 0);
    RVExtFlush(e);
    int64_t until = PlatMonotonicMs() + ms;
    unsigned char sink[4096];
    // Discards incoming bytes until the peer-closed flag is set, the transport ends or fails, a
    // read times out, or `ms` has passed.
    while (e->io.ops && !(e->flags & RVEXT_PEER_CLOSED)) {
      int64_t left = until - PlatMonotonicMs();
      if (left <= 0) break;
      int err = 0;
      int n = e->io.ops->recv(e->io.ctx, sink, static_cast<int>(sizeof sink), static_cast<int>(left), &err);
      if (n == 0 || n == -1 || n == RV_TRANSPORT_TIMEOUT) break;
    }
  }
  // Clearing RVEXT_SEND_CLOSE keeps RVExtFree from trying to send a close again.
  e->flags &= ~(RVEXT_OPEN | RVEXT_SEND_CLOSE);
  if (e->io.ops) {
    e->io.ops->close(e->io.ctx);
    e->io.ops = nullptr;
  }
}

void RVExtFree(RVExt* e) {
  if (!e) return;
  if (e->flags & RVEXT_SEND_CLOSE) RVExtSendClose(e);
  if (e->io.ops) e->io.ops->close(e->io.ctx);
  for (RVMsg* m : e->received) RVMsgFree(m);
  RVChannelFree(e);
  RVMutexFree(e->send_mutex);
  RVMutexFree(e->get_mutex);
  RVMutexFree(e->attr_mutex);
  // The runtime mutex is taken before the list lock, the order every list user here keeps.
  RVMutex* m = RVExtRuntimeMutex();
  if (m) RVMutexLock(m);
  {
    std::lock_guard<std::mutex> hold(ListLock());
    auto& list = List();
    list.erase(std::remove(list.begin(), list.end(), e), list.end());
  }
  if (m) RVMutexUnlock(m);
  delete e;
}

// Each record is freed outside the list lock, because RVExtFree takes the runtime mutex and the
// list lock itself. Records are freed newest first until the list is empty.
void RVExtFreeAll() {
  for (;;) {
    RVExt* last = nullptr;
    {
      std::lock_guard<std::mutex> hold(ListLock());
      if (List().empty()) return;
      last = List().back();
    }
    RVExtFree(last);
  }
}

int RVExtCount() {
  std::lock_guard<std::mutex> hold(ListLock());
  return static_cast<int>(List().size());
}

// `match` runs while both locks are held, so it must not call anything here that takes them again.
// Returns the first match in link order, skipping `except`.
RVExt* RVExtFind(bool (*match)(RVExt* ext, const void* ctx), const void* ctx, const RVExt* except) {
  RVMutex* m = RVExtRuntimeMutex();
  if (m) RVMutexLock(m);
  RVExt* found = nullptr;
  {
    std::lock_guard<std::mutex> hold(ListLock());
    for (RVExt* e : List())
      if (e != except && match(e, ctx)) {
        found = e;
        break;
      }
  }
  if (m) RVMutexUnlock(m);
  return found;
}

void RVExtLink(RVExt* e) {
  RVMutex* m = RVExtRuntimeMutex();
  if (m) RVMutexLock(m);
  {
    std::lock_guard<std::mutex> hold(ListLock());
    List().push_back(e);
  }
  if (m) RVMutexUnlock(m);
}
