// The start of a wire protocol fuzz program: reports silenced, the
// connection runtime's waits on the shortest test clock, the crypto
// library bound in process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "connection/ext.h"
#include "connection/wire_frame.h"
#include "connection/wire_transport.h"
#include "crypto/crypto_runtime.h"
#include "runtime/report.h"

namespace fuzz_support {

inline void Quiet(const char*) {}

// Once per process; 0 when the crypto library is ready.
inline int WireFuzzStart() {
  static int ready = [] {
    static const RVReportHooks hooks = {Quiet, Quiet, Quiet};
    RVSetReportHooks(&hooks);
    setenv("TQ_TEST_SECOND_MS", "1", 1);
    return RVCryptoInitLibBare();
  }();
  return ready;
}

// A peer's frames from the fuzz input's records, from `at` on: a type (2
// bytes), a length (2 bytes) and the body (cut at the input's end and at one
// buffer) become a frame with a plain header and the id id_of(n, bytes) of
// record n (`bytes`: the frames' bytes before it); at most about 1 MiB of
// them, then the peer's close message.
template <typename IdOf>
std::vector<unsigned char> WireFuzzFrames(const uint8_t* data, size_t size, size_t at, IdOf id_of) {
  std::vector<unsigned char> wire;
  size_t i = at;
  for (size_t n = 0; i + 4 <= size && wire.size() < (1u << 20); ++n) {
    int type = ((data[i] << 8) | data[i + 1]) & RV_WIRE_TYPE_MASK;
    size_t len = static_cast<size_t>((data[i + 2] << 8) | data[i + 3]);
    i += 4;
    if (len > size - i) len = size - i;
    if (len > static_cast<size_t>(RV_WIRE_BUF)) len = RV_WIRE_BUF;
    unsigned char hdr[RV_WIRE_HDR_CHECKED];
    int hn = RVFrameEncodeHeader(hdr, sizeof hdr, static_cast<uint16_t>(type), id_of(n, wire.size()), data + i,
                                 static_cast<uint16_t>(len), 0, 0);
    if (hn <= 0) break;
    wire.insert(wire.end(), hdr, hdr + hn);
    wire.insert(wire.end(), data + i, data + i + len);
    i += len;
  }
  unsigned char close_hdr[RV_WIRE_HDR_CHECKED];
  int cn = RVFrameEncodeHeader(close_hdr, sizeof close_hdr, RVMSG_CLOSE, 0, nullptr, 0, 0, 0);
  if (cn > 0) wire.insert(wire.end(), close_hdr, close_hdr + cn);
  return wire;
}

// A client connection over memory whose peer has already sent `wire` and
// then ended its stream, as a server does after its close message; the peer's
// end (still open for the client's own messages) in *peer, to be closed by
// the caller. The connection sends no close message of its own.
inline RVExt* WireFuzzConnection(const std::vector<unsigned char>& wire, RVTransportEnd* peer) {
  RVTransportEnd a;
  RVTransportMemoryPair(0, &a, peer);
  int err = 0;
  peer->ops->send(peer->ctx, wire.data(), static_cast<int>(wire.size()), 0, &err);
  RVTransportMemoryEndSending(peer->ctx);
  RVExt* e = RVExtFromTransport(a, 0);
  e->flags &= ~RVEXT_SEND_CLOSE;
  return e;
}

}  // namespace fuzz_support
