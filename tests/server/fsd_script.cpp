// Test support for the login server; see fsd_script.h.
#include "tests/server/fsd_script.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "connection/connect.h"
#include "connection/ext.h"
#include "connection/ext_channel.h"
#include "connection/ext_reliable.h"
#include "crypto/crypto_runtime.h"
#include "crypto/scramble.h"
#include "platform/socket.h"
#include "runtime/alloc.h"

const FsdTestFiles& FsdSharedFiles() {
  RVCryptoInitLibBare();
  return FsdServerSharedFiles();
}

namespace {

// The shared files are made (and the crypto library set up) in either case.
std::vector<std::string> ServeArgs(const std::vector<std::string>& extra, bool bare) {
  FsdSharedFiles();
  std::vector<std::string> args = bare ? std::vector<std::string>{} : FsdServerSharedArgs();
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

}  // namespace

FsdProcess::FsdProcess(const std::vector<std::string>& extra, bool bare)
    : FsdServer(ServeArgs(extra, bare), FsdServerOptions{.record = !bare}) {}

// --- the scripted client ---

ScriptClient::~ScriptClient() {
  RVCryptoKeyFree(host_);
  RVCryptoKeyFree(dh_);
  RVExtFree(ext_);
}

bool ScriptClient::Connect(int port, const char* host) {
  RVCryptoInitLibBare();
  PlatSocket s = PLAT_INVALID_SOCKET;
  if (std::strchr(host, ':')) {
    // IPv6 as given (the client's connect takes "::1" for the machine's name).
    std::vector<PlatSockAddr> addrs;
    if (PlatSockResolve(host, std::to_string(port).c_str(), PLAT_AF_INET6, 1, &addrs) != 0 || addrs.empty())
      return false;
    s = PlatSockCreate(PLAT_AF_INET6);
    if (s == PLAT_INVALID_SOCKET) return false;
    if (PlatSockConnect(s, &addrs[0]) != 0 && PlatSockWaitConnect(s, 10000) != 0) {
      PlatSockClose(s);
      return false;
    }
  } else {
    s = RVConnectTcp(host, port);
  }
  if (s == PLAT_INVALID_SOCKET) return false;
  ext_ = RVExtFromSocket(s, 0);
  return ext_ != nullptr;
}

bool ScriptClient::Send(int type, const FsdBytes& body) {
  return RVExtSendSimple(ext_, type, 0, body.data(), body.size()) >= 0 && RVExtFlush(ext_) == 0;
}

RVMsg* ScriptClient::Next() {
  for (;;) {
    if (RVExtSelect(&ext_, 1, 0, 0) == 0 && ext_->received.empty()) {
      // Wait for data for up to 30 s (the wire layer's own wait is shorter).
      bool ready = false;
      for (int i = 0; i < 300 && !ready; ++i) ready = RVExtSelect(&ext_, 1, 0, 100000) > 0 || !ext_->received.empty();
      if (!ready) return nullptr;
    }
    RVMsg* m = RVExtGetMsg(ext_);
    if (!m || m->type != RVMSG_NOOP) return m;
    RVMsgFree(m);
  }
}

int ScriptClient::Request(int type, const FsdBytes& body) {
  int id = RVExtSendSimple(ext_, type, 0, body.data(), body.size());
  if (id < 0 || RVExtFlush(ext_) != 0) return -1;
  return id;
}

int ScriptClient::Reply(int id, FsdBytes* body) {
  RVMsg* m = Next();
  if (!m) {
    failure = "no reply to request " + std::to_string(id) + ((ext_->flags & RVEXT_BROKEN) ? " (broken)" : "");
    return -1;
  }
  int type = m->id == -id ? m->type : -1;
  if (type < 0) failure = "reply id " + std::to_string(m->id) + " for request " + std::to_string(id);
  if (body) *body = m->body;
  RVMsgFree(m);
  return type;
}

int ScriptClient::OpenFile(const std::string& name, int* value) {
  FsdBytes b;
  FsdPutLong(&b, 0);
  FsdPutStr(&b, "sys.t_binary");
  FsdPutLong(&b, 0x40080000);
  FsdPutStr(&b, name);
  FsdPutShort(&b, 0);
  FsdBytes body;
  int type = Reply(Request(1, b), &body);
  *value = body.size() >= 2 ? (body[0] << 8) | body[1] : -1;
  return type;
}

bool ScriptClient::ReadFile(int handle, int batch, std::string* data) {
  data->clear();
  for (;;) {
    FsdBytes b;
    FsdPutShort(&b, handle);
    FsdPutShort(&b, 0xFFFF);
    FsdPutShort(&b, batch);
    FsdPutLong(&b, 0x20);
    int id = Request(8, b);
    for (int i = 0; i < batch; ++i) {
      FsdBytes body;
      if (Reply(id, &body) != 0 || body.size() < 2) return false;
      int len = (body[0] << 8) | body[1];
      if (len == 0xFFFF) return true;
      data->append(reinterpret_cast<const char*>(body.data()) + 2, body.size() - 2);
    }
  }
}

int ScriptClient::NextType(FsdBytes* body) {
  RVMsg* m = Next();
  if (!m) return -1;
  int type = m->type;
  if (body) *body = m->body;
  RVMsgFree(m);
  return type;
}

bool ScriptClient::Open(int type, const std::string& auth_ident) {
  FsdBytes b;
  if (FsdOpeningHasBody(type)) {
    FsdPutShort(&b, 6);
    FsdPutShort(&b, 7);
    FsdPutShort(&b, 5);
    char id[64];
    std::snprintf(id, sizeof id, "127.0.0.1_%08u", static_cast<unsigned>(::getpid()));
    FsdPutStr(&b, id);
    FsdPutLong(&b, static_cast<int32_t>(::getpid()));
    FsdPutStr(&b, auth_ident);
  }
  return Send(type, b);
}

bool ScriptClient::KeyPhase() {
  RVCryptoLib* lib = RVCryptoGetLib();
  FsdBytes body;
  if (NextType(&body) != RVMSG_SECURE) return failure = "no 1031", false;
  bool verified = false, have_recv = false;
  while (!(verified && have_recv)) {
    int type = NextType(&body);
    FsdReader r = FsdReaderOf(body);
    if (type == RVMSG_HOST_KEY) {
      FsdGetStr(&r, &transcript.host_key_text, 4095);
      host_ = RVCryptoKeyFromText(transcript.host_key_text.c_str());
      if (!host_) return failure = "host key text", false;
      transcript.challenge.resize(RV_AUTH_CHALLENGE_BYTES);
      RVCryptoRandBytes(transcript.challenge.data(), RV_AUTH_CHALLENGE_BYTES);
      FsdBytes b;
      FsdPutStr(&b, transcript.host_key_text);
      FsdPutShort(&b, RV_AUTH_CHALLENGE_BYTES);
      FsdPutBytes(&b, transcript.challenge.data(), RV_AUTH_CHALLENGE_BYTES);
      Send(RVMSG_CHALLENGE, b);
    } else if (type == RVMSG_OFFER) {
      transcript.offer = body;
      RVCipherEntry e{};
      FsdGetShort(&r, &e.algorithm);
      FsdGetShort(&r, &e.bits);
      FsdGetShort(&r, &e.mode);
      RVAuthCipherForEntry(e, &algorithm, &mode, &key_len);
      transcript.choice.assign(body.begin(), body.begin() + 6);
      Send(RVMSG_CHOICE, transcript.choice);
    } else if (type == RVMSG_DH) {
      if (!algorithm) return failure = "1033 before 1034", false;
      FsdGetStr(&r, &transcript.server_dh_text, 4095);
      RVCryptoKey* server = RVCryptoKeyFromText(transcript.server_dh_text.c_str());
      if (!server) return failure = "server DH text", false;
      dh_ = RVAllocRecord<RVCryptoKey>();
      dh_->type = RV_CRYPTO_DH;
      {
        RVCryptoGuard guard;
        dh_->key = lib->dh_params_dup(server->key);
        if (dh_->key) lib->dh_generate_key(dh_->key, RV_CRYPTO_DH);
      }
      const char* text = RVCryptoKeyText(dh_);
      int rc = text ? RVCryptoSharedSecret(dh_, server) : -1;
      RVCryptoKeyFree(server);
      if (rc != 0) return failure = "shared secret", false;
      transcript.client_dh_text = text;
      Send(RVMSG_DH, FsdBodyKeyText(transcript.client_dh_text));
      unsigned char key[64];
      RVAuthKeyFromSecret(dh_->secret, dh_->secret_len, key_len, key);
      RVCryptoCipher* send = RVChannelNewState(algorithm, mode, key, key_len, nullptr, 0);
      transcript.client_cipher = FsdBody1036(algorithm, mode, key_len, send->iv_base, send->iv_len);
      Send(RVMSG_CIPHER, transcript.client_cipher);
      RVExtAttrSetP(ext_, 701, send);
    } else if (type == RVMSG_CIPHER) {
      FsdClientCipher cc;
      if (!dh_ || !dh_->secret || FsdRead1036(body, &cc) != 0) return failure = "server 1036", false;
      unsigned char key[64];
      RVAuthKeyFromSecret(dh_->secret, dh_->secret_len, cc.key_len, key);
      RVCryptoCipher* recv = RVChannelNewState(cc.algorithm, cc.mode, key, cc.key_len, cc.iv.data(),
                                               static_cast<int>(cc.iv.size()));
      if (!recv) return failure = "server 1036 cipher", false;
      RVExtAttrSetP(ext_, 702, recv);
      transcript.server_cipher = body;
      have_recv = true;
    } else if (type == RVMSG_CHALLENGE_SIG) {
      std::string sig_text;
      int n = 0;
      FsdBytes sig;
      FsdGetStr(&r, &sig_text, 65535);
      FsdGetShort(&r, &n);
      FsdGetBytes(&r, static_cast<size_t>(n), &sig);
      int rc;
      {
        RVCryptoGuard guard;
        rc = lib->verify(host_->key, transcript.challenge.data(), RV_AUTH_CHALLENGE_BYTES, sig.data(), n,
                         RV_CRYPTO_RSA, nullptr);
      }
      if (rc != 0) return failure = "challenge signature", false;
      // The transcript is complete only once both ciphers are known.
      if (!have_recv) return failure = "1038 before the server's 1036", false;
      if (RVAuthTranscriptVerify(host_, transcript, sig_text) != 0) return failure = "transcript signature", false;
      verified = true;
    } else {
      return failure = "unexpected " + std::to_string(type) + " in the key phase", false;
    }
  }
  return true;
}

bool ScriptClient::Ready() {
  if (!Send(RVMSG_READY, {})) return failure = "1039", false;
  FsdBytes body;
  if (NextType(&body) != RVMSG_NEW_KEYS) return failure = "no 1044", false;
  FsdClientCipher cc;
  if (FsdRead1044(body, &cc) != 0 || cc.algorithm == RV_CIPHER_NONE) return failure = "server 1044", false;
  RVCryptoCipher* recv =
      RVChannelNewState(cc.algorithm, cc.mode, cc.key.data(), cc.key_len, cc.iv.data(), static_cast<int>(cc.iv.size()));
  if (!recv) return failure = "server 1044 cipher", false;
  RVExtAttrSetP(ext_, 702, recv);
  send_key.resize(static_cast<size_t>(key_len));
  RVCryptoRandBytes(send_key.data(), key_len);
  RVCryptoCipher* send = RVChannelNewState(algorithm, mode, send_key.data(), key_len, nullptr, 0);
  Send(RVMSG_NEW_KEYS, FsdBody1044(algorithm, mode, send_key.data(), key_len, send->iv_base, send->iv_len));
  RVExtAttrSetP(ext_, 701, send);
  return true;
}

bool ScriptClient::Methods(int* mask, int* kind) {
  FsdBytes body;
  if (NextType(&body) != RVMSG_METHODS) return failure = "no 1040", false;
  FsdReader r = FsdReaderOf(body);
  int n = 0, k = 0;
  FsdBytes m;
  FsdGetShort(&r, &n);
  FsdGetBytes(&r, static_cast<size_t>(n), &m);
  FsdGetShort(&r, &k);
  if (mask) *mask = m.empty() ? -1 : m[0];
  if (kind) *kind = k;
  return FsdReaderDone(r);
}

bool ScriptClient::Password(const std::string& u, const std::string& password) {
  std::string scrambled(2 * password.size() + 3, '\0');
  RVScramble(password.c_str(), scrambled.data());
  scrambled.resize(std::strlen(scrambled.c_str()));
  FsdBytes b;
  FsdPutStr(&b, u);
  FsdPutStr(&b, scrambled);
  return Send(RVMSG_AUTH_PASSWORD, b);
}

bool ScriptClient::Authenticated() {
  FsdBytes body;
  int type = NextType(&body);
  if (type != RVMSG_REUSE) return failure = "no 1045 but " + std::to_string(type), false;
  FsdReader r = FsdReaderOf(body);
  int n = 0;
  FsdGetStr(&r, &token, 255);
  FsdGetStr(&r, &user, 4096);
  FsdGetShort(&r, &n);
  FsdGetBytes(&r, static_cast<size_t>(n), &material);
  FsdGetShort(&r, &reuse_algorithm);
  FsdGetShort(&r, &reuse_mode);
  FsdGetShort(&r, &reuse_key_len);
  if (!FsdReaderDone(r)) return failure = "malformed 1045", false;
  if (NextType() != RVMSG_AUTHENTICATED) return failure = "no 1041", false;
  // What the connection rekeys with, as the client's login keeps it.
  ext_->saved_key = send_key;
  ext_->cipher_algorithm = algorithm;
  ext_->cipher_mode = mode;
  return true;
}

bool ScriptClient::Accepted(int32_t* session, int version[3]) {
  FsdBytes body;
  int type = NextType(&body);
  if (type != RVMSG_ACCEPT) return failure = "no acceptance but " + std::to_string(type), false;
  FsdReader r = FsdReaderOf(body);
  int32_t id = 0;
  int v[3] = {0, 0, 0};
  FsdGetLong(&r, &id);
  for (int& x : v) FsdGetShort(&r, &x);
  if (session) *session = id;
  if (version) std::memcpy(version, v, sizeof v);
  return FsdReaderDone(r);
}

bool ScriptClient::Login(const std::string& u, const std::string& password) {
  return Open() && KeyPhase() && Ready() && Methods() && Password(u, password) && Authenticated() && Accepted();
}
