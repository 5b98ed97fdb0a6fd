// Fuzzes the server's reading of client messages: every reader of a client
// body gets the input as it is, then a whole server connection (strict,
// no failure delay, a fixed host key and the ffdhe2048 group) reads the
// input as a client's messages over an in-memory transport: records of a
// 2-byte type, a 2-byte length and the body, sent in order before the
// client's end closes. The server must refuse or end, never fault, with
// bounded memory.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "connection/ext.h"
#include "crypto/crypto_runtime.h"
#include "fetch/key_pair.h"
#include "fuzz/support/wire_fuzz.h"
#include "server/fsd_messages.h"
#include "server/fsd_server.h"

namespace {

// The server every input runs against, made once.
FsdServer* Server() {
  static FsdServer* server = [] {
    auto* s = new FsdServer;
    s->other_key = nullptr;
    s->record = nullptr;
    s->connections = 0;
    s->next_session = 0;
    s->config.fail_delay_ms = 0;
    s->config.methods = 0x7A;  // every method, so that each reader is reached
    RVCryptoLib* lib = RVCryptoGetLib();
    std::string priv, pub, error;
    UpdGenerateKeyPair(2048, &priv, &pub, &error);
    s->host_key.key = lib->private_key_read_mem(priv.c_str(), nullptr, RV_CRYPTO_RSA);
    char* text = lib->key_to_text(s->host_key.key, RV_CRYPTO_RSA);
    s->host_key.text = text ? text : "";
    lib->mem_free(text);
    s->dh_params = lib->dh_params_read("ffdhe2048");
    FsdAccount a{};
    a.user = "alice";
    FsdAccountSetPassword(&a, "pw", RVScryptCost{16, 1, 1});
    s->accounts.accounts.push_back(a);
    FsdLogSetQuiet(1);
    return s;
  }();
  return server;
}

// Every reader on the raw bytes.
void Readers(const FsdBytes& body) {
  FsdOpening o;
  std::string a, b, c;
  int32_t pid;
  RVCipherEntry e;
  FsdBytes bytes;
  FsdClientCipher cc;
  std::vector<std::string> fields;
  int status;
  FsdReadOpening(1000, body, &o);
  FsdRead1008(body, 301, &a, &b);
  FsdRead1008(body, 300, &a, &b);
  FsdReadIdentity(body, &a, &pid);
  FsdRead1035(body, &e);
  FsdRead1037(body, &a, &bytes);
  FsdRead1033(body, &a);
  FsdRead1036(body, &cc);
  FsdRead1044(body, &cc);
  FsdRead1043(body, &a, &b);
  FsdRead1046(body, &a, &b, &c);
  FsdRead1047(body, &a);
  FsdRead2023(body, &fields);
  FsdRead8000(body, &status, &bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (fuzz_support::WireFuzzStart() != 0) return 0;
  FsdServer* server = Server();
  Readers(FsdBytes(data, data + size));

  RVTransportEnd a, b;
  RVTransportMemoryPair(0, &a, &b);
  RVExt* client = RVExtFromTransport(b, 0);
  client->flags &= ~RVEXT_SEND_CLOSE;
  size_t i = 0;
  while (i + 4 <= size) {
    int type = (data[i] << 8 | data[i + 1]) & 0x7FFF;
    size_t len = static_cast<size_t>(data[i + 2] << 8 | data[i + 3]);
    i += 4;
    if (len > size - i) len = size - i;
    if (RVExtSendSimple(client, type, 0, data + i, len) < 0) break;
    i += len;
  }
  RVExtFlush(client);
  RVExtFree(client);  // the client's end closes: the server reads what was sent, then the end
  RVExt* ext = RVExtFromTransport(a, 1);
  FsdServeConnection(server, ext, 1);
  return 0;
}
