// The server's key phase: its host key, the cipher offer and its DH key go
// out; the client's challenge, choice, DH key and send cipher come back in
// the order the client's side allows; then its own send cipher and the
// signatures of the challenge and of the transcript.
#include <cstring>
#include <string>
#include <vector>

#include "connection/ext.h"
#include "connection/ext_channel.h"
#include "connection/ext_internal.h"
#include "crypto/crypto_runtime.h"
#include "crypto/dh_check.h"
#include "crypto/wipe.h"
#include "runtime/alloc.h"
#include "runtime/mutex.h"
#include "server/fsd_server.h"

namespace {

// The words of a key text after its type word.
std::vector<std::string> KeyWords(const std::string& text) {
  std::vector<std::string> words;
  size_t start = 0;
  while (start <= text.size()) {
    size_t at = text.find(' ', start);
    words.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  if (!words.empty() && (words[0] == "tq-dh" || words[0] == "TQ-DH")) words.erase(words.begin());
  return words;
}

// What the key phase holds; freed and wiped when it ends.
struct KeyPhase {
  RVCryptoKey* own = nullptr;   // the server's DH key
  RVCryptoKey* peer = nullptr;  // the client's DH key
  ~KeyPhase() {
    RVCryptoKeyFree(peer);
    RVCryptoKeyFree(own);
  }
};

// Sends half the first frame of a message of `type` with `body`, then
// breaks the connection (the drop in the middle of a message).
void SendHalfFrame(FsdConn* c, int type, const FsdBytes& body) {
  RVExt* e = c->ext;
  RVMutexLock(e->send_mutex);
  int start = e->out_pos;
  // The first fragment, as a long message starts (a frame body fits the buffer).
  int chunk = body.size() > 512 ? 512 : static_cast<int>(body.size());
  RVExtAppendFrame(e, type | (chunk < static_cast<int>(body.size()) ? RV_WIRE_MORE : 0), RVExtNextId(e), body.data(),
                   chunk, 1);
  int len = e->out_pos - start;
  RVExtSendRaw(e, e->out + start, len / 2);
  e->out_pos = start;
  RVMutexUnlock(e->send_mutex);
  RVExtBreak(e, 0);
}

// A new cipher state of the chosen cipher keyed from the shared secret,
// with the vector `iv` (null: a random one). Null when none can be made.
RVCryptoCipher* StateFromSecret(FsdConn* c, const RVCryptoKey* own, const unsigned char* iv, int iv_len) {
  unsigned char key[64];
  if (c->cipher_key_len <= 0 || c->cipher_key_len > static_cast<int>(sizeof key) ||
      RVAuthKeyFromSecret(own->secret, own->secret_len, c->cipher_key_len, key) != 0)
    return nullptr;
  RVCryptoCipher* state = RVChannelNewState(c->cipher_algorithm, c->cipher_mode, key, c->cipher_key_len, iv, iv_len);
  RVCryptoWipe(key, sizeof key);
  return state;
}

// Signs `data` with `key` (the challenge: the default digest of RSA). The
// signature's length, or -1.
int SignChallenge(void* key, const unsigned char* data, int len, unsigned char* sig) {
  RVCryptoLib* lib = RVCryptoGetLib();
  RVCryptoGuard guard;
  return lib->sign(key, data, len, sig, RV_CRYPTO_RSA, nullptr);
}

}  // namespace

int FsdKeyPhase(FsdConn* c) {
  FsdServer* s = c->server;
  const FsdConfig& cfg = s->config;
  RVCryptoLib* lib = RVCryptoGetLib();
  KeyPhase kp;
  RVAuthTranscript t;
  t.host_key_text = s->host_key.text;

  // Our DH key over the configured group.
  void* dh = nullptr;
  int prime_bits = 0;
  {
    RVCryptoGuard guard;
    dh = lib->dh_params_dup(s->dh_params);
    if (dh && lib->dh_generate_key(dh, RV_CRYPTO_DH) != 0) {
      lib->key_free(dh, RV_CRYPTO_DH);
      dh = nullptr;
    }
    if (dh) prime_bits = lib->dh_size(dh, RV_CRYPTO_DH) * 8;
  }
  if (!dh) return FsdRefuse(c, "no DH key could be made");
  kp.own = RVAllocRecord<RVCryptoKey>();
  kp.own->type = RV_CRYPTO_DH;
  kp.own->key = dh;
  const char* own_text = RVCryptoKeyText(kp.own);
  if (!own_text) return FsdRefuse(c, "no DH key text");
  t.server_dh_text = own_text;
  t.offer = FsdBody1034(cfg.offer);

  if (FsdSend(c, RVMSG_HOST_KEY, FsdBodyKeyText(t.host_key_text)) != 0) return -1;
  if (FsdDropAfter(cfg, "1032")) return -1;
  bool dh_first = FsdMisbehaving(cfg, FSD_MB_OUT_OF_ORDER) != nullptr;
  if (!dh_first && FsdSend(c, RVMSG_OFFER, t.offer) != 0) return -1;
  if (FsdDropAfter(cfg, "1033-mid")) {
    SendHalfFrame(c, RVMSG_DH, FsdBodyKeyText(t.server_dh_text));
    return -1;
  }
  if (FsdSend(c, RVMSG_DH, FsdBodyKeyText(t.server_dh_text)) != 0) return -1;
  if (dh_first && FsdSend(c, RVMSG_OFFER, t.offer) != 0) return -1;

  // The client's four messages.
  bool have_challenge = false, have_choice = false, have_dh = false, have_cipher = false;
  while (!(have_challenge && have_choice && have_dh && have_cipher)) {
    RVMsg* m = FsdNextMsg(c);
    if (!m) return -1;
    int type = m->type;
    FsdBytes body = std::move(m->body);
    RVMsgFree(m);
    if (type == RVMSG_NOOP) continue;
    if (type == RVMSG_CHALLENGE && !have_challenge) {
      std::string text;
      if (FsdRead1037(body, &text, &t.challenge) != 0) return FsdRefuse(c, "malformed 1037");
      if (!RVAuthEqual(text, t.host_key_text)) return FsdRefuse(c, "1037 names another host key");
      have_challenge = true;
    } else if (type == RVMSG_CHOICE && !have_choice) {
      RVCipherEntry e;
      if (FsdRead1035(body, &e) != 0) return FsdRefuse(c, "malformed 1035");
      bool offered = false;
      for (const RVCipherEntry& o : cfg.offer)
        offered = offered || (o.algorithm == e.algorithm && o.bits == e.bits && o.mode == e.mode);
      if (!offered) return FsdRefuse(c, "1035 chose an entry not offered");
      c->choice = e;
      RVAuthCipherForEntry(e, &c->cipher_algorithm, &c->cipher_mode, &c->cipher_key_len);
      t.choice = body;
      have_choice = true;
    } else if (type == RVMSG_DH && !have_dh) {
      std::string text;
      if (FsdRead1033(body, &text) != 0) return FsdRefuse(c, "malformed 1033");
      std::vector<std::string> mine = KeyWords(t.server_dh_text), theirs = KeyWords(text);
      if (theirs.size() != 3 || mine.size() != 3 || theirs[0] != mine[0] || theirs[1] != mine[1] ||
          RVCryptoDhTextCheck(text.c_str(), prime_bits) != 0)
        return FsdRefuse(c, "1033 is not a DH key of the offered group");
      kp.peer = RVCryptoDhPeerKey(text.c_str(), prime_bits);
      if (!kp.peer || RVCryptoSharedSecret(kp.own, kp.peer) != 0 || kp.own->secret_len <= 0)
        return FsdRefuse(c, "no shared secret");
      t.client_dh_text = text;
      have_dh = true;
    } else if (type == RVMSG_CIPHER && !have_cipher) {
      if (!have_choice || !have_dh) return FsdRefuse(c, "1036 before 1035 and 1033");
      FsdClientCipher cc;
      if (FsdRead1036(body, &cc) != 0) return FsdRefuse(c, "malformed 1036");
      if (cc.algorithm != c->cipher_algorithm || cc.mode != c->cipher_mode || cc.key_len != c->cipher_key_len)
        return FsdRefuse(c, "1036 does not match the chosen entry");
      RVCryptoCipher* recv = StateFromSecret(c, kp.own, cc.iv.data(), static_cast<int>(cc.iv.size()));
      if (!recv || recv->iv_len != static_cast<int>(cc.iv.size())) {
        RVCryptoCipherFree(recv);
        return FsdRefuse(c, "1036 gives no cipher");
      }
      RVExtAttrSetP(c->ext, 702, recv);
      t.client_cipher = body;
      have_cipher = true;
    } else {
      return FsdRefuse(c, ("unexpected message " + std::to_string(type) + " in the key phase").c_str());
    }
  }

  // Our send cipher.
  RVCryptoCipher* send = StateFromSecret(c, kp.own, nullptr, 0);
  if (!send) return FsdRefuse(c, "no send cipher");
  if (FsdMisbehaving(cfg, FSD_MB_IV33)) {
    unsigned char iv[33];
    RVCryptoRandBytes(iv, sizeof iv);
    t.server_cipher = FsdBody1036(c->cipher_algorithm, c->cipher_mode, c->cipher_key_len, iv, 33);
  } else {
    t.server_cipher = FsdBody1036(c->cipher_algorithm, c->cipher_mode, c->cipher_key_len, send->iv_base, send->iv_len);
  }
  if (FsdSend(c, RVMSG_CIPHER, t.server_cipher) != 0) {
    RVCryptoCipherFree(send);
    return -1;
  }
  RVExtAttrSetP(c->ext, 701, send);

  // The signatures: the challenge (the client's check) and the transcript.
  void* key = FsdMisbehaving(cfg, FSD_MB_SIGN_OTHER_KEY) ? s->other_key : s->host_key.key;
  RVAuthTranscript signed_t = t;
  if (FsdMisbehaving(cfg, FSD_MB_SIGN_OTHER_BYTES)) {
    signed_t.challenge[0] ^= 0x01;
    signed_t.server_dh_text += "0";
  }
  std::string sig_text;
  if (!FsdMisbehaving(cfg, FSD_MB_NO_TRANSCRIPT) && RVAuthTranscriptSign(key, signed_t, &sig_text) != 0)
    return FsdRefuse(c, "the transcript cannot be signed");
  unsigned char sig[RV_AUTH_MAX_SIGNATURE];
  int sig_len = SignChallenge(key, signed_t.challenge.data(), RV_AUTH_CHALLENGE_BYTES, sig);
  if (sig_len <= 0 || sig_len > RV_AUTH_MAX_SIGNATURE) return FsdRefuse(c, "the challenge cannot be signed");
  if (FsdSend(c, RVMSG_CHALLENGE_SIG, FsdBody1038(sig_text, sig, sig_len)) != 0) return -1;
  if (FsdDropAfter(cfg, "1038")) return -1;
  c->encrypted = 1;
  FsdLog(c->number, "key phase done: cipher %d/%d/%d", c->cipher_algorithm, c->cipher_mode, c->cipher_key_len * 8);
  return 0;
}
