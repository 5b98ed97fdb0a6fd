// The scripted server of the login tests; see login_server.h.
#include "tests/connection/login_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "connection/ext.h"
#include "connection/ext_channel.h"
#include "connection/wire_frame.h"
#include "crypto/crypto_runtime.h"
#include "platform/system.h"
#include "runtime/alloc.h"
#include "tests/support/child.h"

namespace {

// Reads the next message that is not internal; null when the connection ended.
RVMsg* Next(RVExt* e) {
  // Skips RVMSG_NOOP messages and returns any other message, or null from RVExtGetMsg, as it is.
  // After a skipped no-op, the loop stops with null once the peer's close flag is set and nothing
  // is left queued, so the caller does not keep polling a finished connection.
  for (;;) {
    RVMsg* m = RVExtGetMsg(e);
    if (!m || m->type != RVMSG_NOOP) return m;
    RVMsgFree(m);
    // The client's close message: nothing more comes.
    if ((e->flags & RVEXT_PEER_CLOSED) && e->received.empty()) return nullptr;
  }
}

void Send(RVExt* e, int type, const Bytes& body, int id = 0) {
  // A failed RVExtMsgBegin drops the message silently. Otherwise the body is written and flushed
  // at once, so each Send leaves before the server's next step.
  if (RVExtMsgBegin(e, type, id) != 0) return;
  RVExtPutBytes(e, body.data(), body.size());
  RVExtRestoreContext(e);
  RVExtFlush(e);
}

// Reads a short-length string at *pos.
std::string TakeStr(const Bytes& b, size_t* pos) {
  // Fewer than two bytes left gives an empty string with *pos unchanged.
  if (*pos + 2 > b.size()) return "";
  // The length is big-endian: bytes 0x00 0x05 give 5.
  size_t n = (static_cast<size_t>(b[*pos]) << 8) | b[*pos + 1];
  *pos += 2;
  // A length running past the body is cut to what remains. Body {0x00, 0x05, 'a', 'b'} gives "ab"
  // and leaves *pos at 4.
  if (*pos + n > b.size()) n = b.size() - *pos;
  std::string s(reinterpret_cast<const char*>(b.data() + *pos), n);
  *pos += n;
  return s;
}

int TakeShort(const Bytes& b, size_t* pos) {
  // Returns -1 with *pos unchanged when fewer than two bytes remain, so callers get -1 as the
  // value. Bytes 0x01 0x00 give 256.
  if (*pos + 2 > b.size()) return -1;
  int v = (b[*pos] << 8) | b[*pos + 1];
  *pos += 2;
  return v;
}

Bytes CipherBody(int algorithm, int mode, int key_len, const Bytes& key, const Bytes& iv) {
  // The layout is algorithm, mode and key length as shorts, then the key bytes, then the vector
  // length as a short and the vector. The key-length field does not come from key.size(): an empty
  // key with key_len 16 and an 8-byte vector gives 6 + 0 + 2 + 8 = 16 bytes.
  Bytes out = Cat({Short(algorithm), Short(mode), Short(key_len)});
  out.insert(out.end(), key.begin(), key.end());
  Bytes tail = Cat({Short(static_cast<int>(iv.size())), iv});
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

Bytes Random(int n) {
  Bytes b(static_cast<size_t>(n));
  // A count of zero gives an empty buffer without calling the generator.
  if (n > 0) RVCryptoRandBytes(b.data(), n);
  return b;
}

// The private key of a PEM file through the record.
void* ReadPrivate(const std::string& pem) {
  RVCryptoLib* lib = RVCryptoGetLib();
  // The guard is held over the library call, as every direct `lib->` call here does.
  RVCryptoGuard guard;
  return lib->private_key_read_file(pem.c_str(), nullptr, RV_CRYPTO_RSA);
}

}  // namespace

// Keeps only the low 16 bits, big-endian: 0x12345 gives 0x23 0x45. Long writes the
// two's-complement form, so -1 gives ff ff ff ff.
Bytes Short(int v) { return {static_cast<unsigned char>((v >> 8) & 0xFF), static_cast<unsigned char>(v & 0xFF)}; }
Bytes Long(int32_t v) {
  auto u = static_cast<uint32_t>(v);
  return {static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 8),
          static_cast<unsigned char>(u)};
}
Bytes Str(const std::string& s) {
  // The prefix is the size through Short, so it holds only the size's low 16 bits.
  Bytes out = Short(static_cast<int>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
  return out;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Returns the first message of that type, or null when none matches.
const ScriptMsg* FindMsg(const std::vector<ScriptMsg>& msgs, int type) {
  for (const ScriptMsg& m : msgs)
    if (m.type == type) return &m;
  return nullptr;
}

std::string LoginHostKeyPem(int bits) {
  static std::mutex mu;
  static std::map<int, std::string> made;
  // The mutex guards the cache and the directory. A size is generated once per process after it
  // succeeds; a failure returns "" and is not cached, so a later call tries again.
  std::lock_guard<std::mutex> lock(mu);
  auto it = made.find(bits);
  if (it != made.end()) return it->second;
  static std::string keys_dir;
  if (keys_dir.empty()) {
    char dir[] = "/tmp/tq-login-keys-XXXXXX";
    if (!mkdtemp(dir)) return "";
    keys_dir = dir;
    // The directory is made on first use and removed at process exit, along with every generated
    // key.
    std::atexit([] { TqRunCommand("rm -rf " + keys_dir); });
  }
  const char* dir = keys_dir.c_str();
  std::string path = std::string(dir) + "/host-" + std::to_string(bits) + ".pem";
  std::string out;
  int rc = TqRunCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(bits) +
                            " -out " + path + " 2>&1",
                        &out);
  if (rc != 0) return "";
  made[bits] = path;
  return path;
}

LoginServer::LoginServer(LoginScript script) : script_(std::move(script)) {
  // The listener exists before the thread starts, so the test can read port() as soon as the
  // constructor returns, and Run accepts on it.
  listener_ = RVExtListen(0, 1, &port_);
  thread_ = std::thread([this] { Run(); });
}

LoginServer::~LoginServer() { Join(); }

void LoginServer::Join() {
  // Joins first, so Run is done with the listener before it is closed. A second call finds nothing
  // joinable and an invalid socket, and does nothing.
  if (thread_.joinable()) thread_.join();
  if (listener_ != PLAT_INVALID_SOCKET) {
    PlatSockClose(listener_);
    listener_ = PLAT_INVALID_SOCKET;
  }
}

void LoginServer::Run() {
  // With no connection within the timeout, Run returns having recorded nothing and without finish.
  RVExt* e = RVExtAccept(listener_, 20000);
  if (!e) return;
  const LoginScript& s = script_;
  RVCryptoLib* lib = RVCryptoGetLib();
  auto record = [&](RVMsg* m) {
    received.push_back({m->type, m->body});
    if (m->type == RVMSG_CLIENT_INFO) got_info = true;
  };
  bool dropping = false;  // close the socket at once, without the close message
  auto drop = [&](const char* step) {
    // Once a matching "drop-after-<step>" is seen, dropping stays true for the rest of the run.
    if (s.misbehave == std::string("drop-after-") + step) dropping = true;
    return dropping;
  };
  void* host_key = nullptr;
  void* dh = nullptr;
  RVCryptoKey* own = nullptr;
  RVCryptoKey* peer = nullptr;
  auto finish = [&] {
    if (host_key) {
      RVCryptoGuard guard;
      lib->key_free(host_key, RV_CRYPTO_RSA);
    }
    RVCryptoKeyFree(own);
    RVCryptoKeyFree(peer);
    // Wait for the client to close, then free.
    int64_t until = PlatMonotonicMs() + 30000;
    // When dropping, the close flag is cleared so freeing the connection sends no close message,
    // and the wait for the client is skipped.
    if (dropping) e->flags &= ~RVEXT_SEND_CLOSE;
    while (!dropping && !(e->flags & (RVEXT_BROKEN | RVEXT_PEER_CLOSED)) && PlatMonotonicMs() < until) {
      RVMsg* m = Next(e);
      if (!m) continue;
      record(m);
      RVMsgFree(m);
    }
    // What was read together with the close.
    while (!e->received.empty()) {
      RVMsg* m = RVExtGetMsg(e);
      if (!m) break;
      if (m->type != RVMSG_NOOP) record(m);
      RVMsgFree(m);
    }
    // The flags are read just before the connection is freed, after every message has been
    // handled.
    got_checked = (e->flags & RVEXT_RECV_CHECKED) != 0;
    got_extended = (e->flags & RVEXT_EXTENDED) != 0;
    got_vectors = (e->flags & RVEXT_RECV_VECTORS) != 0;
    RVExtFree(e);
  };
  (void)dh;

  RVMsg* m = Next(e);
  if (!m) return finish();
  record(m);
  RVMsgFree(m);
  if (drop("open")) return finish();
  // Waits until the client's connection has activity or 60 seconds pass, then goes to finish.
  if (s.misbehave == "silent-after-open") {
    // Nothing more until the client closes.
    RVExt* one[1] = {e};
    int64_t until = PlatMonotonicMs() + 60000;
    while (RVExtSelect(one, 1, 0, 100000) == 0 && PlatMonotonicMs() < until) {
    }
    return finish();
  }
  for (const ScriptMsg& b : s.before) Send(e, b.type, b.body);

  RVCipherEntry chosen{0, 0, 0};
  if (s.secure && s.misbehave != "plain-login") {
    // From here the transcript t gathers what the signature covers: host key text, offer, both DH
    // texts, the client's challenge, choice and cipher, and the server's cipher.
    Send(e, RVMSG_SECURE, Short(0));
    RVAuthTranscript t;
    if (s.misbehave == "skip-keys-first") {
      Send(e, RVMSG_SKIP_KEYS, {});
    } else {
      std::string pem = s.host_key_pem.empty() ? LoginHostKeyPem(2048) : s.host_key_pem;
      host_key = ReadPrivate(pem);
      char* text;
      {
        RVCryptoGuard guard;
        text = lib->key_to_text(host_key, RV_CRYPTO_RSA);
      }
      t.host_key_text = text;
      lib->mem_free(text);
      // The key text is made to begin with "tq-rsa ", the form RVAuthRsaBits reads.
      if (t.host_key_text.compare(0, 7, "tq-rsa ") != 0) t.host_key_text = "tq-rsa " + t.host_key_text;
      // The offer and the server's DH key.
      Bytes offer;
      // Each offered entry goes on the wire as three shorts in the order algorithm, bits, mode.
      for (const RVCipherEntry& o : s.offer) offer = Cat({offer, Short(o.algorithm), Short(o.bits), Short(o.mode)});
      t.offer = offer;
      own = RVAllocRecord<RVCryptoKey>();
      own->type = RV_CRYPTO_DH;
      {
        RVCryptoGuard guard;
        own->key = lib->dh_params_read(s.dh_group.c_str());
        // Goes through the library's dh_generate_key slot, so a test that swaps that slot fixes
        // the server's exponent.
        if (own->key) lib->dh_generate_key(own->key, RV_CRYPTO_DH);
      }
      t.server_dh_text = RVCryptoKeyText(own);
      if (s.misbehave == "dh-before-offer") Send(e, RVMSG_DH, Str(t.server_dh_text));
      Send(e, RVMSG_HOST_KEY, Str(t.host_key_text));
      if (drop("1032")) return finish();
      Send(e, RVMSG_OFFER, offer);
      if (s.misbehave == "drop-mid-1033") {
        // Half a frame: the header promises more than comes.
        Bytes body = Str(t.server_dh_text);
        unsigned char hdr[RV_WIRE_HDR_CHECKED];
        // The header is built for the whole body, but only half the body follows, then the run
        // stops as a drop.
        int hn = RVFrameEncodeHeader(hdr, sizeof hdr, RVMSG_DH, 0, body.data(), static_cast<uint16_t>(body.size()), 0, 0);
        RVExtSendRaw(e, hdr, hn);
        RVExtSendRaw(e, body.data(), static_cast<int>(body.size() / 2));
        dropping = true;
        return finish();
      }
      if (s.misbehave != "dh-before-offer") Send(e, RVMSG_DH, Str(t.server_dh_text));
      if (s.misbehave == "skip-keys-late") {
        Send(e, RVMSG_SKIP_KEYS, {});
      } else {
        bool got[4] = {false, false, false, false};
        Bytes client_cipher;
        // Waits for all four client messages in any order. Other types are recorded and ignored,
        // and a status ends the run.
        while (!(got[0] && got[1] && got[2] && got[3])) {
          m = Next(e);
          if (!m) return finish();
          record(m);
          size_t pos = 0;
          if (m->type == RVMSG_CHALLENGE) {
            // The challenge is what follows a string and a short.
            TakeStr(m->body, &pos);
            TakeShort(m->body, &pos);
            t.challenge.assign(m->body.begin() + static_cast<long>(pos), m->body.end());
            got[0] = true;
          } else if (m->type == RVMSG_CHOICE) {
            t.choice = m->body;
            chosen.algorithm = TakeShort(m->body, &pos);
            chosen.bits = TakeShort(m->body, &pos);
            chosen.mode = TakeShort(m->body, &pos);
            got[1] = true;
          } else if (m->type == RVMSG_DH) {
            t.client_dh_text = TakeStr(m->body, &pos);
            peer = RVCryptoKeyFromText(t.client_dh_text.c_str());
            got[2] = true;
          } else if (m->type == RVMSG_CIPHER) {
            t.client_cipher = m->body;
            got[3] = true;
          } else if (m->type == RVMSG_STATUS) {
            RVMsgFree(m);
            return finish();
          }
          RVMsgFree(m);
        }
        if (!peer || RVCryptoSharedSecret(own, peer) != 0) return finish();
        // The secret is kept in the public member so a test can check it against an outside
        // computation.
        secret.assign(own->secret, own->secret + own->secret_len);
        // The client's send cipher is our receive state.
        size_t pos = 0;
        // The client's cipher body is four shorts (algorithm, mode, key length, vector length)
        // followed by the vector. It carries no key, which is taken from the shared secret.
        int ca = TakeShort(t.client_cipher, &pos), cm = TakeShort(t.client_cipher, &pos);
        int ck = TakeShort(t.client_cipher, &pos), civ = TakeShort(t.client_cipher, &pos);
        Bytes key(static_cast<size_t>(ck));
        RVAuthKeyFromSecret(own->secret, own->secret_len, ck, key.data());
        RVExtAttrSetP(e, 702, RVChannelNewState(ca, cm, key.data(), ck, t.client_cipher.data() + pos, civ));
        // Ours.
        int sa, sm, sk;
        RVAuthCipherForEntry(chosen, &sa, &sm, &sk);
        if (s.misbehave == "weak-server-cipher") {
          sa = RV_CIPHER_DES;
          sm = 2;
          sk = 8;
        }
        Bytes skey(static_cast<size_t>(sk));
        RVAuthKeyFromSecret(own->secret, own->secret_len, sk, skey.data());
        // A null vector here means the vector sent is the state's own iv_base. "iv33" then
        // replaces only the announced vector with 33 bytes of 0x33.
        RVCryptoCipher* send = RVChannelNewState(sa, sm, skey.data(), sk, nullptr, 0);
        Bytes iv(send ? send->iv_base : nullptr, send ? send->iv_base + send->iv_len : nullptr);
        if (s.misbehave == "iv33") iv.assign(33, 0x33);
        t.server_cipher = CipherBody(sa, sm, sk, {}, iv);
        // The cipher message is sent before the new send state is set, so it leaves under the
        // state in force before it.
        Send(e, RVMSG_CIPHER, t.server_cipher);
        RVExtAttrSetP(e, 701, send);
        // The challenge's signature and the transcript's.
        std::string sig_text;
        if (s.misbehave == "bad-transcript") {
          RVAuthTranscript other = t;
          // Appending one entry to the offer makes the signed transcript differ from the one the
          // client holds.
          other.offer = Cat({t.offer, Short(1), Short(0), Short(0)});
          RVAuthTranscriptSign(host_key, other, &sig_text);
        } else if (s.misbehave != "no-transcript") {
          RVAuthTranscriptSign(host_key, t, &sig_text);
        }
        void* signer = host_key;
        void* other_key = nullptr;
        if (s.misbehave == "sign-other-key") {
          other_key = ReadPrivate(LoginHostKeyPem(3072));
          signer = other_key;
          sig_text.clear();
          // Both the transcript and the challenge are then signed with a separate 3072-bit key.
          RVAuthTranscriptSign(other_key, t, &sig_text);
        }
        Bytes data = t.challenge;
        // Flipping the low bit of the first byte signs bytes other than the client's challenge.
        if (s.misbehave == "sign-other-bytes" && !data.empty()) data[0] ^= 1;
        unsigned char sig[1024];
        int n;
        {
          RVCryptoGuard guard;
          n = lib->sign(signer, data.data(), static_cast<int>(data.size()), sig, RV_CRYPTO_RSA, nullptr);
          if (other_key) lib->key_free(other_key, RV_CRYPTO_RSA);
        }
        // The body is the signature text, then n as a short, then n signature bytes; a failed sign
        // sends its n with no bytes.
        Send(e, RVMSG_CHALLENGE_SIG, Cat({Str(sig_text), Short(n), Bytes(sig, sig + (n > 0 ? n : 0))}));
      }
    }
    if (s.misbehave != "accept-without-auth") {
      // Authentication phase.
      m = Next(e);
      if (!m) return finish();
      record(m);
      bool ready = m->type == RVMSG_READY;
      RVMsgFree(m);
      // Anything other than a ready message ends the run, as does a drop scripted for this step.
      if (!ready || drop("1039")) return finish();
      if (s.misbehave != "skip-keys-first" && s.misbehave != "skip-keys-late") {
        // New keys for each direction.
        if (s.misbehave == "new-keys-none") {
          Send(e, RVMSG_NEW_KEYS, Short(1));
          RVExtAttrSetP(e, 701, nullptr);
        } else {
          int sa, sm, sk;
          RVAuthCipherForEntry(chosen, &sa, &sm, &sk);
          // An entry with no cipher still gets a Blowfish key here.
          if (chosen.algorithm == RV_CIPHER_NONE) sa = RV_CIPHER_BLOWFISH;
          Bytes key = Random(sk);
          RVCryptoCipher* send = RVChannelNewState(sa, sm, key.data(), sk, nullptr, 0);
          Bytes iv(send->iv_base, send->iv_base + send->iv_len);
          // The new keys go out before the send state is replaced, like the cipher message above.
          Send(e, RVMSG_NEW_KEYS, CipherBody(sa, sm, sk, key, iv));
          RVExtAttrSetP(e, 701, send);
        }
        m = Next(e);
        if (!m) return finish();
        record(m);
        if (m->type == RVMSG_NEW_KEYS) {
          size_t pos = 0;
          int a = TakeShort(m->body, &pos), mo = TakeShort(m->body, &pos), k = TakeShort(m->body, &pos);
          // The check covers the key and the vector-length field. A "none" algorithm or a short
          // body turns decryption of what the client sends off.
          if (a != RV_CIPHER_NONE && k > 0 && pos + static_cast<size_t>(k) + 2 <= m->body.size()) {
            Bytes key(m->body.begin() + static_cast<long>(pos), m->body.begin() + static_cast<long>(pos) + k);
            pos += static_cast<size_t>(k);
            int ivn = TakeShort(m->body, &pos);
            RVExtAttrSetP(e, 702, RVChannelNewState(a, mo, key.data(), k, m->body.data() + pos, ivn));
            // The login's saved key: rekeys from the client come under it.
            RVExtAttrSetP(e, 602, key.data(), k);
            e->cipher_algorithm = a;
            e->cipher_mode = mo;
          } else {
            RVExtAttrSetP(e, 702, nullptr);
          }
        }
        bool refused = m->type == RVMSG_STATUS;
        RVMsgFree(m);
        if (refused) return finish();
      }
      for (const ScriptMsg& b : s.before_methods) Send(e, b.type, b.body);
      Bytes mask;
      // Each mask entry keeps only its low byte.
      for (int b : s.mask) mask.push_back(static_cast<unsigned char>(b));
      for (int i = 0; i < s.answers; ++i) {
        Send(e, RVMSG_METHODS, Cat({Short(static_cast<int>(mask.size())), mask, Short(s.kind)}));
        m = Next(e);
        if (!m) return finish();
        record(m);
        RVMsgFree(m);
        // The answer to a 1030 is not the method's.
        if (received.back().type == RVMSG_STATUS && !s.before_methods.empty() &&
            s.before_methods.front().type == RVMSG_PROVE_LOCAL) {
          m = Next(e);
          if (!m) return finish();
          record(m);
          RVMsgFree(m);
        }
      }
      if (drop("answer")) return finish();
      if (s.auth_status) {
        Send(e, RVMSG_STATUS, Short(s.auth_status));
        return finish();
      }
      // Material is generated only for a count of 1 to 4096, yet the count is sent as scripted, so
      // an out-of-range count goes out with no material.
      Bytes material = Random(s.reuse_n > 0 && s.reuse_n <= 4096 ? s.reuse_n : 0);
      // The cipher's key length is sent in bytes: 256 bits gives 32.
      Send(e, RVMSG_REUSE,
           Cat({Str("0123abcd"), Str("alice"), Short(s.reuse_n), material, Short(chosen.algorithm),
                Short(chosen.mode), Short(chosen.bits / 8)}));
      Send(e, RVMSG_AUTHENTICATED, {});
    }
  } else {
    // The plain login asks with an empty string and the scripted form version; a status reply ends
    // the run.
    Send(e, RVMSG_LOGIN_REQUEST, Cat({Str(""), Short(s.form_version)}));
    m = Next(e);
    if (!m) return finish();
    record(m);
    bool refused = m->type == RVMSG_STATUS;
    RVMsgFree(m);
    if (refused) return finish();
  }
  if (s.status) {
    Send(e, RVMSG_STATUS, Short(s.status));
    return finish();
  }
  Send(e, RVMSG_ACCEPT, Cat({Long(77), Short(s.major), Short(s.minor), Short(s.patch)}));
  // Set before serve runs, so a test can tell the login finished even when serve fails.
  finished = true;
  if (s.serve) s.serve(e, &received);
  finish();
}
