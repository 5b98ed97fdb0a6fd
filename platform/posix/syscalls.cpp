// POSIX implementation of the fault-injectable system call table.
#include "platform/posix/syscalls.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fault.h"

namespace {

// One slot per PlatSyscall kind; ShouldFail counts calls here and PlatFaultInject arms a failure.
struct FaultSlot {
  std::atomic<int> calls{0};   // calls seen since the last clear
  std::atomic<int> fail_at{0}; // 1-based call number that fails; 0 = none
  std::atomic<int> err{0};     // errno of the injected failure
  // When set, every call after the armed one fails too, not just that one.
  std::atomic<bool> sticky{false};
};

FaultSlot g_slots[PLAT_SYS_COUNT];

// Counts one call of `which`; returns true (with errno set) when it must fail.
bool ShouldFail(PlatSyscall which) {
  FaultSlot& s = g_slots[which];
  // n is this call's 1-based number since the last PlatFaultClear; calls are counted even with no
  // fault armed, so PlatFaultCalls sees them all.
  int n = s.calls.fetch_add(1) + 1;
  int at = s.fail_at.load();
  if (at == 0) return false;
  // Example: 3 calls made, then PlatFaultInject(nth 2) sets fail_at 5; call 5 fails, and with
  // sticky calls 6, 7, ... fail as well.
  if (n == at || (s.sticky.load() && n > at)) {
    errno = s.err.load();
    return true;
  }
  return false;
}

}  // namespace

void PlatFaultInject(PlatSyscall which, int nth, int err, bool sticky) {
  FaultSlot& s = g_slots[which];
  s.err = err;
  s.sticky = sticky;
  // nth counts from the calls made so far, and any nth below 1 means the very next call.
  s.fail_at = s.calls.load() + (nth < 1 ? 1 : nth);
}

void PlatFaultClear() {
  for (FaultSlot& s : g_slots) {
    s.fail_at = 0;
    s.calls = 0;
    s.sticky = false;
    s.err = 0;
  }
}

int PlatFaultCalls(PlatSyscall which) { return g_slots[which].calls.load(); }

// O_NOFOLLOW makes open fail when the last path component is a symbolic link.
int plat_sys_open(const char* path, int flags, mode_t mode) { return plat_sys_open_follow(path, flags | O_NOFOLLOW, mode); }

int plat_sys_open_follow(const char* path, int flags, mode_t mode) {
  if (ShouldFail(PLAT_SYS_OPEN)) return -1;
  int fd;
  // O_CLOEXEC keeps the descriptor out of programs the process later executes; a call interrupted
  // by a signal is retried.
  do fd = ::open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

ssize_t plat_sys_write(int fd, const void* buf, size_t len) {
  if (ShouldFail(PLAT_SYS_WRITE)) return -1;
  ssize_t n;
  do n = ::write(fd, buf, len);
  while (n < 0 && errno == EINTR);
  return n;
}

int plat_sys_rename(const char* from, const char* to) {
  if (ShouldFail(PLAT_SYS_RENAME)) return -1;
  return ::rename(from, to);
}

int plat_sys_rename_noreplace(const char* from, const char* to) {
  if (ShouldFail(PLAT_SYS_RENAME)) return -1;
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int plat_sys_fsync(int fd) {
  if (ShouldFail(PLAT_SYS_FSYNC)) return -1;
  return ::fsync(fd);
}

int plat_sys_unlink(const char* path) {
  if (ShouldFail(PLAT_SYS_UNLINK)) return -1;
  return ::unlink(path);
}

int plat_sys_mkdir(const char* path, mode_t mode) {
  if (ShouldFail(PLAT_SYS_MKDIR)) return -1;
  return ::mkdir(path, mode);
}

int plat_sys_ftruncate(int fd, off_t len) {
  if (ShouldFail(PLAT_SYS_FTRUNCATE)) return -1;
  return ::ftruncate(fd, len);
}

ssize_t plat_sys_copy_file_range(int fd_in, int fd_out, size_t len) {
  // Counted and failed through the write slot, so an armed write fault also hits copies.
  if (ShouldFail(PLAT_SYS_WRITE)) return -1;
  ssize_t n;
  do n = ::copy_file_range(fd_in, nullptr, fd_out, nullptr, len, 0);
  while (n < 0 && errno == EINTR);
  return n;
}

// Not routed through the fault table. The limit is checked after each append, so *out can exceed
// it by up to one 64 KiB read before EFBIG: with limit 100, a first read of 65536 bytes ends it.
int plat_read_all(int fd, std::string* out, size_t limit) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) return 0;
    out->append(buf, static_cast<size_t>(n));
    if (out->size() > limit) {
      errno = EFBIG;
      return -1;
    }
  }
}
