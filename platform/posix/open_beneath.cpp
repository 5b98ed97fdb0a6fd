// Files opened beneath a directory with openat2 and RESOLVE_BENEATH; see
// platform/open_beneath.h.
#include "platform/open_beneath.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// openat2 through the system call (the C library may not wrap it).
int OpenAt2(int dir, const char* name, const open_how* how) {
#ifdef SYS_openat2
  return static_cast<int>(::syscall(SYS_openat2, dir, name, how, sizeof *how));
#else
  (void)dir;
  (void)name;
  (void)how;
  errno = ENOSYS;
  return -1;
#endif
}

// The result for the errno of a failed open.
int ResultOf(int err) {
  switch (err) {
    case ENOENT: return PLAT_BENEATH_NOT_FOUND;
    case ENOTDIR: return PLAT_BENEATH_NO_PATH;
    case EXDEV: return PLAT_BENEATH_OUTSIDE;   // RESOLVE_BENEATH refused the way out
    case ELOOP: return PLAT_BENEATH_OUTSIDE;   // a magic link or too many links
    case EACCES:
    case EPERM: return PLAT_BENEATH_DENIED;
    case EISDIR:
    case ENXIO:
    case EWOULDBLOCK:
    case ENODEV: return PLAT_BENEATH_NOT_REGULAR;
    case EMFILE:
    case ENFILE: return PLAT_BENEATH_TOO_MANY;
    case ENAMETOOLONG:
    case EINVAL: return PLAT_BENEATH_BAD_NAME;
    case ENOSYS:
    case E2BIG: return PLAT_BENEATH_UNSUPPORTED;
    default: return PLAT_BENEATH_FAILED;
  }
}

}  // namespace

int PlatDirOpenBeneath(const char* path, int* err_no) {
  int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && err_no) *err_no = errno;
  return fd;
}

int PlatOpenBeneath(int dir, const char* name, int* fd) {
  *fd = -1;
  open_how how;
  std::memset(&how, 0, sizeof how);
  // Non-blocking so that a FIFO or a device never holds the open; no
  // controlling terminal; the type is checked below before any read.
  how.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  int f = OpenAt2(dir, name, &how);
  if (f < 0) return ResultOf(errno);
  struct stat st;
  if (::fstat(f, &st) != 0) {
    int r = ResultOf(errno);
    ::close(f);
    return r == PLAT_BENEATH_OK ? PLAT_BENEATH_FAILED : r;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(f);
    return PLAT_BENEATH_NOT_REGULAR;
  }
  int fl = ::fcntl(f, F_GETFL);
  if (fl >= 0) ::fcntl(f, F_SETFL, fl & ~O_NONBLOCK);
  *fd = f;
  return PLAT_BENEATH_OK;
}

int64_t PlatFdRead(int fd, void* buf, size_t len) {
  for (;;) {
    ssize_t n = ::read(fd, buf, len);
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

int64_t PlatFdSize(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

void PlatFdClose(int fd) {
  if (fd >= 0) ::close(fd);
}

const char* PlatBeneathText(int result) {
  switch (result) {
    case PLAT_BENEATH_OK: return "opened";
    case PLAT_BENEATH_NOT_FOUND: return "not found";
    case PLAT_BENEATH_NO_PATH: return "path not found";
    case PLAT_BENEATH_OUTSIDE: return "leads outside the root";
    case PLAT_BENEATH_DENIED: return "access denied";
    case PLAT_BENEATH_NOT_REGULAR: return "not a regular file";
    case PLAT_BENEATH_TOO_MANY: return "too many open files";
    case PLAT_BENEATH_BAD_NAME: return "invalid name";
    case PLAT_BENEATH_UNSUPPORTED: return "the kernel cannot open files beneath a directory (no openat2)";
    default: return "failed";
  }
}
