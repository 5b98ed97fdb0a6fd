// The client's wait for a reply: pings, the server's requests served while
// waiting, the limits of the service and of the tool, the caller's stop.
#include "connection/ext_wait.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "connection/ext.h"
#include "connection/ext_internal.h"
#include "platform/system.h"
#include "runtime/env.h"
#include "runtime/log_text.h"
#include "runtime/report.h"

namespace {

// The service's waits: no trace, no stop.
const RVReplyWait kServiceWait = {0, nullptr, nullptr, nullptr};

// The types served while a reply is awaited; never taken as the reply.
const int kServed[] = {RVMSG_ERROR,    RVMSG_INFO,        RVMSG_ERROR_ACK, RVMSG_GET_SETTING, 2004, 2012, 2005, 2006,
                       2007,           RVMSG_NOOP,        RVMSG_PING,      RVMSG_ERROR_FLAGS, RVMSG_INFO_TEXT};
constexpr int kServedCount = static_cast<int>(sizeof kServed / sizeof kServed[0]);

// Bytes of a setting's name or a server's text taken from a message.
constexpr int kTextSize = 1024;

void Trace(const RVReplyWait* w, const char* format, ...) RV_PRINTF(2, 3);
void Trace(const RVReplyWait* w, const char* format, ...) {
  if (!w->trace) return;
  char text[kTextSize];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  w->trace(w->ctx, text);
}

// Sends a complete message carrying one short, flushed.
void SendShort(RVExt* e, int type, int id, int value) {
  if (RVExtMsgBegin(e, type, id) != 0) return;
  RVExtPutShort(e, value);
  RVExtRestoreContext(e);
  RVExtFlush(e);
}

// The keep-alive ping: 9991 with value 0 to servers of version 300 or
// later, else a 9997.
void SendPing(RVExt* e) {
  if (e->peer_version[3] >= 300) {
    SendShort(e, RVMSG_PING, 0, 0);
  } else if (RVExtMsgBegin(e, RVMSG_NOOP, 0) == 0) {
    RVExtRestoreContext(e);
    RVExtFlush(e);
  }
  ++e->pings_out;
  e->last_ping_out = PlatTimeNow();
  e->ping_out_ms = PlatMonotonicMs();
}

// Answers a 5001 with 5002: the setting's name and value, empty when unset
// or when it holds a secret (the refusal is reported).
void AnswerSetting(RVExt* e, RVMsg* m) {
  char name[kTextSize];
  RVMsgGetStr(m, name, sizeof name);
  const char* value = nullptr;
  if (RVSettingIsSecret(name)) {
    RVShown shown;
    RVReportWarning("getmsgbyid() - the server asked for the secret setting %s: answered as unset",
                    RVShowText(&shown, name));
  } else {
    value = RVGetEnv(name);
  }
  if (RVExtMsgBegin(e, RVMSG_SETTING, m->id) != 0) return;
  RVExtPutStr(e, name);
  RVExtPutStr(e, value ? value : "");
  RVExtRestoreContext(e);
  RVExtFlush(e);
}

// Reports a text of the server as an error (info: as information).
void ReportText(RVMsg* m, int info) {
  char text[kTextSize];
  RVMsgGetStr(m, text, sizeof text);
  RVShown shown;
  if (info) RVReportInfo("%s", RVShowText(&shown, text));
  else RVReportError("%s", RVShowText(&shown, text));
}

// Serves one message of a served type.
void Serve(RVExt* e, const RVReplyWait* w, RVMsg* m) {
  switch (m->type) {
    case RVMSG_GET_SETTING:
      AnswerSetting(e, m);
      break;
    case RVMSG_ERROR:
      ReportText(m, 0);
      break;
    case RVMSG_INFO:
      ReportText(m, 1);
      break;
    case RVMSG_ERROR_ACK:
      ReportText(m, 0);
      SendShort(e, RVMSG_STATUS, m->id, 0);
      break;
    case RVMSG_ERROR_FLAGS: {
      int flags = RVMsgGetShort(m);
      if (flags != 0xFFFF && (flags & 0x10)) {
        char skip[kTextSize];
        RVMsgGetStr(m, skip, sizeof skip);
      }
      ReportText(m, 0);
      SendShort(e, RVMSG_STATUS, m->id, 0);
      break;
    }
    case RVMSG_PING:
      if (RVMsgGetShort(m) != 0) {
        SendShort(e, RVMSG_PING, m->id, 0);
      } else {
        ++e->pings_in;
        e->last_ping_in = PlatTimeNow();
        e->ping_in_ms = PlatMonotonicMs();
      }
      break;
    case RVMSG_NOOP:
      break;
    default:  // 1021 and 2004-2012: the data-file layer's, which this program lacks
      Trace(w, "getmsgbyid() - dropped message %d", m->type);
      break;
  }
}

// Seconds between two clock readings on the connection's clock.
int64_t Seconds(const RVExt* e, int64_t from_ms, int64_t to_ms) { return (to_ms - from_ms) / e->second_ms; }

// A setting as a number, 0 when absent or not a number.
long Number(const char* text) { return text ? std::strtol(text, nullptr, 10) : 0; }

}  // namespace

void RVExtSetReplyWait(RVExt* e, const RVReplyWait* wait) { e->reply_wait = wait; }

int RVReplyLimitSeconds(const char* sv_timeout, const char* cl_timeout) {
  long sv = Number(sv_timeout), cl = Number(cl_timeout);
  long limit = sv > cl ? sv : cl;
  if (limit < 1 || limit > RVWAIT_LIMIT_SECONDS) limit = RVWAIT_LIMIT_SECONDS;
  if (limit < RVWAIT_MIN_SECONDS) limit = RVWAIT_MIN_SECONDS;
  return static_cast<int>(limit);
}

bool RVSettingIsSecret(const char* name) {
  static const char* const kWords[] = {"PASSW", "PWD", "SECRET", "AUTHRESPONSE"};
  char upper[kTextSize];
  size_t n = 0;
  for (; name && name[n] && n + 1 < sizeof upper; ++n)
    upper[n] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[n])));
  upper[n] = '\0';
  for (const char* w : kWords)
    if (std::strstr(upper, w)) return true;
  return false;
}

RVMsg* getmsgbyid(RVExt* e, int id) {
  const RVReplyWait* w = e->reply_wait ? e->reply_wait : &kServiceWait;
  if (!(e->flags & RVEXT_OPEN) || (e->flags & RVEXT_BROKEN)) {
    Trace(w, "getmsgbyid() called on closed connection");
    return nullptr;
  }
  SendPing(e);
  int limit = RVWAIT_LIMIT_SECONDS;
  if (w->tool) {
    const char* sv = RVGetEnv("SVTimeOut");
    if (!sv) sv = RVGetEnv("TimeOut");
    limit = RVReplyLimitSeconds(sv, RVGetEnv("ClTimeOut"));
  }
  int64_t start = PlatMonotonicMs();
  int64_t heard = start;  // when something last arrived
  int64_t bytes_seen = e->bytes_in;
  int empty = 0;          // empty rounds in a row
  bool long_traced = false;
  // Rounds of one second: the reply, a served message, or nothing; the
  // caller's stop is honoured between them.
  for (;;) {
    if (w->stop && w->stop(w->ctx)) {
      Trace(w, "getmsgbyid() - stopped by the caller");
      return nullptr;
    }
    RVMsg* m = RVExtGetReplyOrServed(e, id, kServed, kServedCount, e->second_ms);
    int64_t now = PlatMonotonicMs();
    if (e->bytes_in != bytes_seen) {
      bytes_seen = e->bytes_in;
      heard = now;
    }
    if (m) {
      empty = 0;
      bool served = false;
      for (int t = 0; t < kServedCount && !served; ++t) served = m->type == kServed[t];
      if (!served) return m;
      Serve(e, w, m);
      RVMsgFree(m);
      continue;
    }
    if (e->flags & (RVEXT_BROKEN | RVEXT_PEER_CLOSED)) return nullptr;
    ++empty;
    int64_t waited = Seconds(e, start, now);
    if (empty >= RVWAIT_SLOW_ROUNDS && Seconds(e, e->ping_out_ms, now) >= RVWAIT_PING_SECONDS) {
      Trace(w, "getmsgbyid() - sending ping");
      SendPing(e);
    }
    if (waited >= RVWAIT_LONG_SECONDS && !long_traced) {
      Trace(w, "Waiting in getmsgbyid() more than 15 minutes");
      long_traced = true;
    }
    bool silent = !w->tool && Seconds(e, heard, now) >= RVWAIT_SILENCE_SECONDS;
    if (waited >= limit || silent) {
      Trace(w, "getmsgbyid() Closing Connection after: %d seconds", static_cast<int>(waited));
      Trace(w, "getmsgbyid() lastpingr: %d - %d seconds ago", static_cast<int>(e->last_ping_in),
            e->ping_in_ms ? static_cast<int>(Seconds(e, e->ping_in_ms, now)) : -1);
      Trace(w, "getmsgbyid() lastpingw: %d - %d seconds ago", static_cast<int>(e->last_ping_out),
            static_cast<int>(Seconds(e, e->ping_out_ms, now)));
      RVExtBreak(e, 0);
      e->flags &= ~RVEXT_OPEN;
      return nullptr;
    }
  }
}
