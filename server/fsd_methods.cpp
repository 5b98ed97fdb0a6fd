// The server's authentication phase and plain login: new channel keys in
// both directions, the method mask, each method's check, the material for
// reuse proofs, and the answers to failures.
#include <cstring>
#include <string>

#include "connection/ext.h"
#include "connection/ext_channel.h"
#include "crypto/crypto_runtime.h"
#include "crypto/wipe.h"
#include "platform/stop_signal.h"
#include "platform/system.h"
#include "runtime/hex.h"
#include "runtime/mutex.h"
#include "server/fsd_server.h"
#include "server/fsd_login_cache.h"

namespace {

// Bytes of a login token before it is written in hexadecimal.
constexpr int kTokenBytes = 16;

// A user name as logs show it: at most 64 printable characters.
std::string Shown(const std::string& user) {
  // Keeps at most 64 characters and turns bytes outside printable ASCII into '?'. A 70-byte name
  // holding a newline shows as 64 characters with a '?', then "...", which keeps control bytes
  // from the client out of log lines.
  std::string out;
  for (size_t i = 0; i < user.size() && i < 64; ++i) {
    unsigned char ch = static_cast<unsigned char>(user[i]);
    out += (ch >= 0x20 && ch < 0x7F) ? static_cast<char>(ch) : '?';
  }
  if (user.size() > 64) out += "...";
  return out;
}

// The next message that is not one the wire layer handled; null when none came.
RVMsg* NextClientMsg(FsdConn* c) {
  // Each RVMSG_NOOP is freed and skipped. The caller owns the message returned and must free it
  // with RVMsgFree.
  for (;;) {
    RVMsg* m = FsdNextMsg(c);
    if (!m || m->type != RVMSG_NOOP) return m;
    RVMsgFree(m);
  }
}

// A successful login of `method` for `user`: 1045 with fresh material, the
// live login for reuse proofs, then 1041. 0 or -1.
int Succeeded(FsdConn* c, int method, const std::string& user) {
  FsdServer* s = c->server;
  FsdLiveLogin login{};
  unsigned char token[kTokenBytes];
  // 16 random bytes become a 32-character hexadecimal token. If no random bytes can be had, the
  // connection is refused before anything is sent.
  if (RVCryptoRandBytes(token, kTokenBytes) != 0) return FsdRefuse(c, "no random bytes");
  login.token = RVHexEncode(token, kTokenBytes);
  login.user = user;
  // The material size comes from config.reuse_material. With 0, no random bytes are requested and
  // 1045 carries empty material.
  login.material.resize(static_cast<size_t>(s->config.reuse_material));
  if (!login.material.empty() && RVCryptoRandBytes(login.material.data(), static_cast<int>(login.material.size())) != 0)
    return FsdRefuse(c, "no random bytes");
  login.saved_key = c->client_key;
  login.algorithm = c->cipher_algorithm;
  login.mode = c->cipher_mode;
  login.key_len = c->cipher_key_len;
  login.connection = c->number;
  // 1045 goes out before its key and cipher are set on the channel or cached. If sending fails,
  // nothing is installed.
  if (FsdSend(c, RVMSG_REUSE,
              FsdBody1045(login.token, login.user, login.material.data(), static_cast<int>(login.material.size()),
                          login.algorithm, login.mode, login.key_len)) != 0)
    return -1;
  // The wire layer's rekeys wrap their new keys in the saved key with the
  // cipher of 1045, as the client keeps them on its side.
  RVMutexLock(c->ext->attr_mutex);
  // The lock is held while these three fields change, since the wire layer's rekeys read them.
  c->ext->saved_key = login.saved_key;
  c->ext->cipher_algorithm = login.algorithm;
  c->ext->cipher_mode = login.mode;
  RVMutexUnlock(c->ext->attr_mutex);
  // Only a login with a saved client key, one set by NewKeys, is cached; otherwise no token is
  // kept and FsdForgetLogin has nothing to forget.
  if (!login.saved_key.empty()) {
    FsdCacheRequest q{};
    q.op = FSD_CACHE_ADD;
    q.token = login.token;
    q.user = login.user;
    q.saved_key = login.saved_key;
    q.material = login.material;
    q.algorithm = login.algorithm;
    q.mode = login.mode;
    q.key_len = login.key_len;
    FsdCacheAnswer a{};
    // c->login_token is set only when the cache answered, so FsdForgetLogin later asks to forget
    // only tokens the cache took.
    if (FsdCacheRun(s, c->number, q, &a) == 0) c->login_token = login.token;
    else FsdLog(c->number, "the login cannot be kept for reuse proofs: the listening process did not answer");
    // The request holds its own copies of the key and the material, so they are wiped here, apart
    // from login's copies.
    RVCryptoWipe(q.saved_key.data(), q.saved_key.size());
    RVCryptoWipe(q.material.data(), q.material.size());
  }
  RVCryptoWipe(login.material.data(), login.material.size());
  RVCryptoWipe(login.saved_key.data(), login.saved_key.size());
  // 1041, with an empty body, follows 1045 and the cache step; the connection's user and method
  // are set only once it was sent.
  if (FsdSend(c, RVMSG_AUTHENTICATED, {}) != 0) return -1;
  c->user = user;
  c->method = FsdMethodText(method);
  FsdRecord(s, {"auth", FsdMethodText(method), user, "ok"});
  FsdLog(c->number, "user %s logged in with method %s", Shown(user).c_str(), FsdMethodText(method).c_str());
  return 0;
}

// Checks user and password against the accounts (constant time); answers a
// failure. 0 when they are right.
int CheckPassword(FsdConn* c, const char* method, const std::string& user, std::string* password) {
  // The password is wiped right after the check, whatever the outcome, so no failure path keeps
  // it.
  int rc = FsdAccountCheck(c->server->accounts, user, *password);
  RVCryptoWipe(password->data(), password->size());
  if (rc == FSD_LOGIN_OK) return 0;
  // Only FSD_LOGIN_EXPIRED maps to the expired status; every other result that is not OK answers
  // RV_STATUS_INVALID.
  int status = rc == FSD_LOGIN_EXPIRED ? RV_STATUS_EXPIRED : RV_STATUS_INVALID;
  FsdRecord(c->server, {"auth", method, user, rc == FSD_LOGIN_EXPIRED ? "expired" : "fail"});
  FsdLog(c->number, "login of %s with method %s failed%s", Shown(user).c_str(), method,
         rc == FSD_LOGIN_EXPIRED ? ": password expired" : "");
  return FsdLoginFailed(c, 0, user, status);
}

// A claim without proof (methods 0x08, 0x10, the plain 1029): taken when an
// account of that name exists and has not expired. 0 or -1 (answered).
int CheckClaim(FsdConn* c, int method, const std::string& name) {
  FsdLog(c->number, "method %s names a user without proving anything: a claim, not a proof",
         FsdMethodText(method).c_str());
  const FsdAccount* a = nullptr;
  // The scan does not stop at a match, so when names are duplicated the last account listed
  // decides.
  for (const FsdAccount& x : c->server->accounts.accounts)
    if (x.user == name) a = &x;
  if (a && !a->expired) return 0;
  FsdRecord(c->server, {"auth", FsdMethodText(method), name, a ? "expired" : "fail"});
  // An account that exists but has expired answers the expired status; a name with no account
  // answers invalid.
  return FsdLoginFailed(c, 0, name, a ? RV_STATUS_EXPIRED : RV_STATUS_INVALID);
}

// Method 0x20: the proof of a live login. 0 with *user set, or -1 (answered).
int CheckProof(FsdConn* c, const FsdBytes& body, std::string* user) {
  FsdServer* s = c->server;
  std::string claimed, token, proof, hex;
  if (FsdRead1046(body, &claimed, &token, &proof) != 0) return FsdRefuse(c, "malformed 1046");
  FsdCacheRequest q{};
  q.op = FSD_CACHE_PROVE;
  q.token = token;
  q.user = claimed;
  q.proof = proof;
  // Replays are accepted only when the matching misbehaviour is configured.
  q.replay_ok = FsdMisbehaving(s->config, FSD_MB_ACCEPT_REPLAYS) ? 1 : 0;
  FsdCacheAnswer a{FSD_CACHE_UNKNOWN, ""};
  // A cache that does not answer counts as no live login for that token.
  if (FsdCacheRun(s, c->number, q, &a) != 0) a.status = FSD_CACHE_UNKNOWN;
  bool ok = a.status == FSD_CACHE_OK, known = a.status == FSD_CACHE_REFUSED;
  // The user is taken from the cache's answer, not from the name the client claimed.
  if (ok) *user = a.user;
  RVCryptoWipe(q.proof.data(), q.proof.size());
  RVCryptoWipe(proof.data(), proof.size());
  if (ok) return 0;
  FsdRecord(s, {"auth", FsdMethodText(RV_AUTH_PROOF), claimed, "fail"});
  // Only FSD_CACHE_REFUSED is logged as a known token; every other status, including no answer, is
  // logged as unknown.
  FsdLog(c->number, "reuse proof refused (%s)", known ? "wrong, replayed or stale" : "no live login of that token");
  return FsdLoginFailed(c, RV_AUTH_PROOF, claimed, RV_STATUS_INVALID);
}

// The new keys of both directions (1044 each way). 0 or -1.
int NewKeys(FsdConn* c) {
  const FsdConfig& cfg = c->server->config;
  // With this misbehaviour the server announces no cipher for its own direction and clears
  // attribute 701 instead of building a send state.
  if (FsdMisbehaving(cfg, FSD_MB_NEW_KEYS_NONE)) {
    if (FsdSend(c, RVMSG_NEW_KEYS, FsdBody1044None()) != 0) return -1;
    RVExtAttrSetP(c->ext, 701, nullptr);
  } else {
    unsigned char key[64];
    // The chosen key length must fit the 64-byte buffer: 32 draws 32 random bytes, while 0 or 80
    // refuses the connection.
    if (c->cipher_key_len <= 0 || c->cipher_key_len > static_cast<int>(sizeof key) ||
        RVCryptoRandBytes(key, c->cipher_key_len) != 0)
      return FsdRefuse(c, "no new key");
    // No vector is passed in; the body below carries the state's own iv_base and iv_len.
    RVCryptoCipher* state = RVChannelNewState(c->cipher_algorithm, c->cipher_mode, key, c->cipher_key_len, nullptr, 0);
    if (!state) {
      RVCryptoWipe(key, sizeof key);
      return FsdRefuse(c, "no new send cipher");
    }
    FsdBytes body = FsdBody1044(c->cipher_algorithm, c->cipher_mode, key, c->cipher_key_len, state->iv_base, state->iv_len);
    // Both the key and the encoded body that holds it are wiped right after use.
    RVCryptoWipe(key, sizeof key);
    int rc = FsdSend(c, RVMSG_NEW_KEYS, body);
    RVCryptoWipe(body.data(), body.size());
    if (rc != 0) {
      RVCryptoCipherFree(state);
      return -1;
    }
    // The send state is installed as attribute 701 only after 1044 went out; if sending failed, it
    // was freed instead.
    RVExtAttrSetP(c->ext, 701, state);
  }
  RVMsg* m = NextClientMsg(c);
  if (!m) return -1;
  FsdClientCipher cc;
  int type = m->type;
  int rc = type == RVMSG_NEW_KEYS ? FsdRead1044(m->body, &cc) : -1;
  // The body holds the client's key, so it is wiped before the message is freed and before the
  // type is judged.
  RVCryptoWipe(m->body.data(), m->body.size());
  RVMsgFree(m);
  if (type != RVMSG_NEW_KEYS) return FsdRefuse(c, ("expected 1044, got " + std::to_string(type)).c_str());
  if (rc != 0) return FsdRefuse(c, "malformed 1044");
  // A client that leaves its direction unencrypted is refused under strict. Otherwise attribute
  // 702 is cleared and c->client_key is left as it was.
  if (cc.algorithm == RV_CIPHER_NONE) {
    if (cfg.strict) return FsdRefuse(c, "the client left its direction unencrypted");
    FsdLog(c->number, "warning: the client leaves its direction unencrypted (legacy security)");
    RVExtAttrSetP(c->ext, 702, nullptr);
    return 0;
  }
  // The client must use exactly the algorithm, mode and key length chosen earlier.
  if (cc.algorithm != c->cipher_algorithm || cc.mode != c->cipher_mode || cc.key_len != c->cipher_key_len)
    return FsdRefuse(c, "1044 does not match the chosen cipher");
  RVCryptoCipher* recv = RVChannelNewState(cc.algorithm, cc.mode, cc.key.data(), cc.key_len, cc.iv.data(),
                                           static_cast<int>(cc.iv.size()));
  // A state whose vector length differs from the bytes received is refused too, for example a
  // state reporting 16 vector bytes after 0 were sent.
  if (!recv || recv->iv_len != static_cast<int>(cc.iv.size())) {
    RVCryptoCipherFree(recv);
    RVCryptoWipe(cc.key.data(), cc.key.size());
    return FsdRefuse(c, "1044 gives no cipher");
  }
  RVExtAttrSetP(c->ext, 702, recv);
  // The client's key is kept for Succeeded, which saves it on the channel and in the reuse cache.
  c->client_key = cc.key;
  RVCryptoWipe(cc.key.data(), cc.key.size());
  return 0;
}

// The prove-local misbehaviour: a 1030 for its path, the answer recorded.
void ProveLocal(FsdConn* c, const std::string& path) {
  // A failure here only ends the probe, and the phase goes on. Status -1 is recorded when the
  // answer is not a well-formed 8000.
  if (FsdSend(c, RVMSG_PROVE_LOCAL, FsdBody1030(path)) != 0) return;
  RVMsg* m = NextClientMsg(c);
  if (!m) return;
  int status = -1;
  FsdBytes content;
  if (m->type != RVMSG_STATUS || FsdRead8000(m->body, &status, &content) != 0) status = -1;
  // Only the status and the byte count are recorded, not the file's content.
  FsdRecord(c->server, {"prove", std::to_string(status), std::to_string(content.size())});
  RVMsgFree(m);
}

}  // namespace

void FsdSendTexts(FsdConn* c) {
  const FsdConfig& cfg = c->server->config;
  // Send results are ignored here. The info messages are numbered from 1, and the flood stops
  // early once the channel is marked broken.
  if (const FsdMisbehave* m = FsdMisbehaving(cfg, FSD_MB_ERROR_TEXT)) FsdSend(c, RVMSG_ERROR, FsdBodyText(m->text));
  if (const FsdMisbehave* m = FsdMisbehaving(cfg, FSD_MB_INFO_FLOOD)) {
    for (int64_t i = 0; i < m->n[0] && !(c->ext->flags & RVEXT_BROKEN); ++i)
      FsdSend(c, RVMSG_INFO, FsdBodyText("information " + std::to_string(i + 1)));
  }
}

int FsdLoginFailed(FsdConn* c, int, const std::string&, int status) {
  // Failed logins are answered late; a stop request cuts the wait short.
  int64_t until = PlatMonotonicMs() + c->server->config.fail_delay_ms;
  while (PlatMonotonicMs() < until && !PlatStopRequested()) {
    int64_t left = until - PlatMonotonicMs();
    PlatSleepMs(static_cast<uint32_t>(left > 100 ? 100 : left > 0 ? left : 0));
  }
  // Answers 8000 with the status, then breaks the channel. It always returns -1, so callers can
  // return its result directly.
  FsdSend(c, RVMSG_STATUS, FsdBody8000(status));
  RVExtBreak(c->ext, 0);
  return -1;
}

void FsdForgetLogin(FsdConn* c) {
  // Only a token the cache accepted in Succeeded is forgotten. The answer is ignored, and the
  // token is cleared either way.
  if (c->login_token.empty()) return;
  FsdCacheRequest q{};
  q.op = FSD_CACHE_FORGET;
  q.token = c->login_token;
  FsdCacheAnswer a{};
  FsdCacheRun(c->server, c->number, q, &a);
  c->login_token.clear();
}

int FsdAuthPhase(FsdConn* c) {
  const FsdConfig& cfg = c->server->config;
  RVMsg* m = NextClientMsg(c);
  if (!m) return -1;
  int type = m->type;
  RVMsgFree(m);
  // The client must send 1039 first; any other type refuses the connection.
  if (type != RVMSG_READY) return FsdRefuse(c, ("expected 1039, got " + std::to_string(type)).c_str());
  if (FsdDropAfter(cfg, "1039")) return -1;
  FsdSendTexts(c);
  // An encrypted connection must finish the key exchange before any method is offered.
  if (c->encrypted && NewKeys(c) != 0) return -1;
  if (!c->encrypted) {
    // Under strict, a missing key phase is refused unless the skip-keys misbehaviour is
    // configured.
    if (cfg.strict && !FsdMisbehaving(cfg, FSD_MB_SKIP_KEYS_FIRST)) return FsdRefuse(c, "no key phase");
    FsdLog(c->number, "warning: methods without a key phase: credentials cross the wire readable");
  }
  if (const FsdMisbehave* p = FsdMisbehaving(cfg, FSD_MB_PROVE_LOCAL)) ProveLocal(c, p->text);
  // Only the low byte of cfg.methods is offered, as the first of four mask bytes; the other three
  // are zero.
  unsigned char mask[4] = {static_cast<unsigned char>(cfg.methods), 0, 0, 0};
  if (FsdSend(c, RVMSG_METHODS, FsdBody1040(mask, 4, cfg.kind)) != 0) return -1;

  m = NextClientMsg(c);
  if (!m) return -1;
  type = m->type;
  FsdBytes body = std::move(m->body);
  RVMsgFree(m);
  // Maps each method message type to its method bit; any other type gives 0.
  int method = type == RVMSG_AUTH_PASSWORD ? RV_AUTH_PASSWORD : type == RVMSG_AUTH_PROOF ? RV_AUTH_PROOF
               : type == RVMSG_AUTH_USER_NAME ? RV_AUTH_USER_NAME : type == RVMSG_AUTH_IDENTITY ? RV_AUTH_IDENTITY
               : type == RVMSG_AUTH_EMPTY ? RV_AUTH_EMPTY : 0;
  // A status here means the client gave up. The channel is broken directly, without going through
  // FsdRefuse.
  if (type == RVMSG_STATUS) {
    FsdRecord(c->server, {"refuse", "the client gave up"});
    FsdLog(c->number, "the client answered with a status: it has no credentials");
    RVExtBreak(c->ext, 0);
    return -1;
  }
  if (!method) return FsdRefuse(c, ("unexpected message " + std::to_string(type) + " for the methods").c_str());
  // The method the client chose must be one the mask offered, even when its message is
  // well-formed.
  if (!(cfg.methods & method)) return FsdRefuse(c, ("method " + FsdMethodText(method) + " not offered").c_str());
  std::string user, password, identity;
  int32_t pid = 0;
  switch (method) {
    case RV_AUTH_PASSWORD: {
      int rc = FsdRead1043(body, &user, &password);
      // The body holds the scrambled password, so it is wiped as soon as it has been read.
      RVCryptoWipe(body.data(), body.size());
      if (rc != 0) return FsdRefuse(c, "malformed 1043");
      if (FsdDropAfter(cfg, "1043")) {
        RVCryptoWipe(password.data(), password.size());
        return -1;
      }
      if (CheckPassword(c, "0x02", user, &password) != 0) return -1;
      break;
    }
    case RV_AUTH_PROOF:
      if (CheckProof(c, body, &user) != 0) return -1;
      break;
    case RV_AUTH_USER_NAME:
      if (FsdRead1047(body, &user) != 0) return FsdRefuse(c, "malformed 1047");
      if (CheckClaim(c, method, user) != 0) return -1;
      break;
    case RV_AUTH_IDENTITY:
      if (FsdReadIdentity(body, &user, &pid) != 0) return FsdRefuse(c, "malformed 1042");
      if (CheckClaim(c, method, user) != 0) return -1;
      break;
    // Reached only for RV_AUTH_EMPTY. Its body must be empty and user stays empty, so Succeeded
    // sends and logs an empty user name.
    default:
      if (!body.empty()) return FsdRefuse(c, "malformed 1053");
      FsdLog(c->number, "method 0x40 carries nothing: a claim, not a proof");
      break;
  }
  // Every accepted method ends in Succeeded, which sends 1045 and then 1041.
  return Succeeded(c, method, user);
}

int FsdPlainLogin(FsdConn* c) {
  const FsdConfig& cfg = c->server->config;
  FsdLog(c->number, "warning: plain login: the password crosses the wire readable");
  // The configured form version goes out in 1007, and the same version decides the layout
  // FsdRead1008 reads below.
  if (FsdSend(c, RVMSG_LOGIN_REQUEST, FsdBody1007(cfg.form_version)) != 0) return -1;
  RVMsg* m = NextClientMsg(c);
  if (!m) return -1;
  int type = m->type;
  FsdBytes body = std::move(m->body);
  RVMsgFree(m);
  std::string user, password;
  // The plain login does not go through Succeeded: no 1045, no token and no 1041 are sent, only
  // user and method are set.
  if (type == RVMSG_LOGIN) {
    int rc = FsdRead1008(body, cfg.form_version, &user, &password);
    RVCryptoWipe(body.data(), body.size());
    if (rc != 0) return FsdRefuse(c, "malformed 1008");
    if (CheckPassword(c, "plain", user, &password) != 0) return -1;
    c->user = user;
    c->method = "plain";
    FsdRecord(c->server, {"auth", "plain", user, "ok"});
    FsdLog(c->number, "user %s logged in with the plain login", Shown(user).c_str());
    return 0;
  }
  // 1029 is taken only when the identity method is enabled in cfg.methods.
  if (type == RVMSG_LOGIN_LOCAL && (cfg.methods & RV_AUTH_IDENTITY)) {
    int32_t pid;
    if (FsdReadIdentity(body, &user, &pid) != 0) return FsdRefuse(c, "malformed 1029");
    if (CheckClaim(c, RV_AUTH_IDENTITY, user) != 0) return -1;
    c->user = user;
    c->method = FsdMethodText(RV_AUTH_IDENTITY);
    FsdRecord(c->server, {"auth", FsdMethodText(RV_AUTH_IDENTITY), user, "ok"});
    return 0;
  }
  // A status means the client gave up, so the channel is broken without going through FsdRefuse.
  if (type == RVMSG_STATUS) {
    FsdRecord(c->server, {"refuse", "the client gave up"});
    RVExtBreak(c->ext, 0);
    return -1;
  }
  return FsdRefuse(c, ("unexpected message " + std::to_string(type) + " for 1007").c_str());
}
