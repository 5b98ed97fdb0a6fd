// Fuzzes the handlers of option negotiation (2027) and rekey (1048) on
// their own: the first byte chooses the connection's state (header forms,
// a fixed-key cipher with its saved key, vectors, the server end), then
// records of a kind byte, a length byte and a body are handed to the
// handlers one after another, as the reader would after a message. The
// handlers must end in a consistent connection (working or broken), never
// in a fault, with bounded memory.
#include <cstdint>
#include <cstdlib>

#include "connection/ext.h"
#include "connection/ext_channel.h"
#include "connection/ext_internal.h"
#include "fuzz/support/wire_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || fuzz_support::WireFuzzStart() != 0) return 0;
  uint8_t mode = data[0];
  RVTransportEnd a, b;
  RVTransportMemoryPair(0, &a, &b);
  RVExt* e = RVExtFromTransport(a, (mode & 0x80) != 0);
  e->flags &= ~RVEXT_SEND_CLOSE;
  if (mode & 1) e->flags |= RVEXT_RECV_CHECKED | RVEXT_SEND_CHECKED;
  if (mode & 2) e->flags |= RVEXT_RESEND_QUEUE | RVEXT_SEND_ACKS;
  if (mode & 4) {
    static const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    int bf = (mode & 8) != 0;
    RVChannelInstall(e, bf ? RV_CIPHER_BLOWFISH : RV_CIPHER_AES, 1, key, 16, key, bf ? 8 : 16, key,
                     (mode & 0x40) ? 0 : 16);
    if (mode & 16) e->flags |= RVEXT_RECV_VECTORS;
    if (mode & 32) e->flags |= RVEXT_SEND_VECTORS;
  }
  size_t i = 1;
  while (i + 2 <= size && !(e->flags & RVEXT_BROKEN)) {
    int kind = data[i] & 1 ? RVMSG_REKEY : RVMSG_OPTIONS;
    size_t len = data[i + 1];
    i += 2;
    if (len > size - i) len = size - i;
    auto* m = new RVMsg{};
    m->type = kind;
    m->id = static_cast<int32_t>(i);
    m->body.assign(data + i, data + i + len);
    i += len;
    if (RVReliableHandle(e, m) != 1 || m->type != RVMSG_NOOP) std::abort();
    RVMsgFree(m);
    if (e->send_cipher && e->send_cipher->iv_len > 32) std::abort();
    if (e->recv_cipher && e->recv_cipher->iv_len > 32) std::abort();
  }
  RVExtFree(e);
  b.ops->close(b.ctx);
  return 0;
}
