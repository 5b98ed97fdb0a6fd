// The client's wait for a reply (getmsgbyid): it keeps the connection alive
// with pings, serves the server's own requests meanwhile, and ends on its
// limits or on the caller's stop.
#pragma once

struct RVExt;
struct RVMsg;

// How one program's reply waits behave. The record is the caller's and must
// outlive the connections it is set on.
struct RVReplyWait {
  int tool;                                   // 1: the configuration tool's limits (settings); 0: the service's
  void (*trace)(void* ctx, const char* text); // debug trace of the wait; null discards it
  int (*stop)(void* ctx);                     // non-zero ends the wait (the caller's stop); null: never
  void* ctx;                                  // handed to both hooks
};

enum : int {
  RVWAIT_LIMIT_SECONDS = 43200,  // the longest wait, and the service's
  RVWAIT_MIN_SECONDS = 7200,     // the shortest limit the settings give
  RVWAIT_SILENCE_SECONDS = 120,  // the service: nothing received this long ends the wait
  RVWAIT_PING_SECONDS = 300,     // another ping when the last was sent this long ago
  RVWAIT_LONG_SECONDS = 900,     // the wait is traced as long after this
  RVWAIT_SLOW_ROUNDS = 60,       // empty rounds before the poll lengthens
};

// Sets the reply-wait behaviour of `ext` (null: the service's: 43,200 s, or
// 120 s with nothing received; no trace; no stop).
void RVExtSetReplyWait(RVExt* ext, const RVReplyWait* wait);

// The limit of a wait in the configuration tool: the larger of the settings
// `sv_timeout` (SVTimeOut, else TimeOut) and `cl_timeout` (ClTimeOut) in
// seconds (null or not a number: 0); below 1 or above 43,200 it is 43,200,
// below 7,200 it is 7,200. Pure.
int RVReplyLimitSeconds(const char* sv_timeout, const char* cl_timeout);

// True when the setting `name` holds a secret (a password in any form, a
// proof of authentication) that the server is never told.
bool RVSettingIsSecret(const char* name);

// Waits for the reply to the request `id` on an open connection: sends a
// ping, then looks for the message with id -|id| while serving the server's
// requests (settings, texts, pings; the data-file layer's requests are taken
// and dropped). A message of a served type is never the reply. Null when the
// connection is closed, broke, the peer closed it, the caller's stop fired,
// or the limit passed (the connection is then closed and marked broken).
RVMsg* getmsgbyid(RVExt* ext, int id);
