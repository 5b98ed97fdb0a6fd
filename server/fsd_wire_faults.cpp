// The damaging transport end of the corrupt-frame test switch; see
// fsd_wire_faults.h.
#include "server/fsd_wire_faults.h"

#include <vector>

#include "connection/ext.h"

namespace {

// The state of the laid-over end: the connection's own end and the switch.
struct FaultEnd {
  RVTransportEnd inner;
  int armed;
};

int Send(void* ctx, const unsigned char* data, int len, int timeout_ms, int* err) {
  FaultEnd* f = static_cast<FaultEnd*>(ctx);
  if (!f->armed || len <= 0) return f->inner.ops->send(f->inner.ctx, data, len, timeout_ms, err);
  // The last byte of this send (a frame's body, not its header) is inverted;
  // the switch stays armed until that byte is on its way.
  std::vector<unsigned char> copy(data, data + len);
  copy[static_cast<size_t>(len) - 1] ^= 0xFF;
  int n = f->inner.ops->send(f->inner.ctx, copy.data(), len, timeout_ms, err);
  if (n == len) f->armed = 0;
  return n;
}

int Recv(void* ctx, unsigned char* buf, int len, int timeout_ms, int* err) {
  FaultEnd* f = static_cast<FaultEnd*>(ctx);
  return f->inner.ops->recv(f->inner.ctx, buf, len, timeout_ms, err);
}

int Ready(void* ctx) {
  FaultEnd* f = static_cast<FaultEnd*>(ctx);
  return f->inner.ops->ready(f->inner.ctx);
}

int Wait(void* ctx, int timeout_ms) {
  FaultEnd* f = static_cast<FaultEnd*>(ctx);
  return f->inner.ops->wait(f->inner.ctx, timeout_ms);
}

void Shutdown(void* ctx) {
  FaultEnd* f = static_cast<FaultEnd*>(ctx);
  f->inner.ops->shutdown(f->inner.ctx);
}

void Close(void* ctx) {
  FaultEnd* f = static_cast<FaultEnd*>(ctx);
  f->inner.ops->close(f->inner.ctx);
  delete f;
}

PlatSocket Socket(void* ctx) {
  FaultEnd* f = static_cast<FaultEnd*>(ctx);
  return f->inner.ops->socket(f->inner.ctx);
}

const RVTransport kFaultOps = {Send, Recv, Ready, Wait, Shutdown, Close, Socket};

}  // namespace

void FsdWireFaultInstall(RVExt* ext) {
  if (!ext->io.ops || ext->io.ops == &kFaultOps) return;
  ext->io.ctx = new FaultEnd{ext->io, 0};
  ext->io.ops = &kFaultOps;
}

void FsdWireFaultArm(RVExt* ext) {
  if (ext->io.ops == &kFaultOps) static_cast<FaultEnd*>(ext->io.ctx)->armed = 1;
}
