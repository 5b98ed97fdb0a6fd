// The client's secure authentication; see secure_auth.h.
#include "connection/secure_auth.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "connection/ext.h"
#include "connection/ext_channel.h"
#include "connection/known_hosts.h"
#include "connection/login_wait.h"
#include "connection/session.h"
#include "crypto/crypto_runtime.h"
#include "crypto/dh_check.h"
#include "crypto/scramble.h"
#include "crypto/wipe.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/hex.h"
#include "runtime/mutex.h"
#include "runtime/print.h"
#include "runtime/report.h"
#include "runtime/util.h"

namespace {

constexpr int kMaxKeyText = 4095;  // characters of a key text read
constexpr int kMaxSigText = 4095;  // characters of 1038's string read
constexpr int kMaxKeyBytes = 64;   // bytes of a channel key received

// Everything one exchange holds; freed and wiped at its end.
struct AuthState {
  RVSession* session;
  RVExt* ext;
  // Nonzero relaxes the checks: StrictRefuses then only warns, and OnDh and RVAuthChooseEntry
  // accept weaker choices.
  int legacy;
  RVLoginWait wait;
  RVCryptoKey* host = nullptr;     // the host key
  RVCryptoKey* peer_dh = nullptr;  // the server's DH key
  RVCryptoKey* own_dh = nullptr;   // ours, with the shared secret
  // Filled by RVKnownHostPin from the host key text in OnHostKey. It is the value checked against
  // and added to the known hosts, and shown hex-encoded when a new host is trusted.
  unsigned char pin[kRVKnownHostPinBytes] = {};
  int known = RV_HOST_UNKNOWN;     // the known-hosts answer for the host key
  // Set by RVKnownHostsCheck. Nonzero means the pinned record says this host signed the transcript
  // before, which TrustHost holds it to.
  int known_signs = 0;             // the pinned host signs the transcript
  bool challenged = false;         // 1037 sent
  bool verified = false;           // the challenge signature verified
  bool have_choice = false;        // 1035 sent
  RVCipherEntry choice = {};
  bool send_on = false;            // our 1036 sent and installed
  bool recv_on = false;            // the server's 1036 installed
  std::string sig_text;            // 1038's string
  bool have_sig_text = false;
  RVAuthTranscript transcript;
  // Every return from either phase ends here, so the three keys are freed and the challenge bytes
  // wiped whatever step failed.
  ~AuthState() {
    RVCryptoKeyFree(host);
    RVCryptoKeyFree(peer_dh);
    RVCryptoKeyFree(own_dh);
    RVCryptoWipe(transcript.challenge.data(), transcript.challenge.size());
  }
};

// A key field of a message as a std::string of at most `max` characters;
// false when the field is longer or missing.
bool GetText(RVMsg* m, int max, std::string* out) {
  // The field is a two-byte length, high byte first, then that many bytes. For example 00 05 'h'
  // 'e' 'l' 'l' 'o' gives "hello" and moves pos by 7. On any failure pos is left where it was.
  size_t at = m->pos;
  if (at + 2 > m->body.size()) return false;
  size_t len = (static_cast<size_t>(m->body[at]) << 8) | m->body[at + 1];
  // Both the caller's limit and the bytes left are checked before copying, so a length over `max`
  // fails even when the body holds it.
  if (len > static_cast<size_t>(max) || at + 2 + len > m->body.size()) return false;
  out->assign(reinterpret_cast<const char*>(m->body.data() + at + 2), len);
  m->pos = at + 2 + len;
  return true;
}

// `n` raw bytes of a message; false when fewer are left.
bool GetBytes(RVMsg* m, size_t n, std::vector<unsigned char>* out) {
  // Fails without moving pos, so a short body leaves the message as it was.
  if (m->pos + n > m->body.size()) return false;
  out->assign(m->body.begin() + static_cast<long>(m->pos), m->body.begin() + static_cast<long>(m->pos + n));
  m->pos += n;
  return true;
}

// Sends a refusal 8000 32767.
void Refuse(RVExt* e) {
  // When the message cannot be begun nothing is written, and the refusal is silently dropped.
  if (RVExtMsgBegin(e, RVMSG_STATUS, 0) != 0) return;
  RVExtPutShort(e, RV_STATUS_REFUSED);
  RVExtRestoreContext(e);
  RVExtFlush(e);
}

// Under strict: refuses `what` (reported, 8000 32767) and returns true;
// under legacy: warns and returns false.
bool StrictRefuses(AuthState* st, const char* what) {
  // Legacy mode never refuses here, so callers go on exactly as if the check had passed.
  if (st->legacy) {
    RVLoginLegacyWarn(st->ext, what);
    return false;
  }
  RVReportError("Secure authentication refused (%s): %s port %d", what, st->ext->machine, st->ext->port);
  Refuse(st->ext);
  return true;
}

// Reads one string of at most RVEXT_MAX_STRING characters. An error message is reported as an
// error, anything else as information.
void Text(RVMsg* m) {
  std::vector<char> text(RVEXT_MAX_STRING + 1);
  RVMsgGetStr(m, text.data(), static_cast<int>(text.size()));
  if (m->type == RVMSG_ERROR) RVReportError("%s", text.data());
  else RVReportInfo("%s", text.data());
}

// The body of a cipher message: algorithm, mode, key length, vector length
// and vector (1036), with the key after the key length when given (1044).
void PutCipher(RVExt* e, const RVCryptoCipher* c, bool with_key) {
  // Field order matters: with a key, the key bytes sit between the key length and the vector
  // length. That is the only difference between a 1044 body and a 1036 body.
  RVExtPutShort(e, c->algorithm);
  RVExtPutShort(e, c->mode);
  RVExtPutShort(e, c->key_len);
  if (with_key) RVExtPutBytes(e, c->key, static_cast<size_t>(c->key_len));
  RVExtPutShort(e, c->iv_len);
  RVExtPutBytes(e, c->iv_base, static_cast<size_t>(c->iv_len));
}

// The body of a 1036: the four shorts and the vector.
std::vector<unsigned char> CipherBody(int algorithm, int mode, int key_len, const unsigned char* iv, int iv_len) {
  // Rebuilds a 1036 body for the transcript, each short high byte first. For example algorithm 2,
  // mode 1, key length 32 and vector length 16 give 00 02 00 01 00 20 00 10, then the 16 vector
  // bytes.
  std::vector<unsigned char> out;
  for (int v : {algorithm, mode, key_len, iv_len}) {
    out.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
    out.push_back(static_cast<unsigned char>(v & 0xFF));
  }
  if (iv_len > 0) out.insert(out.end(), iv, iv + iv_len);
  return out;
}

// A cipher state with a key and a base vector drawn through the record.
RVCryptoCipher* NewState(int algorithm, int mode, const unsigned char* key, int key_len) {
  // No vector is passed in; the state's base vector is then filled with random bytes. A failed
  // draw frees the state and gives null, so callers see one failure path.
  RVCryptoCipher* c = RVChannelNewState(algorithm, mode, key, key_len, nullptr, 0);
  if (c && c->iv_len > 0 && RVCryptoRandBytes(c->iv_base, c->iv_len) != 0) {
    RVCryptoCipherFree(c);
    return nullptr;
  }
  return c;
}

// 1032: the host key, its pin, and the challenge. 0 or -1.
int OnHostKey(AuthState* st, RVMsg* m) {
  std::string text;
  // A second 1032 fails because the host key is already set. So do a key text over 4,095
  // characters and a text the crypto layer cannot parse.
  if (st->host || !GetText(m, kMaxKeyText, &text) || !(st->host = RVCryptoKeyFromText(text.c_str()))) {
    RVLoginReport("Failed to create Host PKey from PubStr");
    return -1;
  }
  // Only RSA keys are measured. Under legacy a short key is warned about and accepted.
  if (st->host->type == RV_CRYPTO_RSA && RVAuthRsaBits(text.c_str()) < RV_AUTH_MIN_HOST_BITS &&
      StrictRefuses(st, "an RSA host key under 2048 bits"))
    return -1;
  st->transcript.host_key_text = text;
  RVExtAttrSetP(st->ext, 404, text.c_str());
  if (RVKnownHostPin(text.c_str(), st->pin) != 0) return -1;
  std::string path = RVKnownHostsPath();
  st->known = RVKnownHostsCheck(path.c_str(), st->ext->machine, st->ext->port, st->pin, &st->known_signs);
  // Only a mismatch or an error from the check ends the exchange here. Unknown and pinned hosts go
  // on, and TrustHost settles them once the key phase is complete.
  if (st->known == RV_HOST_MISMATCH || st->known < 0) {
    RVReportError("Host Challenge Failed");
    return -1;
  }
  // A fresh random challenge for each exchange. It is kept in the transcript so OnChallengeSig can
  // verify the server's signature over exactly these bytes, and the destructor wipes it.
  st->transcript.challenge.assign(RV_AUTH_CHALLENGE_BYTES, 0);
  if (RVCryptoRandBytes(st->transcript.challenge.data(), RV_AUTH_CHALLENGE_BYTES) != 0) return -1;
  if (RVExtMsgBegin(st->ext, RVMSG_CHALLENGE, 0) != 0) return -1;
  RVExtPutStr(st->ext, text.c_str());
  RVExtPutShort(st->ext, RV_AUTH_CHALLENGE_BYTES);
  RVExtPutBytes(st->ext, st->transcript.challenge.data(), RV_AUTH_CHALLENGE_BYTES);
  RVExtRestoreContext(st->ext);
  // Set before the flush; a failed flush still ends the exchange through the -1 it returns.
  st->challenged = true;
  return RVExtFlush(st->ext);
}

// 1034: the offer and the choice. 0 or -1.
int OnOffer(AuthState* st, RVMsg* m) {
  // Only one offer is taken per exchange.
  if (st->have_choice) return -1;
  // The whole offer body is kept as received, so the transcript covers entries beyond those
  // parsed.
  st->transcript.offer = m->body;
  RVCipherEntry entries[RV_AUTH_MAX_OFFER];
  int count = 0;
  // Each entry is three shorts (6 bytes). Parsing stops at RV_AUTH_MAX_OFFER entries, at fewer
  // than 6 bytes left, or at an algorithm of 0. For example two entries followed by 00 00 give
  // count 2.
  while (count < RV_AUTH_MAX_OFFER && m->pos + 6 <= m->body.size()) {
    RVCipherEntry e;
    e.algorithm = RVMsgGetShort(m);
    if (e.algorithm == 0) break;
    e.bits = RVMsgGetShort(m);
    e.mode = RVMsgGetShort(m);
    entries[count++] = e;
  }
  if (count == 0) return -1;
  int pick = RVAuthChooseEntry(entries, count, st->legacy);
  if (pick < 0) {
    RVReportError("No Acceptable Cipher Offered");
    Refuse(st->ext);
    return -1;
  }
  // In strict mode the pick is always allowed, so this warning is only reached under legacy, where
  // the first entry is taken as it is.
  if (!RVAuthCipherAllowed(entries[pick])) RVLoginLegacyWarn(st->ext, "a cipher below the floor");
  st->choice = entries[pick];
  st->have_choice = true;
  if (RVExtMsgBegin(st->ext, RVMSG_CHOICE, 0) != 0) return -1;
  RVExtPutShort(st->ext, st->choice.algorithm);
  RVExtPutShort(st->ext, st->choice.bits);
  RVExtPutShort(st->ext, st->choice.mode);
  RVExtRestoreContext(st->ext);
  // The same six bytes as the shorts just put, high byte first, so the transcript matches the
  // choice as sent.
  unsigned char body[6] = {static_cast<unsigned char>(st->choice.algorithm >> 8),
                           static_cast<unsigned char>(st->choice.algorithm),
                           static_cast<unsigned char>(st->choice.bits >> 8),
                           static_cast<unsigned char>(st->choice.bits),
                           static_cast<unsigned char>(st->choice.mode >> 8),
                           static_cast<unsigned char>(st->choice.mode)};
  st->transcript.choice.assign(body, body + 6);
  return RVExtFlush(st->ext);
}

// 1033: key agreement and our send cipher. 0 or -1.
int OnDh(AuthState* st, RVMsg* m) {
  std::string text;
  // The chosen entry decides the send cipher built below, so a 1033 before 1035, or a second 1033,
  // fails.
  if (!st->have_choice || st->peer_dh) return -1;  // the choice decides the cipher made here
  if (!GetText(m, kMaxKeyText, &text)) {
    RVLoginReport("Failed to create DH PKey from PubStr");
    return -1;
  }
  // Strict requires RV_DH_MIN_PRIME_BITS. Legacy accepts a group that fails that check but passes
  // one with a minimum of 2, with a warning.
  int min_bits = RV_DH_MIN_PRIME_BITS;
  if (st->legacy && RVCryptoDhTextCheck(text.c_str(), RV_DH_MIN_PRIME_BITS) != 0 &&
      RVCryptoDhTextCheck(text.c_str(), 2) == 0) {
    RVLoginLegacyWarn(st->ext, "a DH group under 2048 bits");
    min_bits = 2;
  }
  if (!(st->peer_dh = RVCryptoDhPeerKey(text.c_str(), min_bits))) return -1;
  st->transcript.server_dh_text = text;
  RVCryptoLib* lib = RVCryptoGetLib();
  // Our key pair is made from a copy of the server's parameters, so both sides work in the same
  // group. Library calls are bracketed by an RVCryptoGuard.
  void* dup = nullptr;
  if (lib && st->peer_dh->type == RV_CRYPTO_DH) {
    RVCryptoGuard guard;
    dup = lib->dh_params_dup(st->peer_dh->key);
  }
  if (!dup) {
    RVLoginReport("Failed to duplicate DH Params");
    return -1;
  }
  // Owned by the state from here, so the destructor frees it on every later failure.
  st->own_dh = RVAllocRecord<RVCryptoKey>();
  st->own_dh->type = RV_CRYPTO_DH;
  st->own_dh->key = dup;
  int generated;
  {
    RVCryptoGuard guard;
    generated = lib->dh_generate_key(dup, RV_CRYPTO_DH);
  }
  const char* own_text = generated == 0 ? RVCryptoKeyText(st->own_dh) : nullptr;
  if (!own_text) {
    RVLoginReport("Failed to generate DH Key pair");
    return -1;
  }
  st->transcript.client_dh_text = own_text;
  // Our public key goes out before the shared secret is computed. A failed flush ends the exchange
  // before any secret exists.
  if (RVExtMsgBegin(st->ext, RVMSG_DH, 0) != 0) return -1;
  RVExtPutStr(st->ext, own_text);
  RVExtRestoreContext(st->ext);
  if (RVExtFlush(st->ext) != 0) return -1;
  if (RVCryptoSharedSecret(st->own_dh, st->peer_dh) != 0) {
    RVLoginReport("Failed to Compute Shared Key");
    return -1;
  }
  int algorithm, mode, key_len;
  RVAuthCipherForEntry(st->choice, &algorithm, &mode, &key_len);
  // The chosen entry's key length must fit the 64-byte buffer; 0 or anything larger ends the
  // exchange.
  if (key_len <= 0 || key_len > kMaxKeyBytes) return -1;
  unsigned char key[kMaxKeyBytes];
  // The same secret also yields the receive key in OnServerCipher. The key is wiped as soon as the
  // cipher state holds it.
  RVAuthKeyFromSecret(st->own_dh->secret, st->own_dh->secret_len, key_len, key);
  RVCryptoCipher* c = NewState(algorithm, mode, key, key_len);
  RVCryptoWipe(key, sizeof key);
  if (!c) return -1;
  if (RVExtMsgBegin(st->ext, RVMSG_CIPHER, 0) != 0) {
    RVCryptoCipherFree(c);
    return -1;
  }
  // The 1036 carries no key, only the algorithm, mode, lengths and the random vector from
  // NewState.
  PutCipher(st->ext, c, false);
  RVExtRestoreContext(st->ext);
  st->transcript.client_cipher = CipherBody(c->algorithm, c->mode, c->key_len, c->iv_base, c->iv_len);
  if (RVExtFlush(st->ext) != 0) {
    RVCryptoCipherFree(c);
    return -1;
  }
  // Attribute 701 gets the send cipher only after the 1036 is flushed, so the 1036 itself goes out
  // under the earlier state.
  RVExtAttrSetP(st->ext, 701, c);
  st->send_on = true;
  return 0;
}


// 1036 from the server: our receive cipher. 0 or -1.
int OnServerCipher(AuthState* st, RVMsg* m) {
  // The receive key is derived from the shared secret, so this needs OnDh to have finished; a
  // second server 1036 fails.
  if (!st->own_dh || !st->own_dh->secret || st->recv_on) return -1;  // its key comes from the secret
  int algorithm = RVMsgGetShort(m), mode = RVMsgGetShort(m), key_len = RVMsgGetShort(m);
  int iv_len = RVMsgGetShort(m);
  std::vector<unsigned char> iv;
  if (iv_len > RV_AUTH_MAX_VECTOR || !GetBytes(m, static_cast<size_t>(iv_len), &iv)) return -1;
  // Bits are key bytes times 8; for example a key length of 32 is checked as 256 bits against the
  // floor.
  RVCipherEntry entry{algorithm, key_len * 8, mode};
  if (!RVAuthCipherAllowed(entry) && StrictRefuses(st, "a server cipher below the floor")) return -1;
  if (key_len <= 0 || key_len > kMaxKeyBytes) return -1;
  unsigned char key[kMaxKeyBytes];
  RVAuthKeyFromSecret(st->own_dh->secret, st->own_dh->secret_len, key_len, key);
  // Unlike our send state, the vector here is the server's, taken from the message.
  RVCryptoCipher* c = RVChannelNewState(algorithm, mode, key, key_len, iv.data(), iv_len);
  RVCryptoWipe(key, sizeof key);
  if (!c) return -1;
  st->transcript.server_cipher = CipherBody(algorithm, mode, key_len, iv.data(), iv_len);
  RVExtAttrSetP(st->ext, 702, c);
  st->recv_on = true;
  return 0;
}

// 1038: the challenge's signature (and the transcript's, checked when the
// key phase is complete). 0 or -1.
int OnChallengeSig(AuthState* st, RVMsg* m) {
  // A missing or overlong string is not an error here. It leaves the text empty, and only
  // TrustHost judges it later.
  std::string sig_text;
  if (!GetText(m, kMaxSigText, &sig_text)) sig_text.clear();
  int n = RVMsgGetShort(m);
  std::vector<unsigned char> sig;
  if (n > RV_AUTH_MAX_SIGNATURE || !GetBytes(m, static_cast<size_t>(n), &sig)) return -1;
  RVCryptoLib* lib = RVCryptoGetLib();
  int rc = -1;
  // Verification runs only with a host key that is not DH, after our 1037, and with a nonempty
  // signature. Otherwise rc stays -1 and the challenge fails. The signature is checked over the
  // challenge bytes alone.
  if (lib && st->host && st->challenged && st->host->type != RV_CRYPTO_DH && n > 0) {
    RVCryptoGuard guard;
    rc = lib->verify(st->host->key, st->transcript.challenge.data(), RV_AUTH_CHALLENGE_BYTES, sig.data(), n,
                     static_cast<int>(st->host->type), nullptr);
  }
  if (rc != 0) {
    RVReportError("Host Challenge Failed");
    return -1;
  }
  st->verified = true;
  st->sig_text = sig_text;
  st->have_sig_text = true;
  return 0;
}

// The end of a complete key phase: the transcript signature and the known
// hosts' trust. 0 or -1.
int TrustHost(AuthState* st) {
  // Negative is a failure. By the uses below, 0 means the transcript was signed and 1 means it was
  // not.
  int signs = RVAuthTranscriptVerify(st->host, st->transcript, st->sig_text);
  if (signs < 0) {
    RVReportError("Host Challenge Failed");
    return -1;
  }
  // A host pinned as one that signs the transcript and now does not is refused under strict and
  // only warned about under legacy.
  if (signs == 1 && st->known == RV_HOST_PINNED && st->known_signs) {
    if (!st->legacy) {
      RVReportError("Host Challenge Failed");
      return -1;
    }
    RVLoginLegacyWarn(st->ext, "a host that stopped signing the transcript");
  }
  std::string path = RVKnownHostsPath();
  std::string hex = RVHexEncode(st->pin, sizeof st->pin);
  // Trust on first use: the pin is recorded, with whether this host signs the transcript.
  if (st->known == RV_HOST_UNKNOWN) {
    RVKnownHost h{};
    h.machine = st->ext->machine;
    h.port = st->ext->port;
    std::memcpy(h.pin, st->pin, sizeof h.pin);
    h.signs_transcript = signs == 0;
    // When adding fails, the host is still accepted if a fresh check finds this very pin recorded
    // for it; anything else fails.
    if (RVKnownHostsAdd(path.c_str(), h) != 0) {
      int again_signs = 0;
      if (RVKnownHostsCheck(path.c_str(), h.machine.c_str(), h.port, h.pin, &again_signs) != RV_HOST_PINNED) {
        RVReportError("Host Challenge Failed");
        return -1;
      }
    } else {
      char line[512];
      std::snprintf(line, sizeof line, "Trusting new host key of %s port %d on first use: sha256:%s",
                    st->ext->machine, st->ext->port, hex.c_str());
      const RVLoginHooks* hooks = RVLoginHooksInUse();
      if (hooks && hooks->report) hooks->report(hooks->ctx, line);
      else RVReportWarning("%s", line);
    }
  } else if (signs == 0 && !st->known_signs) {
    RVKnownHostsMarkSigns(path.c_str(), st->ext->machine, st->ext->port, st->pin);
  }
  return 0;
}

// The key phase. 0 when complete (or skipped by a 1054 the setting
// allows), -1 when the exchange ends.
int KeyPhase(AuthState* st) {
  for (;;) {
    // The three conditions can be met in any order of messages; only then are the transcript and
    // known hosts checked.
    if (st->verified && st->send_on && st->recv_on) return TrustHost(st);
    RVMsg* m = RVLoginNextMsg(st->ext, &st->wait);
    if (!m) {
      RVLoginReport("TQ Server Daemon Connect Error");
      return -1;
    }
    int rc = 0;
    switch (m->type) {
      case RVMSG_HOST_KEY: rc = OnHostKey(st, m); break;
      case RVMSG_OFFER: rc = OnOffer(st, m); break;
      case RVMSG_DH: rc = OnDh(st, m); break;
      case RVMSG_CIPHER: rc = OnServerCipher(st, m); break;
      case RVMSG_CHALLENGE_SIG: rc = OnChallengeSig(st, m); break;
      // The message is freed here because this case returns before the common free below. Under
      // legacy the key phase counts as complete without TrustHost.
      case RVMSG_SKIP_KEYS:
        RVMsgFree(m);
        if (StrictRefuses(st, "a key phase the server skipped")) return -1;
        return 0;
      case RVMSG_ERROR:
      case RVMSG_INFO: Text(m); break;
      // Message types not handled here are ignored, and the loop waits for the next one.
      default: break;
    }
    RVMsgFree(m);
    if (rc != 0) {
      // A broken connection adds the daemon error to whatever the failing step reported.
      if (st->ext->flags & RVEXT_BROKEN) RVLoginReport("TQ Server Daemon Connect Error");
      return -1;
    }
  }
}

// 1044 from the server: new receive keys, and ours in answer. 0 or -1.
int OnNewKeys(AuthState* st, RVMsg* m) {
  RVExt* e = st->ext;
  int algorithm = RVMsgGetShort(m);
  RVCryptoCipher* recv = nullptr;
  // Under legacy a server direction without encryption installs a null receive cipher below.
  if (algorithm == RV_CIPHER_NONE) {
    if (StrictRefuses(st, "a server direction left unencrypted")) return -1;
  } else {
    int mode = RVMsgGetShort(m), key_len = RVMsgGetShort(m);
    std::vector<unsigned char> key, iv;
    if (key_len <= 0 || key_len > kMaxKeyBytes || !GetBytes(m, static_cast<size_t>(key_len), &key)) return -1;
    int iv_len = RVMsgGetShort(m);
    if (iv_len > RV_AUTH_MAX_VECTOR || !GetBytes(m, static_cast<size_t>(iv_len), &iv)) return -1;
    RVCipherEntry entry{algorithm, key_len * 8, mode};
    if (!RVAuthCipherAllowed(entry) && StrictRefuses(st, "a server cipher below the floor")) return -1;
    // The server sends the new receive key itself, not a derivation. Our copy is wiped once the
    // state holds it.
    recv = RVChannelNewState(algorithm, mode, key.data(), key_len, iv.data(), iv_len);
    RVCryptoWipe(key.data(), key.size());
    if (!recv) return -1;
  }
  RVExtAttrSetP(e, 702, recv);
  RVCryptoCipher* send = nullptr;
  if (st->have_choice && st->choice.algorithm != RV_CIPHER_NONE) {
    // The key length follows the chosen bits; for example 256 bits give 32 random bytes.
    int key_len = st->choice.bits / 8;
    unsigned char key[kMaxKeyBytes];
    if (key_len <= 0 || key_len > kMaxKeyBytes || RVCryptoRandBytes(key, key_len) != 0) return -1;
    send = NewState(st->choice.algorithm, st->choice.mode, key, key_len);
    RVCryptoWipe(key, sizeof key);
    if (!send) return -1;
  } else if (StrictRefuses(st, "our direction left unencrypted")) {
    return -1;
  }
  if (RVExtMsgBegin(e, RVMSG_NEW_KEYS, 0) != 0) {
    RVCryptoCipherFree(send);
    return -1;
  }
  if (send) {
    PutCipher(e, send, true);
  } else {
    // With no send cipher under legacy, four fixed shorts stand in for the cipher body.
    for (int v : {1, 1, 0, 0}) RVExtPutShort(e, v);
  }
  RVExtRestoreContext(e);
  if (RVExtFlush(e) != 0) {
    RVCryptoCipherFree(send);
    return -1;
  }
  // Installed only after the flush, as in OnDh, so the 1044 goes out under the old send state.
  RVExtAttrSetP(e, 701, send);
  return 0;
}

// 1045: the material of later reuse proofs. 0 or -1.
int OnReuse(AuthState* st, RVMsg* m) {
  RVExt* e = st->ext;
  std::string token, user;
  if (!GetText(m, RVEXT_MAX_STRING, &token) || !GetText(m, RVEXT_MAX_STRING, &user)) return -1;
  int n = RVMsgGetShort(m);
  std::vector<unsigned char> material;
  if (n <= 0 || n > RV_AUTH_MAX_MATERIAL || !GetBytes(m, static_cast<size_t>(n), &material)) {
    RVReportError("Secure authentication refused (reuse material of %d bytes): %s port %d", n, e->machine, e->port);
    return -1;
  }
  int algorithm = RVMsgGetShort(m), mode = RVMsgGetShort(m), key_len = RVMsgGetShort(m);
  RVExtAttrSetP(e, 405, token.c_str());
  RVExtAttrSetP(e, 406, user.c_str());
  // The reuse material is stored as attribute 601, and the local copy is wiped right after.
  RVExtAttrSetP(e, 601, material.data(), n);
  RVCryptoWipe(material.data(), material.size());
  // RVAuthReuse reads these fields under the same mutex, possibly for another connection, so they
  // are written together here.
  RVMutexLock(e->attr_mutex);
  // Saves the current send key, the one installed by OnDh or OnNewKeys. RVAuthReuse later hands it
  // to RVAuthReuseProof.
  if (e->send_cipher && e->send_cipher->key && e->send_cipher->key_len > 0)
    e->saved_key.assign(e->send_cipher->key, e->send_cipher->key + e->send_cipher->key_len);
  else
    e->saved_key.clear();
  e->cipher_algorithm = algorithm;
  e->cipher_mode = mode;
  e->reuse_key_len = key_len;
  // RVAuthReuse increments before each proof, so the first proof after this uses counter 1.
  e->reuse_counter = 0;
  RVMutexUnlock(e->attr_mutex);
  return 0;
}

// The authentication phase. 0 on 1041, -2 expired, -1 otherwise.
int AuthPhase(AuthState* st) {
  RVExt* e = st->ext;
  // The authentication phase starts with our ready message; the server's messages then drive the
  // loop.
  if (RVExtMsgBegin(e, RVMSG_READY, 0) != 0) return -1;
  RVExtRestoreContext(e);
  if (RVExtFlush(e) != 0) {
    RVLoginReport("TQ Server Daemon Connect Error");
    return -1;
  }
  for (;;) {
    RVMsg* m = RVLoginNextMsg(e, &st->wait);
    if (!m) {
      RVLoginReport("TQ Server Daemon Connect Error");
      return -1;
    }
    // Each case sets 0 (done), -1 or -2, or leaves 1 to read the next message.
    int result = 1;  // 1: go on
    switch (m->type) {
      case RVMSG_PROVE_LOCAL:
        RVSessionAnswerProveLocal(e, m);
        break;
      case RVMSG_METHODS: {
        int n = RVMsgGetShort(m);
        unsigned char mask[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        // `n` mask bytes follow; only the first four are kept, the rest are skipped, and missing
        // ones stay 0xFF. RVAuthChoose reads only the first.
        for (int i = 0; i < n && m->pos < m->body.size(); ++i) {
          unsigned char b = m->body[m->pos++];
          if (i < 4) mask[i] = b;
        }
        int kind = RVMsgGetShort(m);
        // These method kinds set the session flags that RVAuthChoose consumes. Kind 10 also allows
        // an empty login when the connection has flag 0x200000.
        if (kind == 10) {
          st->session->flags |= RVSESS_MAY_USER_NAME;
          if (e->flags & 0x200000) st->session->flags |= RVSESS_MAY_EMPTY;
        } else if (kind == 1 || kind == 4 || kind == 5 || kind == 6) {
          st->session->flags |= RVSESS_MAY_USER_NAME;
        }
        if (RVAuthChoose(st->session, e, mask) != 0) result = -1;
        // Restarted because each methods message begins a new round of waiting for the server's
        // answer.
        RVLoginWaitRestart(&st->wait);
        break;
      }
      case RVMSG_AUTHENTICATED: result = 0; break;
      case RVMSG_NEW_KEYS:
        if (OnNewKeys(st, m) != 0) result = -1;
        break;
      case RVMSG_REUSE:
        if (OnReuse(st, m) != 0) result = -1;
        break;
      case RVMSG_STATUS: {
        int status = RVMsgGetShort(m);
        // Expired is the only outcome giving -2, so the caller can tell it apart from other
        // failures.
        if (status == RV_STATUS_EXPIRED) {
          RVLoginReport("Password Expired");
          result = -2;
        } else {
          if (status == RV_STATUS_INVALID) RVLoginReport("Invalid User/Password");
          else if (status == RV_STATUS_MAINTENANCE) RVLoginReport("TQ Maintenance - Try again later!");
          else RVLoginReport("TQ Server Connect Error");
          result = -1;
        }
        break;
      }
      case RVMSG_ACCEPT:
        // An acceptance before the server said the login is authenticated
        // would leave the client waiting for a 1041 that never comes.
        RVLoginReport("TQ Server Connect Error");
        result = -1;
        break;
      case RVMSG_ERROR:
      case RVMSG_INFO: Text(m); break;
      default: break;
    }
    RVMsgFree(m);
    // A broken connection adds the daemon error to any failure, as in KeyPhase.
    if (result == -1 && (e->flags & RVEXT_BROKEN)) RVLoginReport("TQ Server Daemon Connect Error");
    if (result != 1) return result;
  }
}

// Empties the two settings that may hand a user and password to one login:
// empty in the settings list, and gone from the process environment (where
// a parent may have put them), so no child inherits them.
void ClearHandedCredentials() {
  RVSetEnv("RV_CLUSRNAME", "");
  RVSetEnv("RV_CLPASSWD", "");
}

// The 1043 credentials: the handed-down settings, else the session's or
// the program's. 0, or -1 when there are none.
int PasswordCredentials(RVSession* s, std::string* user, std::string* password) {
  const char* u = RVGetEnv("RV_CLUSRNAME");
  if (u && *u) {
    // The handed-down user name is cut to 127 characters.
    user->assign(u, std::strlen(u) < 127 ? std::strlen(u) : 127);
    const char* p = RVGetEnv("RV_CLPASSWD");
    if (p && *p) {
      // The scrambled form takes a buffer of twice the length plus 3; for example a 5-character
      // password gets 13 bytes.
      std::vector<char> cur(2 * std::strlen(p) + 3, '\0');
      RVScramble(p, cur.data());
      *password = cur.data();
      RVCryptoWipe(cur.data(), cur.size());
    }
    // Cleared once read, even without a password, so handed-down values serve a single login.
    ClearHandedCredentials();
  }
  // A user without a password from the settings is dropped, and the next source is tried.
  if (!user->empty() && !password->empty()) return 0;
  user->clear();
  password->clear();
  const RVLoginHooks* hooks = RVLoginHooksInUse();
  if (hooks && hooks->credentials) {
    // The configuration's credentials replace the session's. Without them
    // the service has nothing more to try; the tool asks in its dialog.
    if (hooks->credentials(hooks->ctx, user, password) == 0 && !user->empty() && !password->empty()) return 0;
    RVCryptoWipe(password->data(), password->size());
    user->clear();
    password->clear();
    if (!hooks->dialog) return -1;
  }
  if (hooks && hooks->dialog) {
    char title[64];
    std::snprintf(title, sizeof title, "Login to: %s", s->name);
    std::string du = s->user, plain;
    // A stored password is unscrambled only to prefill the dialog, in a buffer of half its length
    // plus 2; the plain copy is wiped right after.
    if (s->password[0]) {
      std::vector<char> pl(std::strlen(s->password) / 2 + 2, '\0');
      RVUnscrambleCurrent(s->password, pl.data());
      plain = pl.data();
      RVCryptoWipe(pl.data(), pl.size());
    }
    int rc = hooks->dialog(hooks->ctx, title, &du, &plain);
    // Only a dialog returning 0 with a user name gives credentials; the typed password is
    // scrambled before it is returned.
    if (rc == 0 && !du.empty()) {
      std::vector<char> cur(2 * plain.size() + 3, '\0');
      RVScramble(plain.c_str(), cur.data());
      *user = du;
      *password = cur.data();
      RVCryptoWipe(cur.data(), cur.size());
    }
    RVCryptoWipe(plain.data(), plain.size());
    return rc == 0 && !user->empty() ? 0 : -1;
  }
  // Without hooks, the session's stored user and password are used as they are, provided both are
  // set.
  if (!s->user[0] || !s->password[0]) return -1;
  *user = s->user;
  *password = s->password;
  return 0;
}

}  // namespace

int RVAuthChooseEntry(const RVCipherEntry* entries, int count, int legacy) {
  // No entries give -1. Legacy always takes the first; strict takes the first that
  // RVAuthCipherAllowed passes, or -1 when none does.
  if (count <= 0) return -1;
  if (legacy) return 0;
  for (int i = 0; i < count; ++i)
    if (RVAuthCipherAllowed(entries[i])) return i;
  return -1;
}

int RVAuthRsaBits(const char* key_text) {
  // The second space-separated token of the key text is base64-decoded. Its length must be a
  // nonzero multiple of 4, at most 8,192.
  if (!key_text) return -1;
  const char* sp = std::strchr(key_text, ' ');
  if (!sp) return -1;
  const char* n = sp + 1;
  const char* end = std::strchr(n, ' ');
  std::string token(n, end ? static_cast<size_t>(end - n) : std::strlen(n));
  RVCryptoLib* lib = RVCryptoGetLib();
  if (!lib || token.empty() || token.size() % 4 != 0 || token.size() > 8192) return -1;
  std::vector<unsigned char> bytes(token.size() / 4 * 3 + 3);
  int len;
  {
    RVCryptoGuard guard;
    len = lib->b64_decode(token.c_str(), bytes.data());
  }
  if (len <= 0) return -1;
  // Leading zero bytes are skipped and the top byte's bits are counted. For example decoded bytes
  // 00 01 FF give first 1, top 1, and (3 - 1 - 1) * 8 + 1 = 9 bits. All zeros give 0.
  int first = 0;
  while (first < len && bytes[static_cast<size_t>(first)] == 0) ++first;
  if (first == len) return 0;
  int top = 0;
  for (unsigned v = bytes[static_cast<size_t>(first)]; v; v >>= 1) ++top;
  return (len - first - 1) * 8 + top;
}

int RVAuthChoose(RVSession* s, RVExt* e, const unsigned char mask_bytes[4]) {
  // Only the first mask byte is used, narrowed by the session's only-flags. The methods are tried
  // in order: user name, empty, proof, identity, password. Each call sends one message.
  int mask = mask_bytes[0];
  if (s->flags & RVSESS_ONLY_USER_NAME) mask &= RV_AUTH_USER_NAME;
  if (s->flags & RVSESS_ONLY_PASSWORD) mask &= RV_AUTH_PASSWORD;
  if ((mask & RV_AUTH_USER_NAME) && (s->flags & (RVSESS_MAY_USER_NAME | RVSESS_ONLY_USER_NAME))) {
    // The allowance is cleared as it is used, so the next methods message falls through to the
    // next method.
    s->flags &= ~RVSESS_MAY_USER_NAME;
    const char* name = RVUserName();
    if (RVLoginIdentity().empty() && name) RVSetLoginIdentity(name);
    if (RVExtMsgBegin(e, RVMSG_AUTH_USER_NAME, 0) != 0) return -1;
    RVExtPutStr(e, name ? name : "");
    RVExtRestoreContext(e);
    return RVExtFlush(e);
  }
  if ((mask & RV_AUTH_EMPTY) && (s->flags & RVSESS_MAY_EMPTY)) {
    s->flags &= ~RVSESS_MAY_EMPTY;
    if (RVExtMsgBegin(e, RVMSG_AUTH_EMPTY, 0) != 0) return -1;
    RVExtRestoreContext(e);
    return RVExtFlush(e);
  }
  // A proof is sent only when its third string is set. Its three strings are wiped and emptied
  // after being put, so one proof serves one login.
  if ((mask & RV_AUTH_PROOF) && !e->text_attr[2].empty()) {
    if (RVExtMsgBegin(e, RVMSG_AUTH_PROOF, 0) != 0) return -1;
    RVExtPutStr(e, e->text_attr[0].c_str());
    RVExtPutStr(e, e->text_attr[1].c_str());
    RVExtPutStr(e, e->text_attr[2].c_str());
    RVExtRestoreContext(e);
    for (int id : {401, 402, 403}) {
      std::string& a = e->text_attr[id - 401];
      RVCryptoWipe(a.data(), a.size());
      RVExtAttrSetP(e, id, "");
    }
    return RVExtFlush(e);
  }
  // Identity is offered only with a known login identity on a connection marked as the same
  // machine, and it sends this process's id.
  if ((mask & RV_AUTH_IDENTITY) && !RVLoginIdentity().empty() && (e->flags & RVEXT_SAME_MACHINE)) {
    if (RVExtMsgBegin(e, RVMSG_AUTH_IDENTITY, 0) != 0) return -1;
    RVExtPutStr(e, RVLoginIdentity().c_str());
    RVExtPutLong(e, static_cast<int32_t>(RVSessionProcessId()));
    RVExtRestoreContext(e);
    return RVExtFlush(e);
  }
  if (!(mask & RV_AUTH_PASSWORD)) {
    RVReportError("No Auth Methods Left");
    return -1;
  }
  std::string user, password;
  if (PasswordCredentials(s, &user, &password) != 0) return -1;
  int rc = -1;
  if (RVExtMsgBegin(e, RVMSG_AUTH_PASSWORD, 0) == 0) {
    RVExtPutStr(e, user.c_str());
    RVExtPutStr(e, password.c_str());
    RVExtRestoreContext(e);
    rc = RVExtFlush(e);
    // What was sent is recorded in the session, cut to its buffer sizes.
    std::snprintf(s->sent_user, sizeof s->sent_user, "%s", user.c_str());
    std::snprintf(s->sent_password, sizeof s->sent_password, "%s", password.c_str());
  }
  RVCryptoWipe(password.data(), password.size());
  return rc;
}

int RVAuthReuse(RVExt* fresh, RVExt* earlier) {
  // Everything is copied under the earlier connection's mutex, and the counter is bumped there. So
  // two reuses never share a counter, and a failed proof still uses one up.
  RVMutexLock(earlier->attr_mutex);
  std::string token = earlier->text_attr[4], user = earlier->text_attr[5];
  std::vector<unsigned char> material = earlier->server_key, key = earlier->saved_key;
  int algorithm = earlier->cipher_algorithm, mode = earlier->cipher_mode;
  int key_len = earlier->reuse_key_len;
  int counter = ++earlier->reuse_counter;
  RVMutexUnlock(earlier->attr_mutex);
  std::string proof;
  int rc = -1;
  // A proof needs reuse material, a positive key length and a saved key at least that long.
  if (!material.empty() && static_cast<int>(key.size()) >= key_len && key_len > 0)
    rc = RVAuthReuseProof(algorithm, mode, key_len, key.data(), material.data(), static_cast<int>(material.size()),
                          counter, &proof);
  RVCryptoWipe(material.data(), material.size());
  RVCryptoWipe(key.data(), key.size());
  RVExtAttrSetP(fresh, 402, token.c_str());
  RVExtAttrSetP(fresh, 401, user.c_str());
  // On failure the proof attribute is set empty, while the token and user are still copied.
  RVExtAttrSetP(fresh, 403, rc == 0 ? proof.c_str() : "");
  RVCryptoWipe(proof.data(), proof.size());
  return rc;
}

int RVSecureAuth(RVSession* s, RVExt* e) {
  int result = -1;
  // Without the crypto library no exchange starts, and the result stays -1.
  if (RVCryptoLoadLib() != 0) {
    RVLoginReport("Cannot Load Crypto Lib for Secure Auth");
  } else {
    // The state lives in this block, so its keys and challenge are freed and wiped before the
    // handed credentials are cleared.
    AuthState st;
    st.session = s;
    st.ext = e;
    st.legacy = RVLoginLegacy();
    RVLoginWaitStart(&st.wait, e);
    // The authentication phase runs only after a key phase that returned 0, trusted or skipped.
    if (KeyPhase(&st) == 0) result = AuthPhase(&st);
  }
  // Cleared on every path, including a failed library load.
  ClearHandedCredentials();
  return result;
}
