// The login's bounded wait; see login_wait.h.
#include "connection/login_wait.h"

#include "connection/auth_common.h"
#include "connection/ext.h"
#include "platform/system.h"
#include "runtime/report.h"

// The limit is RV_AUTH_SILENCE_SECONDS scaled by the connection's own milliseconds per second, so
// a connection whose second_ms is 1000 gets 120000 ms.
void RVLoginWaitStart(RVLoginWait* wait, const RVExt* ext) {
  wait->limit_ms = static_cast<int64_t>(RV_AUTH_SILENCE_SECONDS) * ext->second_ms;
  wait->last_ms = PlatMonotonicMs();
}

void RVLoginWaitRestart(RVLoginWait* wait) { wait->last_ms = PlatMonotonicMs(); }

RVMsg* RVLoginNextMsg(RVExt* ext, RVLoginWait* wait) {
  for (;;) {
    if (ext->flags & RVEXT_BROKEN) return nullptr;
    // After the server's close message nothing more comes.
    if ((ext->flags & RVEXT_PEER_CLOSED) && ext->received.empty() && ext->in_pos >= ext->in_end) return nullptr;
    // The time left is measured from the last message or restart, so each message received gives
    // the login the full limit again.
    int64_t left = wait->last_ms + wait->limit_ms - PlatMonotonicMs();
    if (left <= 0) return nullptr;
    RVExt* one[1] = {ext};
    // Short slices, so that the limit is kept whatever the clock's unit.
    if (RVExtSelect(one, 1, 0, static_cast<int>((left < 200 ? left : 200) * 1000)) <= 0) {
      // If the connection is not broken and has no I/O operations, nothing can arrive and a quiet
      // slice ends the wait. Otherwise the loop goes back to the top, where a broken connection or
      // a passed limit returns null.
      if (!(ext->flags & RVEXT_BROKEN) && !ext->io.ops) return nullptr;
      continue;
    }
    RVMsg* m = RVExtGetMsg(ext);
    if (!m) return nullptr;
    // Any message restarts the clock, the internal no-op included, so the server's no-ops keep a
    // slow login alive without ever being returned.
    wait->last_ms = PlatMonotonicMs();
    if (m->type == RVMSG_NOOP) {
      RVMsgFree(m);
      continue;
    }
    return m;
  }
}

void RVLoginLegacyWarn(const RVExt* ext, const char* what) {
  RVReportWarning("Legacy login security (TqfsSecurity Legacy) allows %s: %s port %d", what, ext->machine, ext->port);
}
