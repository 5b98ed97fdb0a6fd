// One connection of tqfsd: the opening request, secure or plain login, the
// acceptance, then the client's options and information until it closes.
#include <cstring>
#include <string>

#include "connection/ext.h"
#include "connection/ext_internal.h"
#include "connection/ext_open.h"
#include "crypto/crypto_runtime.h"
#include "platform/stop_signal.h"
#include "platform/system.h"
#include "server/fsd_server.h"
#include "server/fsd_wire_faults.h"

namespace {

// Waits this long at a time for the client, so that a stop is seen.
constexpr int kPollMs = 200;

// The acceptance (or the status a misbehaviour sends instead). 0 or -1.
int Accept(FsdConn* c) {
  FsdServer* s = c->server;
  const FsdConfig& cfg = s->config;
  // This switch sends an option message ahead of the acceptance without stopping it; the result of
  // that send is ignored.
  if (const FsdMisbehave* m = FsdMisbehaving(cfg, FSD_MB_OPTION))
    FsdSend(c, RVMSG_SET_OPTION,
            FsdBody5007(static_cast<int>(m->n[0]), static_cast<uint32_t>(m->n[1]), static_cast<uint32_t>(m->n[2])));
  // The status switch replaces the acceptance entirely. It returns -1, so AfterAccept never runs.
  if (const FsdMisbehave* m = FsdMisbehaving(cfg, FSD_MB_STATUS)) {
    FsdSend(c, RVMSG_STATUS, FsdBody8000(static_cast<int>(m->n[0])));
    FsdRecord(s, {"refuse", "status " + std::to_string(m->n[0])});
    FsdLog(c->number, "answered status %d instead of accepting (test switch)", static_cast<int>(m->n[0]));
    return -1;
  }
  int32_t session;
  {
    // Session ids are taken under the mutex. In a connection process, next_session starts at
    // number - 1, so its first id equals its connection number.
    std::lock_guard<std::mutex> lock(s->mutex);
    session = ++s->next_session;
  }
  if (FsdSend(c, RVMSG_ACCEPT, FsdBodyAccept(session, cfg.version[0], cfg.version[1], cfg.version[2])) != 0) return -1;
  FsdRecord(s, {"accept", std::to_string(session)});
  FsdLog(c->number, "accepted as session %d", static_cast<int>(session));
  return 0;
}

// After the acceptance: records the client's options (2027) and
// information (2023) until it closes or a stop is requested.
void AfterAccept(FsdConn* c) {
  const FsdConfig& cfg = c->server->config;
  // After the acceptance, the silence bound becomes the configured idle time, and the login
  // deadline is lifted. For example, idle_time 300 gives 300 seconds of silence, while 0 or less
  // gives no bound.
  c->silence_ms = cfg.idle_time > 0 ? static_cast<int64_t>(cfg.idle_time) * RVExtSecondMs() : -1;
  c->deadline_ms = -1;
  for (;;) {
    RVMsg* m = FsdNextMsg(c);
    if (!m) return;
    // The size check runs before any handler sees the body. Ending here sends the close message
    // rather than a status.
    if (m->body.size() > static_cast<size_t>(cfg.max_message)) {
      FsdLog(c->number, "message %d of %zu bytes is above the largest taken: the connection ends", m->type,
             m->body.size());
      FsdRecord(c->server, {"refuse", "message too large"});
      RVMsgFree(m);
      RVExtSendClose(c->ext);
      return;
    }
    // The file service sees each message first; only the messages it declines fall through to the
    // cases below.
    if (FsdFileMessage(c, m)) {
      // served by the file service
    } else if (m->type == RVMSG_NOOP && m->handled_type == RVMSG_OPTIONS) {
      FsdReader r = FsdReaderOf(m->body);
      int32_t bits = 0;
      // The result is not checked and `bits` starts at 0, so a body that is not parsed can still
      // lead to a record of "0x0".
      FsdGetLong(&r, &bits);
      char t[16];
      std::snprintf(t, sizeof t, "0x%X", static_cast<unsigned>(bits));
      FsdRecord(c->server, {"options", t});
    } else if (m->type == RVMSG_CLIENT_INFO) {
      std::vector<std::string> fields;
      if (FsdRead2023(m->body, &fields) == 0) {
        fields.insert(fields.begin(), "client-info");
        FsdRecord(c->server, fields);
      } else {
        FsdRecord(c->server, {"refuse", "malformed 2023"});
        FsdLog(c->number, "malformed client information ignored");
      }
    } else if (m->type != RVMSG_NOOP && m->type != RVMSG_PING) {
      // A client's keep-alive ping opens each of its reply waits: not news.
      FsdLog(c->number, "message %d ignored", m->type);
    }
    // The flags are read before the message is freed. A peer close therefore ends the loop only
    // after its final message has been handled.
    bool closed = (c->ext->flags & (RVEXT_PEER_CLOSED | RVEXT_BROKEN)) != 0;
    RVMsgFree(m);
    if (closed) return;
  }
}

// The login after the opening request. 0 when it succeeded.
int Login(FsdConn* c) {
  const FsdConfig& cfg = c->server->config;
  // The plain login is taken when configured or when forced by the switch; the texts go out before
  // it.
  if (cfg.plain || FsdMisbehaving(cfg, FSD_MB_PLAIN_LOGIN)) {
    FsdSendTexts(c);
    return FsdPlainLogin(c);
  }
  if (FsdSend(c, RVMSG_SECURE, FsdBody1031(0)) != 0) return -1;
  if (FsdDropAfter(cfg, "1031")) return -1;
  // The skip switch sends the skip message in place of the key phase and ignores whether that send
  // worked. The authentication phase still follows unless the next switch is set.
  if (FsdMisbehaving(cfg, FSD_MB_SKIP_KEYS_FIRST)) {
    FsdSend(c, RVMSG_SKIP_KEYS, {});
  } else if (FsdKeyPhase(c) != 0) {
    return -1;
  }
  if (FsdMisbehaving(cfg, FSD_MB_ACCEPT_WITHOUT_AUTH)) {
    FsdLog(c->number, "accepting without authentication (test switch)");
    return 0;
  }
  return FsdAuthPhase(c);
}

}  // namespace

RVMsg* FsdNextMsg(FsdConn* c) {
  RVExt* e = c->ext;
  // `start` is taken once, so silence is measured from this call's entry, while the login deadline
  // is checked again on every pass.
  int64_t start = PlatMonotonicMs();
  for (;;) {
    if (e->flags & RVEXT_BROKEN) return nullptr;
    // A peer close is reported only after the buffered messages and unread input are drained, so
    // the last messages sent are still delivered.
    if ((e->flags & RVEXT_PEER_CLOSED) && e->received.empty() && e->in_pos >= e->in_end) {
      FsdLog(c->number, "the client closed the connection");
      return nullptr;
    }
    if (c->deadline_ms >= 0 && PlatMonotonicMs() >= c->deadline_ms) {
      FsdLog(c->number, "the login took too long: dropped");
      FsdRecord(c->server, {"refuse", "login too long"});
      RVExtBreak(e, 0);
      return nullptr;
    }
    // Buffered input is read without waiting. Otherwise the wait lasts at most kPollMs (200 ms,
    // passed in microseconds), so stops and timeouts are checked at least that often.
    if (!e->received.empty() || e->in_pos < e->in_end || RVExtSelect(&e, 1, 0, kPollMs * 1000) > 0) {
      RVMsg* m = RVExtGetMsg(e);
      if (!m) FsdLog(c->number, "the client closed or the connection broke");
      return m;
    }
    if (PlatStopRequested()) {
      FsdLog(c->number, "stopping");
      return nullptr;
    }
    int64_t now = PlatMonotonicMs();
    if (c->silence_ms >= 0 && now - start >= c->silence_ms) {
      FsdLog(c->number, "the client was silent too long: dropped");
      FsdRecord(c->server, {"refuse", "silent client"});
      RVExtBreak(e, 0);
      return nullptr;
    }
  }
}

int FsdSend(FsdConn* c, int type, const FsdBytes& body) {
  if (RVExtSendSimple(c->ext, type, 0, body.data(), body.size()) < 0) return -1;
  return RVExtFlush(c->ext);
}

int FsdRefuse(FsdConn* c, const char* reason) {
  FsdRecord(c->server, {"refuse", reason});
  FsdLog(c->number, "refused: %s", reason);
  // No status is sent on a connection that is already broken, but the break happens in either
  // case.
  if (!(c->ext->flags & RVEXT_BROKEN)) FsdSend(c, RVMSG_STATUS, FsdBody8000(RV_STATUS_REFUSED));
  RVExtBreak(c->ext, 0);
  return -1;
}

void FsdServeConnection(FsdServer* s, RVExt* ext, int number) {
  FsdConn c{};
  c.server = s;
  c.ext = ext;
  c.number = number;
  // Before the acceptance, silence is bounded by RV_AUTH_SILENCE_SECONDS and the whole login by
  // login_grace seconds from now; AfterAccept replaces both.
  c.silence_ms = static_cast<int64_t>(RV_AUTH_SILENCE_SECONDS) * RVExtSecondMs();
  // The whole login, however busy the client.
  c.deadline_ms = PlatMonotonicMs() + static_cast<int64_t>(s->config.login_grace) * RVExtSecondMs();
  RVExtSetDotAddr(ext);
  if (FsdMisbehaving(s->config, FSD_MB_CORRUPT_FRAME)) FsdWireFaultInstall(ext);
  FsdLog(number, "connected from %s", ext->peer_addr[0] ? ext->peer_addr : "?");
  if (!s->config.strict)
    FsdLog(number, "warning: legacy security: a plain login or a client direction left unencrypted is taken");
  RVMsg* m = FsdNextMsg(&c);
  // Leading no-op messages are skipped, so the first message of another type is taken as the
  // opening request.
  while (m && m->type == RVMSG_NOOP) {
    RVMsgFree(m);
    m = FsdNextMsg(&c);
  }
  if (m) {
    FsdOpening open;
    int rc = FsdReadOpening(m->type, m->body, &open);
    if (rc != 0) {
      // A malformed opening still records "open" with its message type and the same count of
      // fields as a good one, the unknown fields left empty.
      FsdRecord(s, {"open", std::to_string(m->type), "", "", ""});
      FsdRefuse(&c, "malformed opening request");
    } else {
      FsdRecord(s, {"open", std::to_string(open.type), open.client_id,
                    FsdOpeningHasBody(open.type) ? std::to_string(open.pid) : "", open.auth_ident});
      FsdLog(number, "opening request %d from client %s", open.type, open.client_id.c_str());
      if (s->config.maintenance) {
        FsdLog(number, "answered maintenance");
        FsdRecord(s, {"refuse", "maintenance"});
        FsdSend(&c, RVMSG_STATUS, FsdBody8000(RV_STATUS_MAINTENANCE));
      } else if (!FsdDropAfter(s->config, "open") && Login(&c) == 0 && Accept(&c) == 0) {
        AfterAccept(&c);
      }
    }
    RVMsgFree(m);
  }
  // A stop ends the connection with the close message.
  if (PlatStopRequested() && !(ext->flags & RVEXT_BROKEN)) RVExtSendClose(ext);
  // This cleanup runs on every path, including a refused or dropped login. Open files are closed
  // and the live login is forgotten before the close record is written.
  FsdFilesCloseAll(&c);
  FsdForgetLogin(&c);
  FsdRecord(s, {"close"});
  char cipher[32] = "none";
  // A cipher_algorithm of 0 leaves "none". The key length is held in bytes and logged in bits, so
  // 16 is logged as 128.
  if (c.cipher_algorithm)
    std::snprintf(cipher, sizeof cipher, "%d/%d/%d", c.cipher_algorithm, c.cipher_mode, c.cipher_key_len * 8);
  FsdLog(number, "closed: peer %s user %s method %s cipher %s files %d bytes %lld", ext->peer_addr[0] ? ext->peer_addr : "?",
         c.user.empty() ? "-" : FsdPrintable(c.user).c_str(), c.method.empty() ? "-" : c.method.c_str(), cipher,
         c.files_opened, static_cast<long long>(c.bytes_sent));
  RVExtFree(ext);
}
