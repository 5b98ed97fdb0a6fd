// Channel security: body encryption with both vector forms, scrambling,
// entropy from encrypted bodies, rekey with 1048 in both directions.
#include "connection/ext_channel.h"

#include <cstdlib>
#include <cstring>

#include "connection/ext.h"
#include "connection/ext_internal.h"
#include "crypto/crypto_runtime.h"
#include "crypto/scramble.h"
#include "crypto/wipe.h"
#include "runtime/alloc.h"
#include "runtime/report.h"

namespace {

constexpr int kRekeyAfter = 9999;
constexpr int kMaxVector = 32;

// Hands every 100th body of a direction to the random generator.
void Entropy(int* count, const unsigned char* body, int len) {
  // The counter rises on every body, so the 100th, 200th and so on are handed over, with len / 8
  // as the third argument.
  if (++*count % 100 == 0 && len > 0) RVCryptoRandAdd(body, len, len / 8.0);
}

// Ends the process on a fault of the own side's cipher.
[[noreturn]] void OwnCipherFault(const char* what) {
  RVReportError("%s", what);
  std::abort();
}

// Replaces *slot with `state`, freeing the old one.
void Replace(RVCryptoCipher** slot, RVCryptoCipher* state) {
  RVCryptoCipherFree(*slot);
  *slot = state;
}

}  // namespace

RVCryptoCipher* RVChannelNewState(int algorithm, int mode, const unsigned char* key, int key_len,
                                  const unsigned char* iv, int iv_len) {
  // Refuses a non-positive key length or a vector longer than 32 bytes before allocating anything.
  if (key_len <= 0 || iv_len < 0 || iv_len > kMaxVector) return nullptr;
  auto* c = static_cast<RVCryptoCipher*>(RVAlloc(1, sizeof(RVCryptoCipher)));
  c->algorithm = static_cast<int16_t>(algorithm);
  c->mode = static_cast<int16_t>(mode);
  c->key_len = static_cast<int16_t>(key_len);
  c->key = static_cast<unsigned char*>(RVAlloc(static_cast<size_t>(key_len), 1));
  std::memcpy(c->key, key, static_cast<size_t>(key_len));
  if (iv) {
    c->iv_len = static_cast<int16_t>(iv_len);
    std::memcpy(c->iv_base, iv, static_cast<size_t>(iv_len));
  }
  // The state is refused when the algorithm is none, the start fails, or the started state's key
  // length differs from the one asked for.
  if (algorithm == RV_CIPHER_NONE || RVCryptoCipherStart(c) != 0 || c->key_len != key_len) {
    RVCryptoCipherFree(c);
    return nullptr;
  }
  // A vector that was given must keep its length through the start, or the state is freed and null
  // returned.
  if (iv && c->iv_len != iv_len) {
    RVCryptoCipherFree(c);
    return nullptr;
  }
  return c;
}

// The vector is derived from the base vector, the masked type and |id|. Without per-message
// vectors, the low byte of |id| (76 when that byte is 0) is added to one byte. For example, with n
// = 16, type 1021 and id -300, iv[13] grows by 44.
void RVChannelSetVector(RVCryptoCipher* c, int per_message, int type, int32_t id) {
  int n = c->iv_len;
  if (n <= 0) return;
  uint32_t a = static_cast<uint32_t>(id < 0 ? -static_cast<int64_t>(id) : id);
  type &= RV_WIRE_TYPE_MASK;
  if (!per_message) {
    std::memcpy(c->iv, c->iv_base, static_cast<size_t>(n));
    unsigned add = (a & 0xFF) ? (a & 0xFF) : 76;
    int at = type % n;
    c->iv[at] = static_cast<unsigned char>(c->iv[at] + add);
    return;
  }
  // The buffer is larger than any vector, leaving room past n bytes for whatever the encryption
  // writes.
  unsigned char block[kMaxVector + 32] = {0};
  // The per-message form encrypts a block with |id| big-endian in bytes 0-3 and the type in bytes
  // 6-7, using the base as vector; the first n bytes of the result become the vector.
  RVPutBE32(block, a);
  block[6] = static_cast<unsigned char>(type >> 8);
  block[7] = static_cast<unsigned char>(type);
  std::memcpy(c->iv, c->iv_base, static_cast<size_t>(n));
  int len = RVCryptoEncryptBuf(c, block, n);
  if (len < n) OwnCipherFault("RVExtRestoreContext() - vector encryption failed");
  std::memcpy(c->iv, block, static_cast<size_t>(n));
}

// Only the first of the eight fixed key bytes varies: 'a' + |low 16 bits of id| % 26. For example,
// id -300 gives 300 % 26 = 14, which is 'o'.
void RVChannelScrambleKey(int32_t id, char out[8]) {
  std::memcpy(out, RV_SCRAMBLE_FIXED_KEY, 8);
  int16_t s = static_cast<int16_t>(id);
  int a = s < 0 ? -s : s;
  out[0] = static_cast<char>('a' + a % 26);
}

namespace {

// Sets the state's vector as RVChannelSetVector does, taking the per-message
// vector from `memo` when it was made by the same state with the same key,
// base vector, type and id (the fragments of one message).
void SetVectorKept(RVVectorMemo* memo, RVCryptoCipher* c, int per_message, int type, int32_t id) {
  int n = c->iv_len;
  int k = c->key_len;
  // Non-per-message vectors and lengths the memo cannot hold bypass the memo and leave it
  // untouched.
  if (!per_message || n <= 0 || n > kMaxVector || !c->key || k <= 0 || k > static_cast<int>(sizeof memo->key)) {
    RVChannelSetVector(c, per_message, type, id);
    return;
  }
  type &= RV_WIRE_TYPE_MASK;
  // The key and base are compared as well as the state pointer, since a freed state's address can
  // be reused by a new one.
  if (memo->state == c && memo->type == type && memo->id == id && memo->algorithm == c->algorithm &&
      memo->mode == c->mode && memo->key_len == k &&
      std::memcmp(memo->base, c->iv_base, static_cast<size_t>(n)) == 0 &&
      std::memcmp(memo->key, c->key, static_cast<size_t>(k)) == 0) {
    std::memcpy(c->iv, memo->vector, static_cast<size_t>(n));
    return;
  }
  RVChannelSetVector(c, 1, type, id);
  memo->state = c;
  memo->type = type;
  memo->id = id;
  memo->algorithm = c->algorithm;
  memo->mode = c->mode;
  memo->key_len = k;
  std::memcpy(memo->key, c->key, static_cast<size_t>(k));
  std::memcpy(memo->base, c->iv_base, static_cast<size_t>(n));
  std::memcpy(memo->vector, c->iv, static_cast<size_t>(n));
}

// Forgets a kept vector and wipes what it was made from.
void ForgetVector(RVVectorMemo* memo) {
  // The whole memo, including the key copy, is wiped before the state is cleared, so no key bytes
  // remain.
  RVCryptoWipe(memo, sizeof *memo);
  memo->state = nullptr;
}

}  // namespace

// The send cipher takes precedence over scrambling. The returned length is the encrypted size,
// which may exceed `len`, and the caller must use it. A cipher failure ends the process.
int RVChannelEncode(RVExt* e, int type, int32_t id, unsigned char* body, int len) {
  if (e->send_cipher) {
    SetVectorKept(&e->send_vector, e->send_cipher, (e->flags & RVEXT_SEND_VECTORS) != 0, type, id);
    int n = RVCryptoEncryptBuf(e->send_cipher, body, len);
    if (n < len) OwnCipherFault("RVExtRestoreContext() - encryption failed");
    Entropy(&e->encrypted_out, body, n);
    return n;
  }
  if (e->flags & RVEXT_SCRAMBLE_OUT) {
    char key[8];
    RVChannelScrambleKey(id, key);
    RVScrambleInPlace(body, static_cast<size_t>(len), key);
  }
  return len;
}

// An empty body under a cipher is left as is. A decryption failure returns -1 and leaves the
// connection to the caller. Entropy is taken from the decrypted bytes before the body is cut to
// the decrypted length.
int RVChannelDecode(RVExt* e, int type, int32_t id, std::vector<unsigned char>* body) {
  if (e->recv_cipher) {
    if (body->empty()) return 0;
    SetVectorKept(&e->recv_vector, e->recv_cipher, (e->flags & RVEXT_RECV_VECTORS) != 0, type, id);
    int n = RVCryptoDecryptBuf(e->recv_cipher, body->data(), static_cast<int>(body->size()));
    if (n < 0) return -1;
    Entropy(&e->encrypted_in, body->data(), static_cast<int>(body->size()));
    body->resize(static_cast<size_t>(n));
    return 0;
  }
  if (e->flags & RVEXT_SCRAMBLE_IN) {
    char key[8];
    RVChannelScrambleKey(id, key);
    RVUnscrambleInPlace(body->data(), body->size(), key);
  }
  return 0;
}

void RVChannelRekeyStep(RVExt* e) {
  RVCryptoCipher* cur = e->send_cipher;
  // A rekey happens only with a send cipher, a saved key, more than 9,999 messages since the last
  // rekey, and no message open.
  if (!cur || e->saved_key.empty() || e->since_rekey <= kRekeyAfter || e->msg_type != 0) return;
  e->since_rekey = 0;
  // The new random key is encrypted under a state built from the saved key and the current base
  // vector, with its vector reset to the base; the peer rebuilds the same state to decrypt it.
  RVCryptoCipher* tmp = RVChannelNewState(e->cipher_algorithm, e->cipher_mode, e->saved_key.data(),
                                          static_cast<int>(e->saved_key.size()), cur->iv_base, cur->iv_len);
  if (!tmp) OwnCipherFault("RVExtFlush() - rekey cipher failed");
  int klen = cur->key_len;
  unsigned char key[64 + 32];
  // The new key has the current key's length; a key longer than 64 bytes ends the process.
  if (klen > 64 || RVCryptoRandBytes(key, klen) != 0) OwnCipherFault("RVExtFlush() - rekey random failed");
  unsigned char enc[64 + 32];
  std::memcpy(enc, key, static_cast<size_t>(klen));
  std::memcpy(tmp->iv, tmp->iv_base, static_cast<size_t>(tmp->iv_len));
  int elen = RVCryptoEncryptBuf(tmp, enc, klen);
  RVCryptoCipherFree(tmp);
  if (elen < klen) OwnCipherFault("RVExtFlush() - rekey encryption failed");
  RVCryptoCipher* next = RVChannelNewState(cur->algorithm, cur->mode, key, klen, nullptr, 0);
  RVCryptoWipe(key, sizeof key);
  if (!next) OwnCipherFault("RVExtFlush() - rekey cipher failed");
  // The 1048 is finished and sent at once, with out_pos reset, before the send state is switched,
  // so the peer sees the announcement before any body under the new key. On a broken connection
  // nothing is sent, but the new state is still installed.
  if (RVExtMsgBegin(e, RVMSG_REKEY, 0) == 0) {
    RVExtPutShort(e, cur->algorithm);
    RVExtPutShort(e, cur->mode);
    RVExtPutShort(e, klen);
    RVExtPutShort(e, elen);
    RVExtPutBytes(e, enc, static_cast<size_t>(elen));
    // Sends next's vector length and base as they stand after its start; it was created without a
    // vector.
    RVExtPutShort(e, next->iv_len);
    RVExtPutBytes(e, next->iv_base, static_cast<size_t>(next->iv_len));
    RVExtRestoreContext(e);
    RVExtSendRaw(e, e->out, e->out_pos);
    e->out_pos = 0;
  }
  RVChannelSetSend(e, next);
}

// Reads algorithm, mode, key length and encrypted length. The encrypted key must have at least the
// key's length and leave 2 more bytes for the vector length that follows.
int RVChannelOnRekey(RVExt* e, RVMsg* m) {
  const char* bad = "Invalid Rekey Message";
  int alg = RVMsgGetShort(m), mode = RVMsgGetShort(m), klen = RVMsgGetShort(m), elen = RVMsgGetShort(m);
  size_t left = m->body.size() - m->pos;
  if (!e->recv_cipher || e->saved_key.empty() || klen <= 0 || klen > 64 || elen < klen ||
      static_cast<size_t>(elen) + 2 > left) {
    RVExtFail(e, bad);
    return -1;
  }
  std::vector<unsigned char> enc(m->body.begin() + static_cast<long>(m->pos),
                                 m->body.begin() + static_cast<long>(m->pos) + elen);
  m->pos += static_cast<size_t>(elen);
  int ivlen = RVMsgGetShort(m);
  left = m->body.size() - m->pos;
  if (ivlen > kMaxVector || static_cast<size_t>(ivlen) > left) {
    RVExtFail(e, bad);
    return -1;
  }
  const unsigned char* iv = m->body.data() + m->pos;
  RVCryptoCipher* cur = e->recv_cipher;
  RVCryptoCipher* tmp = RVChannelNewState(e->cipher_algorithm, e->cipher_mode, e->saved_key.data(),
                                          static_cast<int>(e->saved_key.size()), cur->iv_base, cur->iv_len);
  int n = -1;
  if (tmp) {
    std::memcpy(tmp->iv, tmp->iv_base, static_cast<size_t>(tmp->iv_len));
    // The decrypted length must equal the announced key length, or the message is refused and the
    // connection broken.
    n = RVCryptoDecryptBuf(tmp, enc.data(), elen);
    RVCryptoCipherFree(tmp);
  }
  RVCryptoCipher* next = n == klen ? RVChannelNewState(alg, mode, enc.data(), klen, iv, ivlen) : nullptr;
  // enc now holds the plain new key, so it is wiped once the new state has copied it.
  RVCryptoWipe(enc.data(), enc.size());
  if (!next) {
    RVExtFail(e, bad);
    return -1;
  }
  // The receive state is replaced and freed directly; unlike the send side, no old receive state
  // is kept.
  Replace(&e->recv_cipher, next);
  return 0;
}

// Both directions get separate states from the same key and vector. If either fails, both are
// freed and the connection is left unchanged.
int RVChannelInstall(RVExt* e, int algorithm, int mode, const unsigned char* key, int key_len,
                     const unsigned char* iv, int iv_len, const unsigned char* saved_key, int saved_len) {
  RVCryptoCipher* s = RVChannelNewState(algorithm, mode, key, key_len, iv, iv_len);
  RVCryptoCipher* r = RVChannelNewState(algorithm, mode, key, key_len, iv, iv_len);
  if (!s || !r) {
    RVCryptoCipherFree(s);
    RVCryptoCipherFree(r);
    return -1;
  }
  RVChannelSetSend(e, s);
  Replace(&e->recv_cipher, r);
  e->cipher_algorithm = algorithm;
  e->cipher_mode = mode;
  e->saved_key.assign(saved_key, saved_key + saved_len);
  e->since_rekey = 0;
  e->encrypted_out = e->encrypted_in = 0;
  return 0;
}

void RVChannelSetSend(RVExt* e, RVCryptoCipher* next) {
  // While the resend queue holds messages, the replaced state is kept with its generation so a
  // resend can use it; otherwise it is freed. The generation rises either way.
  if (e->send_cipher && !e->queue.empty()) e->old_send.push_back(RVOldSendState{e->send_gen, e->send_cipher});
  else RVCryptoCipherFree(e->send_cipher);
  e->send_cipher = next;
  ++e->send_gen;
}

void RVChannelTrimOld(RVExt* e) {
  // The oldest generation still needed is the queue front's key_gen. With an empty queue it is the
  // current generation, so every kept old state is freed.
  int oldest = e->queue.empty() ? e->send_gen : e->queue.front().key_gen;
  size_t keep = 0;
  for (RVOldSendState& o : e->old_send) {
    if (o.gen < oldest) RVCryptoCipherFree(o.state);
    else e->old_send[keep++] = o;
  }
  e->old_send.resize(keep);
}

// Returns null for a generation that is neither current nor still kept.
RVCryptoCipher* RVChannelSendStateOf(RVExt* e, int gen) {
  if (gen == e->send_gen) return e->send_cipher;
  for (RVOldSendState& o : e->old_send)
    if (o.gen == gen) return o.state;
  return nullptr;
}

void RVChannelFree(RVExt* e) {
  for (RVOldSendState& o : e->old_send) RVCryptoCipherFree(o.state);
  e->old_send.clear();
  Replace(&e->send_cipher, nullptr);
  Replace(&e->recv_cipher, nullptr);
  // The vector memos hold key copies, so they are wiped along with the saved and server keys.
  ForgetVector(&e->send_vector);
  ForgetVector(&e->recv_vector);
  if (!e->saved_key.empty()) RVCryptoWipe(e->saved_key.data(), e->saved_key.size());
  if (!e->server_key.empty()) RVCryptoWipe(e->server_key.data(), e->server_key.size());
}
