// POSIX implementation of platform/socket.h.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The calling thread's last socket error (a Windows Sockets code).
thread_local int t_sock_error = 0;

// Stores the Windows Sockets code of errno value `err`; returns -1.
int FailErrno(int err) {
  // Callers that return a socket handle call this only to record the error and then discard its
  // -1.
  t_sock_error = PlatSockErrorFromErrno(err);
  return -1;
}

// Windows Sockets code of a resolver failure.
int ErrorFromGai(int rc) {
  // EAI_SYSTEM means the resolver left the real cause in errno, so that cause goes through the
  // errno table; any resolver code not listed becomes WSAEINVAL.
  switch (rc) {
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_FAIL: return WSANO_RECOVERY;
#ifdef EAI_NODATA
    case EAI_NODATA: return WSANO_DATA;
#endif
    case EAI_FAMILY: return WSAEAFNOSUPPORT;
    case EAI_MEMORY: return WSAENOBUFS;
    case EAI_SYSTEM: return PlatSockErrorFromErrno(errno);
    default: return WSAEINVAL;
  }
}

// poll() on one socket, retried after signals. 1 ready, 0 time passed, -1 error.
int PollOne(int fd, short events, int timeout_ms, short* revents) {
  struct pollfd p;
  p.fd = fd;
  p.events = events;
  p.revents = 0;
  // revents is written only when poll succeeds; a return of 0 means no requested or error event
  // arrived within timeout_ms, and a negative timeout waits without limit.
  for (;;) {
    int r = ::poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return FailErrno(errno);
    *revents = p.revents;
    return r;
  }
}

}  // namespace

// 0 maps to 0, so an SO_ERROR value of zero passes through as no error; EPIPE is folded into
// WSAECONNRESET, and any errno not listed becomes WSAEINVAL.
int PlatSockErrorFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
#if EAGAIN != EWOULDBLOCK
    case EWOULDBLOCK:
#endif
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
  }
}

// The code is set only on failure; a successful call leaves the previous value in place.
int PlatSockLastError() { return t_sock_error; }

void PlatSockSetLastError(int code) { t_sock_error = code; }

int PlatSockResolve(const char* host, const char* port, PlatSockFamily family, int numeric_host,
                    std::vector<PlatSockAddr>* out) {
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICSERV makes the port digits only (PlatSockServicePort turns service names into
  // numbers), and numeric_host forbids any name lookup.
  hints.ai_flags = AI_NUMERICSERV | (numeric_host ? AI_NUMERICHOST : 0);
  // PLAT_AF_INET and PLAT_AF_INET6 pick one family; any other value gives AF_UNSPEC, so both IPv4
  // and IPv6 results come back.
  hints.ai_family = family == PLAT_AF_INET ? AF_INET : family == PLAT_AF_INET6 ? AF_INET6 : AF_UNSPEC;
  struct addrinfo* list = nullptr;
  int rc = ::getaddrinfo(host, port, &hints, &list);
  if (rc != 0) {
    t_sock_error = ErrorFromGai(rc);
    return -1;
  }
  // out is cleared only after the resolver succeeds; on a resolver failure it keeps its previous
  // contents.
  out->clear();
  for (struct addrinfo* a = list; a; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    // An address too large for PlatSockAddr::bytes is skipped rather than cut short.
    if (a->ai_addrlen > sizeof(PlatSockAddr::bytes)) continue;
    PlatSockAddr addr;
    std::memset(&addr, 0, sizeof addr);
    addr.family = a->ai_family == AF_INET ? PLAT_AF_INET : PLAT_AF_INET6;
    addr.length = static_cast<uint32_t>(a->ai_addrlen);
    std::memcpy(addr.bytes, a->ai_addr, a->ai_addrlen);
    out->push_back(addr);
  }
  ::freeaddrinfo(list);
  // Every result was filtered out, for example only other families, so the call fails with
  // WSANO_DATA.
  if (out->empty()) {
    t_sock_error = WSANO_DATA;
    return -1;
  }
  return 0;
}

bool PlatSockIsNumericV4(const char* text) {
  struct in_addr a;
  return text && ::inet_pton(AF_INET, text, &a) == 1;
}

bool PlatSockIsNumericV6(const char* text) {
  struct in6_addr a;
  return text && ::inet_pton(AF_INET6, text, &a) == 1;
}

int PlatSockHostName(char* out, size_t size) {
  // A size of 0 is refused first because the terminator below is written at out[size - 1].
  if (size == 0) return FailErrno(EINVAL);
  if (::gethostname(out, size) != 0) return FailErrno(errno);
  // gethostname may truncate a long name without a terminator, so the last byte is forced to end
  // the string.
  out[size - 1] = '\0';
  return 0;
}

PlatSocket PlatSockCreate(PlatSockFamily family) {
  // Any family other than PLAT_AF_INET6 creates an IPv4 socket.
  int af = family == PLAT_AF_INET6 ? AF_INET6 : AF_INET;
  int s = ::socket(af, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0) {
    FailErrno(errno);
    return PLAT_INVALID_SOCKET;
  }
  return s;
}

int PlatSockSetNonBlocking(PlatSocket s, int on) {
  int flags = ::fcntl(s, F_GETFL, 0);
  if (flags < 0) return FailErrno(errno);
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (::fcntl(s, F_SETFL, flags) != 0) return FailErrno(errno);
  return 0;
}

int PlatSockSetNoDelay(PlatSocket s, int on) {
  int v = on ? 1 : 0;
  if (::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) != 0) return FailErrno(errno);
  return 0;
}

int PlatSockConnect(PlatSocket s, const PlatSockAddr* addr) {
  int r;
  // On a non-blocking socket this fails with EINPROGRESS, reported as WSAEINPROGRESS;
  // PlatSockWaitConnect then waits for the outcome.
  do r = ::connect(s, reinterpret_cast<const struct sockaddr*>(addr->bytes), addr->length);
  while (r != 0 && errno == EINTR);
  if (r != 0) return FailErrno(errno);
  return 0;
}

int PlatSockWaitConnect(PlatSocket s, int timeout_ms) {
  short revents = 0;
  // Once the pending connect completes, SO_ERROR holds its result; a refused peer, for example,
  // gives ECONNREFUSED, which is reported as WSAECONNREFUSED.
  int r = PollOne(s, POLLIN | POLLOUT, timeout_ms, &revents);
  if (r < 0) return -1;
  if (r == 0) {
    t_sock_error = WSAETIMEDOUT;
    return -1;
  }
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return FailErrno(errno);
  if (err != 0) return FailErrno(err);
  // Readiness with only POLLERR or POLLHUP and no SO_ERROR is still treated as a refused
  // connection.
  if (!(revents & (POLLIN | POLLOUT))) return FailErrno(ECONNREFUSED);
  return 0;
}

int PlatSockWait(PlatSocket s, int for_write, int timeout_ms) {
  short revents = 0;
  int r = PollOne(s, for_write ? POLLOUT : POLLIN, timeout_ms < 0 ? -1 : timeout_ms, &revents);
  if (r < 0) return -1;
  return r == 0 ? 0 : 1;
}

int PlatSockSend(PlatSocket s, const char* data, int len) {
  ssize_t n;
  // MSG_NOSIGNAL turns a write to a closed peer into EPIPE (WSAECONNRESET) instead of SIGPIPE; the
  // count returned may be less than len.
  do n = ::send(s, data, static_cast<size_t>(len), MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  if (n < 0) return FailErrno(errno);
  return static_cast<int>(n);
}

int PlatSockRecv(PlatSocket s, char* buf, int len, int timeout_ms) {
  // A negative timeout skips the wait, so recv blocks or not according to the socket's mode; 0 is
  // returned when the peer has closed.
  if (timeout_ms >= 0) {
    int ready = PlatSockWait(s, 0, timeout_ms);
    if (ready < 0) return -1;
    if (ready == 0) {
      t_sock_error = WSAETIMEDOUT;
      return -1;
    }
  }
  ssize_t n;
  do n = ::recv(s, buf, static_cast<size_t>(len), 0);
  while (n < 0 && errno == EINTR);
  if (n < 0) return FailErrno(errno);
  return static_cast<int>(n);
}

int PlatSockClose(PlatSocket s) {
  // Closing PLAT_INVALID_SOCKET succeeds, so callers can close without checking the handle first.
  if (s == PLAT_INVALID_SOCKET) return 0;
  if (::close(s) != 0) return FailErrno(errno);
  return 0;
}

PlatSocket PlatSockListen(PlatSockFamily family, int port, int loopback, int* bound_port) {
  int af = family == PLAT_AF_INET6 ? AF_INET6 : AF_INET;
  int s = ::socket(af, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0) {
    FailErrno(errno);
    return PLAT_INVALID_SOCKET;
  }
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_storage ss;
  std::memset(&ss, 0, sizeof ss);
  socklen_t len;
  if (af == AF_INET) {
    auto* a = reinterpret_cast<struct sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    // Port 0 lets the kernel choose one; getsockname below reads it back for bound_port.
    a->sin_port = htons(static_cast<uint16_t>(port));
    a->sin_addr.s_addr = htonl(loopback ? INADDR_LOOPBACK : INADDR_ANY);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<struct sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    a->sin6_addr = loopback ? in6addr_loopback : in6addr_any;
    len = sizeof *a;
    // IPv6 only, so that an IPv4 socket may listen on the same port beside it.
    ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  }
  // The calls short-circuit, so errno is that of the first one that failed.
  if (::bind(s, reinterpret_cast<struct sockaddr*>(&ss), len) != 0 || ::listen(s, SOMAXCONN) != 0 ||
      ::getsockname(s, reinterpret_cast<struct sockaddr*>(&ss), &len) != 0) {
    FailErrno(errno);
    ::close(s);
    return PLAT_INVALID_SOCKET;
  }
  if (bound_port)
    *bound_port = ntohs(af == AF_INET ? reinterpret_cast<struct sockaddr_in*>(&ss)->sin_port
                                      : reinterpret_cast<struct sockaddr_in6*>(&ss)->sin6_port);
  return s;
}

PlatSocket PlatSockAccept(PlatSocket s, int timeout_ms) {
  int ready = PlatSockWait(s, 0, timeout_ms);
  if (ready < 0) return PLAT_INVALID_SOCKET;
  if (ready == 0) {
    t_sock_error = WSAETIMEDOUT;
    return PLAT_INVALID_SOCKET;
  }
  int c;
  // On Linux an accepted socket does not inherit O_NONBLOCK, so it starts blocking whatever the
  // listener's mode.
  do c = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
  while (c < 0 && errno == EINTR);
  if (c < 0) {
    FailErrno(errno);
    return PLAT_INVALID_SOCKET;
  }
  return c;
}

int PlatSockShutdown(PlatSocket s) {
  if (::shutdown(s, SHUT_RDWR) != 0) return FailErrno(errno);
  return 0;
}

int PlatSockWaitMany(const PlatSocket* sockets, int count, int timeout_ms, int* ready) {
  // A negative count gives an empty set, and poll then only waits out the timeout.
  std::vector<struct pollfd> p(static_cast<size_t>(count > 0 ? count : 0));
  for (int i = 0; i < count; ++i) {
    p[i].fd = sockets[i];
    p[i].events = POLLIN;
    p[i].revents = 0;
  }
  int r;
  do r = ::poll(p.data(), p.size(), timeout_ms < 0 ? -1 : timeout_ms);
  while (r < 0 && errno == EINTR);
  if (r < 0) return FailErrno(errno);
  // Any returned event counts, including POLLERR, POLLHUP and POLLNVAL, so a closed or bad socket
  // is reported ready; the return value is the number of sockets with events.
  for (int i = 0; i < count; ++i) ready[i] = p[i].revents != 0 ? 1 : 0;
  return r;
}

int PlatSockPending(PlatSocket s) {
  int n = 0;
  // FIONREAD gives the number of bytes recv can take now without blocking.
  if (::ioctl(s, FIONREAD, &n) != 0) return FailErrno(errno);
  return n;
}

int PlatSockNumericAddress(PlatSocket s, int peer, char* out, size_t size, char* error, size_t error_size) {
  struct sockaddr_storage ss;
  socklen_t len = sizeof ss;
  std::memset(&ss, 0, sizeof ss);
  // out stays empty on every failure, and error receives a readable reason.
  out[0] = '\0';
  int rc = peer ? ::getpeername(s, reinterpret_cast<struct sockaddr*>(&ss), &len)
                : ::getsockname(s, reinterpret_cast<struct sockaddr*>(&ss), &len);
  if (rc != 0) {
    int err = errno;
    std::snprintf(error, error_size, "%s", std::strerror(err));
    return FailErrno(err);
  }
  char host[NI_MAXHOST];
  char serv[NI_MAXSERV];
  rc = ::getnameinfo(reinterpret_cast<struct sockaddr*>(&ss), len, host, sizeof host, serv, sizeof serv,
                     NI_NUMERICHOST | NI_NUMERICSERV);
  if (rc != 0) {
    std::snprintf(error, error_size, "%s", ::gai_strerror(rc));
    t_sock_error = ErrorFromGai(rc);
    return -1;
  }
  // The zone of a scoped IPv6 address as its interface index, not its name.
  char* zone = std::strchr(host, '%');
  // getnameinfo may name the zone, as in "fe80::1%eth0"; it is rewritten from sin6_scope_id as,
  // say, "fe80::1%2", bounded by the space left in host.
  if (zone && ss.ss_family == AF_INET6)
    std::snprintf(zone, sizeof host - static_cast<size_t>(zone - host), "%%%u",
                  reinterpret_cast<struct sockaddr_in6*>(&ss)->sin6_scope_id);
  size_t n = std::strlen(host);
  // n + 1 counts the terminator; "fe80::1%2" needs 10 bytes, so a size of 9 fails with WSAEFAULT.
  if (n + 1 > size) {
    std::snprintf(error, error_size, "address of %zu characters too long", n);
    t_sock_error = WSAEFAULT;
    return -1;
  }
  std::memcpy(out, host, n + 1);
  return 0;
}

int PlatSockServicePort(const char* name) {
  struct servent entry;
  struct servent* found = nullptr;
  char buf[1024];
  // The reentrant lookup reports a missing entry as success with found null, and a 1024-byte
  // buffer too small for the entry as failure; both cases give WSANO_DATA.
  if (!name || !*name || ::getservbyname_r(name, "tcp", &entry, buf, sizeof buf, &found) != 0 || !found) {
    t_sock_error = WSANO_DATA;
    return -1;
  }
  return ntohs(static_cast<uint16_t>(found->s_port));
}
