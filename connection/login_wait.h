// The login's wait for the server's next message, bounded by silence: a
// login that hears nothing for 120 seconds (the connection's clock) ends.
#pragma once

#include <cstdint>

struct RVExt;
struct RVMsg;

// The silence clock of one login.
struct RVLoginWait {
  int64_t last_ms;  // monotonic time of the last message or restart
  int64_t limit_ms; // silence that ends the login
};

// Starts the clock of a login on `ext` (120 of the connection's seconds).
void RVLoginWaitStart(RVLoginWait* wait, const RVExt* ext);

// Restarts the clock (after time the user spent in a dialog).
void RVLoginWaitRestart(RVLoginWait* wait);

// The next message that is not internal (9997), restarting the clock; null
// when the connection broke or closed (the server's close message counts),
// or the silence limit passed.
RVMsg* RVLoginNextMsg(RVExt* ext, RVLoginWait* wait);

// Reports `what` as a warning naming the connection: something the legacy
// setting allows and the strict one refuses.
void RVLoginLegacyWarn(const RVExt* ext, const char* what);
