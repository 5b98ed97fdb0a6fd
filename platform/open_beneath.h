// Files opened beneath a directory: a served tree whose names come from
// peers. A name is resolved by the kernel strictly inside the directory
// (no "..", absolute path or link leading out of it), only regular files are
// opened, and nothing on the way may block (a FIFO, a device). The file is
// then read through its descriptor, so a rename over its name later never
// changes what an open descriptor reads.
#pragma once

#include <cstddef>
#include <cstdint>

// Outcomes of PlatOpenBeneath.
enum PlatBeneathResult : int {
  PLAT_BENEATH_OK = 0,
  PLAT_BENEATH_NOT_FOUND,    // no such file
  PLAT_BENEATH_NO_PATH,      // a directory on the way is missing or is not a directory
  PLAT_BENEATH_OUTSIDE,      // the name or a link leads out of the directory
  PLAT_BENEATH_DENIED,       // permission denied
  PLAT_BENEATH_NOT_REGULAR,  // a directory, FIFO, device or socket
  PLAT_BENEATH_TOO_MANY,     // the process or system is out of descriptors
  PLAT_BENEATH_BAD_NAME,     // a name or component too long, or otherwise invalid
  PLAT_BENEATH_UNSUPPORTED,  // the kernel lacks the resolution this needs
  PLAT_BENEATH_FAILED,       // any other error
};

// Opens the directory `path` for PlatOpenBeneath: its descriptor, or -1
// with the errno in *err_no when given.
int PlatDirOpenBeneath(const char* path, int* err_no = nullptr);

// Opens the regular file `name` (relative, '/' separated) beneath the
// directory descriptor `dir` for reading. PLAT_BENEATH_OK with the
// descriptor in *fd, or another result and *fd -1.
int PlatOpenBeneath(int dir, const char* name, int* fd);

// Reads up to `len` bytes from the current position of `fd`, retrying
// interruptions: the bytes read (0 at the end), or -1.
int64_t PlatFdRead(int fd, void* buf, size_t len);

// The size of the open file `fd` in bytes, or -1.
int64_t PlatFdSize(int fd);

// Closes a descriptor (-1 is ignored).
void PlatFdClose(int fd);

// The text of a PlatBeneathResult for logs.
const char* PlatBeneathText(int result);
