// The live logins and their socket-pair requests; see fsd_login_cache.h.
#include "server/fsd_login_cache.h"

#include <mutex>

#include "connection/auth_common.h"
#include "crypto/wipe.h"
#include "server/fsd_server.h"

namespace {

// Caps on an ADD's saved key and material; a decoded blob longer than these makes the whole
// request malformed.
constexpr size_t kKeyMax = 64;
constexpr size_t kMaterialMax = 1024;

// A byte string as a short length and its bytes.
void PutBlob(FsdBytes* b, const FsdBytes& v) {
  // GetBlob reads this back: the short length first, then exactly that many bytes.
  FsdPutShort(b, static_cast<int>(v.size()));
  FsdPutBytes(b, v.data(), v.size());
}

int GetBlob(FsdReader* r, FsdBytes* out, size_t max) {
  int n = 0;
  // The length is checked before any bytes are taken; a negative short cast to size_t becomes huge
  // and so is refused too, e.g. -1 fails against 64.
  if (FsdGetShort(r, &n) != 0 || static_cast<size_t>(n) > max) return -1;
  return FsdGetBytes(r, static_cast<size_t>(n), out);
}

// Wipes a string's bytes.
void Wipe(std::string* s) {
  if (!s->empty()) RVCryptoWipe(s->data(), s->size());
}

}  // namespace

FsdBytes FsdCacheEncodeRequest(const FsdCacheRequest& q) {
  FsdBytes b;
  // The operation byte and the token come first for every operation; only ADD and PROVE add
  // fields, and FsdCacheDecodeRequest reads them in this same order.
  b.push_back(static_cast<unsigned char>(q.op));
  FsdPutStr(&b, q.token);
  if (q.op == FSD_CACHE_ADD) {
    FsdPutStr(&b, q.user);
    PutBlob(&b, q.saved_key);
    PutBlob(&b, q.material);
    FsdPutShort(&b, q.algorithm);
    FsdPutShort(&b, q.mode);
    FsdPutShort(&b, q.key_len);
  } else if (q.op == FSD_CACHE_PROVE) {
    FsdPutStr(&b, q.user);
    FsdPutStr(&b, q.proof);
    b.push_back(q.replay_ok ? 1 : 0);
  }
  return b;
}

int FsdCacheDecodeRequest(const FsdBytes& body, FsdCacheRequest* out) {
  // An empty body has no operation byte to read, so it is refused, as is one over the frame limit.
  if (body.empty() || body.size() > kFsdCacheFrameMax) return -1;
  FsdCacheRequest q{};
  q.op = body[0];
  // The reader starts after the operation byte; an unknown operation is refused once the token is
  // read.
  FsdReader r{body.data() + 1, body.size() - 1, 0, 0};
  if (FsdGetStr(&r, &q.token, 255) != 0) return -1;
  if (q.op == FSD_CACHE_ADD) {
    if (FsdGetStr(&r, &q.user, kFsdCredentialMax) != 0 || GetBlob(&r, &q.saved_key, kKeyMax) != 0 ||
        GetBlob(&r, &q.material, kMaterialMax) != 0 || FsdGetShort(&r, &q.algorithm) != 0 ||
        FsdGetShort(&r, &q.mode) != 0 || FsdGetShort(&r, &q.key_len) != 0)
      return -1;
  } else if (q.op == FSD_CACHE_PROVE) {
    FsdBytes flag;
    // The replay flag must be exactly 0 or 1; flag[0] is read only after FsdGetBytes succeeded.
    if (FsdGetStr(&r, &q.user, kFsdCredentialMax) != 0 || FsdGetStr(&r, &q.proof, kFsdProofMax) != 0 ||
        FsdGetBytes(&r, 1, &flag) != 0 || flag[0] > 1)
      return -1;
    q.replay_ok = flag[0];
  } else if (q.op != FSD_CACHE_FORGET) {
    return -1;
  }
  // Trailing bytes after the operation's fields make the body malformed.
  if (!FsdReaderDone(r)) return -1;
  *out = std::move(q);
  return 0;
}

FsdBytes FsdCacheEncodeAnswer(const FsdCacheAnswer& a) {
  FsdBytes b;
  b.push_back(static_cast<unsigned char>(a.status));
  FsdPutStr(&b, a.user);
  return b;
}

int FsdCacheDecodeAnswer(const FsdBytes& body, FsdCacheAnswer* a) {
  // Only statuses 0 to FSD_CACHE_UNKNOWN are accepted.
  if (body.empty() || body[0] > FSD_CACHE_UNKNOWN) return -1;
  FsdReader r{body.data() + 1, body.size() - 1, 0, 0};
  FsdCacheAnswer x{body[0], ""};
  if (FsdGetStr(&r, &x.user, kFsdCredentialMax) != 0 || !FsdReaderDone(r)) return -1;
  *a = x;
  return 0;
}

void FsdCacheApply(std::vector<FsdLiveLogin>* logins, int owner, const FsdCacheRequest& q, FsdCacheAnswer* a) {
  a->status = FSD_CACHE_OK;
  a->user.clear();
  if (q.op == FSD_CACHE_ADD) {
    FsdLiveLogin l{};
    l.token = q.token;
    l.user = q.user;
    l.saved_key = q.saved_key;
    l.material = q.material;
    l.algorithm = q.algorithm;
    l.mode = q.mode;
    l.key_len = q.key_len;
    l.last_counter = 0;
    // The owner is recorded so that FORGET and FsdCacheDropOwner touch only this connection's
    // logins.
    l.connection = owner;
    logins->push_back(std::move(l));
    return;
  }
  if (q.op == FSD_CACHE_FORGET) {
    for (size_t i = 0; i < logins->size(); ++i) {
      FsdLiveLogin& l = (*logins)[i];
      // A login is removed only when both its token and its owner match; the answer stays OK even
      // when nothing matched.
      if (l.token == q.token && l.connection == owner) {
        RVCryptoWipe(l.saved_key.data(), l.saved_key.size());
        RVCryptoWipe(l.material.data(), l.material.size());
        // The key bytes are wiped before erase frees them.
        logins->erase(logins->begin() + static_cast<long>(i));
        break;
      }
    }
    return;
  }
  // Anything else reaching here is PROVE. A proof whose counter cannot be split out is REFUSED
  // before any lookup, even for an unknown token.
  a->status = FSD_CACHE_UNKNOWN;
  std::string hex;
  int counter = 0;
  if (RVAuthReuseProofSplit(q.proof, &hex, &counter) != 0) {
    a->status = FSD_CACHE_REFUSED;
    return;
  }
  FsdLiveLogin* found = nullptr;
  // The loop never breaks, and it keeps the last login with a matching token.
  for (FsdLiveLogin& l : *logins)  // every token compared, in equal time
    if (RVAuthEqual(l.token, q.token)) found = &l;
  if (!found) return;
  // From here a known token answers REFUSED unless every check passes.
  a->status = FSD_CACHE_REFUSED;
  if (!RVAuthEqual(found->user, q.user)) return;
  std::string expected;
  // The expected proof is rebuilt from the stored key and material at the proof's own counter.
  // With last_counter 5, counter 5 is taken only with replay_ok, while counter 6 is taken and
  // raises last_counter to 6.
  if (RVAuthReuseProof(found->algorithm, found->mode, found->key_len, found->saved_key.data(), found->material.data(),
                       static_cast<int>(found->material.size()), counter, &expected) == 0 &&
      RVAuthEqual(expected, q.proof) && (counter > found->last_counter || q.replay_ok)) {
    if (counter > found->last_counter) found->last_counter = counter;
    a->status = FSD_CACHE_OK;
    a->user = found->user;
  }
  Wipe(&expected);
}

void FsdCacheDropOwner(std::vector<FsdLiveLogin>* logins, int owner) {
  // The index advances only when nothing was erased, since erase moves the next login into slot i.
  for (size_t i = 0; i < logins->size();) {
    FsdLiveLogin& l = (*logins)[i];
    if (l.connection == owner) {
      RVCryptoWipe(l.saved_key.data(), l.saved_key.size());
      RVCryptoWipe(l.material.data(), l.material.size());
      logins->erase(logins->begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
}

namespace {

// Sends all `len` bytes. 0 or -1.
int SendAll(PlatSocket fd, const unsigned char* data, size_t len) {
  size_t sent = 0;
  while (sent < len) {
    // Each round waits at most 10,000 ms before sending. A failed or timed-out wait or send ends
    // with -1, and a partial send loops for the rest.
    if (PlatSockWait(fd, 1, 10000) <= 0) return -1;
    int n = PlatSockSend(fd, reinterpret_cast<const char*>(data) + sent, static_cast<int>(len - sent));
    if (n <= 0) return -1;
    sent += static_cast<size_t>(n);
  }
  return 0;
}

// Receives exactly `len` bytes. 0 or -1.
int RecvAll(PlatSocket fd, unsigned char* data, size_t len, int timeout_ms) {
  size_t got = 0;
  while (got < len) {
    // The timeout applies to each receive, so several partial reads can take longer in total; a
    // closed peer returns 0 and fails.
    int n = PlatSockRecv(fd, reinterpret_cast<char*>(data) + got, static_cast<int>(len - got), timeout_ms);
    if (n <= 0) return -1;
    got += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

int FsdCacheWriteFrame(PlatSocket fd, const FsdBytes& body) {
  if (body.size() > kFsdCacheFrameMax) return -1;
  FsdBytes frame;
  FsdPutLong(&frame, static_cast<int32_t>(body.size()));
  frame.insert(frame.end(), body.begin(), body.end());
  int rc = SendAll(fd, frame.data(), frame.size());
  // The frame is wiped after sending because an ADD or PROVE carries keys or a proof.
  RVCryptoWipe(frame.data(), frame.size());
  return rc;
}

int FsdCacheReadFrame(PlatSocket fd, FsdBytes* body, int timeout_ms) {
  unsigned char head[4];
  if (RecvAll(fd, head, 4, timeout_ms) != 0) return -1;
  // The length is read most significant byte first, e.g. 00 00 01 02 gives 258.
  uint32_t len = (static_cast<uint32_t>(head[0]) << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
  if (len > kFsdCacheFrameMax) return -1;
  body->assign(len, 0);
  // A zero-length body is complete without a read.
  return len ? RecvAll(fd, body->data(), len, timeout_ms) : 0;
}

int FsdCacheRun(FsdServer* s, int owner, const FsdCacheRequest& q, FsdCacheAnswer* a) {
  // Without a socket pair, the request is applied to the server's own list while holding its
  // mutex.
  if (s->cache_fd == PLAT_INVALID_SOCKET) {
    std::lock_guard<std::mutex> lock(s->mutex);
    FsdCacheApply(&s->logins, owner, q, a);
    return 0;
  }
  FsdBytes body = FsdCacheEncodeRequest(q);
  int rc = FsdCacheWriteFrame(s->cache_fd, body);
  RVCryptoWipe(body.data(), body.size());
  if (rc != 0) return -1;
  // Every request is answered, so that a login added is there for the next
  // connection's proof.
  FsdBytes answer;
  // The answer gets up to 30,000 ms for each part.
  if (FsdCacheReadFrame(s->cache_fd, &answer, 30000) != 0) return -1;
  return FsdCacheDecodeAnswer(answer, a);
}
