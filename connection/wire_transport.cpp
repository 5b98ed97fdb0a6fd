// The socket and in-memory transports.
#include "connection/wire_transport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// --- socket ---

// Bytes a socket end takes from the kernel per receive at most; a caller's
// smaller receives are served from them.
constexpr int kSockInBuf = 64 * 1024;

// A wait for bytes on a busy end first looks again for a short while before
// it sleeps: in a request and reply exchange the answer often comes within
// microseconds, and waking a sleeping receiver costs both ends more than
// that (a cross-processor wake-up, dear on virtual machines). After a spin
// that found nothing, the next waits sleep at once: kSpinRest of them, twice
// as many after each further spin in vain up to kSpinRestMost, back to
// kSpinRest after a spin that found bytes. So an idle or slow peer, or a
// machine too busy to answer at once, costs almost nothing. The spin yields
// the processor on every turn.
constexpr auto kSpinTime = std::chrono::microseconds(200);
constexpr int kSpinRest = 16;
constexpr int kSpinRestMost = 1024;

struct SocketEnd {
  PlatSocket s;
  int owns;
  std::unique_ptr<unsigned char[]> in;  // received bytes not yet handed out (made at the first receive)
  int in_pos = 0;                       // next byte of `in` to hand out
  int in_end = 0;                       // end of the bytes in `in`
  // in_end - in_pos, for `ready` and `wait` on another thread than the receiver.
  std::atomic<int> held{0};
  // Waits still to sleep at once, and how many the next spin in vain gives
  // (see kSpinTime). A new end rests first: a login's few slow exchanges
  // never spin.
  std::atomic<int> spin_rest{kSpinRest};
  std::atomic<int> spin_rest_next{kSpinRest};
};

// Looks for bytes on `e` for up to kSpinTime when the end is busy: 1 when
// bytes (or the peer's close, or an error) came, 0 when the caller should
// sleep in its wait.
int SpinForInput(SocketEnd* e) {
  int rest = e->spin_rest.load(std::memory_order_relaxed);
  if (rest > 0) {
    e->spin_rest.store(rest - 1, std::memory_order_relaxed);
    return 0;
  }
  auto until = std::chrono::steady_clock::now() + kSpinTime;
  do {
    if (PlatSockWait(e->s, 0, 0) != 0) {
      e->spin_rest_next.store(kSpinRest, std::memory_order_relaxed);
      return 1;
    }
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < until);
  int next = e->spin_rest_next.load(std::memory_order_relaxed);
  e->spin_rest.store(next, std::memory_order_relaxed);
  e->spin_rest_next.store(next < kSpinRestMost ? next * 2 : kSpinRestMost, std::memory_order_relaxed);
  return 0;
}

int SockSend(void* ctx, const unsigned char* data, int len, int timeout_ms, int* err) {
  auto* e = static_cast<SocketEnd*>(ctx);
  for (;;) {
    int n = PlatSockSend(e->s, reinterpret_cast<const char*>(data), len);
    if (n > 0) return n;
    if (n == 0) return 0;
    int code = PlatSockLastError();
    if (code != WSAEWOULDBLOCK) {
      *err = code;
      return -1;
    }
    int r = PlatSockWait(e->s, 1, timeout_ms);
    if (r == 0) return 0;
    if (r < 0) {
      *err = PlatSockLastError();
      return -1;
    }
  }
}

// One receive from the socket into `buf`: what is there, waiting up to
// `timeout_ms` only when nothing is. As the transport's receive.
int SockRecvOnce(SocketEnd* e, unsigned char* buf, int len, int timeout_ms, int* err) {
  // The socket does not block: take what is there, spin a while on a busy
  // end, and wait only when nothing came.
  int wait = -1;
  bool spun = timeout_ms == 0;
  for (;;) {
    int n = PlatSockRecv(e->s, reinterpret_cast<char*>(buf), len, wait);
    if (n >= 0) return n;
    int code = PlatSockLastError();
    if (code == WSAETIMEDOUT) return RV_TRANSPORT_TIMEOUT;
    if (code == WSAEWOULDBLOCK) {  // nothing there (or readable but nothing after all): wait
      if (!spun) {
        spun = true;
        if (SpinForInput(e)) continue;
      }
      wait = timeout_ms;
      continue;
    }
    *err = code;
    return -1;
  }
}

// Hands out buffered bytes first; a receive smaller than the buffer fills
// the buffer with what the socket has (one system call for many small
// receives), a larger one goes to the caller directly.
int SockRecv(void* ctx, unsigned char* buf, int len, int timeout_ms, int* err) {
  auto* e = static_cast<SocketEnd*>(ctx);
  if (len <= 0) return 0;
  if (e->in_pos >= e->in_end) {
    if (len >= kSockInBuf) return SockRecvOnce(e, buf, len, timeout_ms, err);
    if (!e->in) e->in = std::make_unique<unsigned char[]>(kSockInBuf);
    int n = SockRecvOnce(e, e->in.get(), kSockInBuf, timeout_ms, err);
    if (n <= 0) return n;
    e->in_pos = 0;
    e->in_end = n;
  }
  int n = std::min(len, e->in_end - e->in_pos);
  std::memcpy(buf, e->in.get() + e->in_pos, static_cast<size_t>(n));
  e->in_pos += n;
  e->held.store(e->in_end - e->in_pos, std::memory_order_release);
  return n;
}

// Buffered bytes count as ready: the socket may have nothing more.
int SockReady(void* ctx) {
  auto* e = static_cast<SocketEnd*>(ctx);
  if (e->held.load(std::memory_order_acquire) > 0) return 1;
  return PlatSockWait(e->s, 0, 0) == 1 ? 1 : 0;
}

int SockWaitReady(void* ctx, int timeout_ms) {
  auto* e = static_cast<SocketEnd*>(ctx);
  if (e->held.load(std::memory_order_acquire) > 0) return 1;
  if (timeout_ms != 0 && SpinForInput(e)) return 1;
  return PlatSockWait(e->s, 0, timeout_ms) != 0 ? 1 : 0;
}

void SockShutdown(void* ctx) { PlatSockShutdown(static_cast<SocketEnd*>(ctx)->s); }

void SockClose(void* ctx) {
  auto* e = static_cast<SocketEnd*>(ctx);
  if (e->owns) PlatSockClose(e->s);
  delete e;
}

PlatSocket SockSocket(void* ctx) { return static_cast<SocketEnd*>(ctx)->s; }

const RVTransport kSocketOps = {SockSend, SockRecv, SockReady, SockWaitReady, SockShutdown, SockClose, SockSocket};

// --- in memory ---

struct MemPipe {
  std::mutex lock;                // guards the fields below
  std::condition_variable moved;  // signalled when bytes arrive or an end goes down
  std::deque<unsigned char> q[2]; // q[i]: bytes towards end i
  bool down[2] = {false, false};  // end i closed or shut down
  bool ended[2] = {false, false}; // end i sends nothing more (its peer reads the end once q is empty)
  size_t capacity = 0;            // bytes each queue holds at most; 0 no bound
};

struct MemEnd {
  std::shared_ptr<MemPipe> pipe;
  int side;
};

int MemSend(void* ctx, const unsigned char* data, int len, int timeout_ms, int* err) {
  auto* e = static_cast<MemEnd*>(ctx);
  MemPipe& p = *e->pipe;
  std::unique_lock<std::mutex> hold(p.lock);
  std::deque<unsigned char>& q = p.q[1 - e->side];
  auto room = [&] { return p.down[0] || p.down[1] || !p.capacity || q.size() < p.capacity; };
  if (!room()) p.moved.wait_for(hold, std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms), room);
  if (p.down[e->side] || p.down[1 - e->side]) {
    *err = WSAECONNRESET;
    return -1;
  }
  size_t n = static_cast<size_t>(len);
  if (p.capacity) n = q.size() >= p.capacity ? 0 : std::min(n, p.capacity - q.size());
  q.insert(q.end(), data, data + n);
  if (n) p.moved.notify_all();
  return static_cast<int>(n);
}

int MemRecv(void* ctx, unsigned char* buf, int len, int timeout_ms, int* err) {
  auto* e = static_cast<MemEnd*>(ctx);
  MemPipe& p = *e->pipe;
  std::unique_lock<std::mutex> hold(p.lock);
  std::deque<unsigned char>& q = p.q[e->side];
  auto ready = [&] { return !q.empty() || p.down[0] || p.down[1] || p.ended[1 - e->side]; };
  if (!ready() && timeout_ms > 0) p.moved.wait_for(hold, std::chrono::milliseconds(timeout_ms), ready);
  if (p.down[e->side]) {
    *err = WSAESHUTDOWN;
    return -1;
  }
  if (q.empty()) return p.down[1 - e->side] || p.ended[1 - e->side] ? 0 : RV_TRANSPORT_TIMEOUT;
  int n = 0;
  while (n < len && !q.empty()) {
    buf[n++] = q.front();
    q.pop_front();
  }
  p.moved.notify_all();
  return n;
}

// As a socket: ready when bytes wait or a receive would see the end.
int MemReady(void* ctx) {
  auto* e = static_cast<MemEnd*>(ctx);
  MemPipe& p = *e->pipe;
  std::lock_guard<std::mutex> hold(p.lock);
  return !p.q[e->side].empty() || p.down[0] || p.down[1] || p.ended[1 - e->side] ? 1 : 0;
}

int MemWait(void* ctx, int timeout_ms) {
  auto* e = static_cast<MemEnd*>(ctx);
  MemPipe& p = *e->pipe;
  std::unique_lock<std::mutex> hold(p.lock);
  auto ready = [&] { return !p.q[e->side].empty() || p.down[0] || p.down[1] || p.ended[1 - e->side]; };
  if (timeout_ms < 0) {
    p.moved.wait(hold, ready);
    return 1;
  }
  return p.moved.wait_for(hold, std::chrono::milliseconds(timeout_ms), ready) ? 1 : 0;
}

// Marks the end down and wakes every waiter of the pipe.
void MemDown(MemEnd* e) {
  std::lock_guard<std::mutex> hold(e->pipe->lock);
  e->pipe->down[e->side] = true;
  e->pipe->moved.notify_all();
}

void MemShutdown(void* ctx) { MemDown(static_cast<MemEnd*>(ctx)); }

void MemClose(void* ctx) {
  auto* e = static_cast<MemEnd*>(ctx);
  MemDown(e);
  delete e;
}

PlatSocket MemSocket(void*) { return PLAT_INVALID_SOCKET; }

const RVTransport kMemoryOps = {MemSend, MemRecv, MemReady, MemWait, MemShutdown, MemClose, MemSocket};

}  // namespace

RVTransportEnd RVTransportSocket(PlatSocket s, int owns) {
  PlatSockSetNonBlocking(s, 1);
  // Every flush is a whole unit (a request, a reply, a ping): it leaves at
  // once rather than waiting for the peer's delayed acknowledgement.
  PlatSockSetNoDelay(s, 1);
  auto* e = new SocketEnd;
  e->s = s;
  e->owns = owns;
  return RVTransportEnd{&kSocketOps, e};
}

void RVTransportMemoryPair(size_t capacity, RVTransportEnd* a, RVTransportEnd* b) {
  auto pipe = std::make_shared<MemPipe>();
  pipe->capacity = capacity;
  *a = RVTransportEnd{&kMemoryOps, new MemEnd{pipe, 0}};
  *b = RVTransportEnd{&kMemoryOps, new MemEnd{pipe, 1}};
}

RVTransportEnd RVTransportMemoryInput(const unsigned char* data, size_t len) {
  auto pipe = std::make_shared<MemPipe>();
  pipe->q[0].assign(data, data + len);
  pipe->down[1] = true;
  return RVTransportEnd{&kMemoryOps, new MemEnd{pipe, 0}};
}

void RVTransportMemoryEndSending(void* ctx) {
  auto* e = static_cast<MemEnd*>(ctx);
  std::lock_guard<std::mutex> hold(e->pipe->lock);
  e->pipe->ended[e->side] = true;
  e->pipe->moved.notify_all();
}

size_t RVTransportMemorySent(void* ctx, unsigned char* out, size_t room) {
  auto* e = static_cast<MemEnd*>(ctx);
  std::lock_guard<std::mutex> hold(e->pipe->lock);
  const std::deque<unsigned char>& q = e->pipe->q[1 - e->side];
  for (size_t i = 0; i < q.size() && i < room; ++i) out[i] = q[i];
  return q.size();
}

int RVTransportMemoryFlip(void* ctx, size_t offset, unsigned char mask) {
  auto* e = static_cast<MemEnd*>(ctx);
  std::lock_guard<std::mutex> hold(e->pipe->lock);
  std::deque<unsigned char>& q = e->pipe->q[1 - e->side];
  if (offset >= q.size()) return -1;
  q[offset] ^= mask;
  return 0;
}
