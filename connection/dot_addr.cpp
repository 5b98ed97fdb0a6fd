// The numeric local and peer addresses of a connected record, and the MAC
// address of the adapter that carries its local address.
#include <cstring>

#include "connection/adapters.h"
#include "connection/ext.h"
#include "connection/ext_open.h"
#include "runtime/mutex.h"
#include "runtime/report.h"

namespace {

// Fills `out` (65 bytes) with one numeric address of the record's socket;
// reports a failure and leaves `out` empty.
void FillAddress(PlatSocket s, int peer, char* out, size_t size) {
  char error[256];
  if (PlatSockNumericAddress(s, peer, out, size, error, sizeof error) != 0) {
    out[0] = '\0';
    RVReportError("getnameinfo() error: %s in RVExtSetDotAddr()", error);
  }
}

}  // namespace

void RVExtSetDotAddr(RVExt* e) {
  RVMutexLock(e->attr_mutex);
  if (!(e->flags & RVEXT_ADDRS_KNOWN)) {
    e->flags |= RVEXT_ADDRS_KNOWN;
    PlatSocket s = e->io.ops ? e->io.ops->socket(e->io.ctx) : PLAT_INVALID_SOCKET;
    FillAddress(s, 0, e->local_addr, sizeof e->local_addr);
    FillAddress(s, 1, e->peer_addr, sizeof e->peer_addr);
    if (e->local_addr[0] && std::strcmp(e->local_addr, e->peer_addr) == 0) e->flags |= RVEXT_SAME_MACHINE;
  }
  RVMutexUnlock(e->attr_mutex);
}

int RVAdapterMacForLocal(RVExt* e, char* out) {
  out[0] = '\0';
  if (!e) return -1;
  RVExtSetDotAddr(e);
  char local[sizeof e->local_addr];
  RVMutexLock(e->attr_mutex);
  std::memcpy(local, e->local_addr, sizeof local);
  RVMutexUnlock(e->attr_mutex);
  if (!local[0]) return -1;
  return RVAdapterMacForLocal(static_cast<const char*>(local), out);
}
