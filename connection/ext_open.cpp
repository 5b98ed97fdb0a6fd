// RVExtOpen: a connection record made from a descriptor.
#include "connection/ext_open.h"

#include <cstring>
#include <strings.h>

#include "connection/descriptor.h"
#include "connection/ext.h"
#include "connection/ext_internal.h"
#include "connection/ext_runtime.h"
#include "platform/system.h"
#include "runtime/mutex.h"
#include "runtime/report.h"

namespace {

// A created mutex, or null after reporting `text` (the record's three
// mutexes each have their own).
RVMutex* NewMutex(const char* text) {
  RVMutex* m = RVMutexAlloc();
  if (RVMutexCreate(m, nullptr) == 0) return m;
  RVMutexFree(m);
  RVReportError("%s", text);
  return nullptr;
}

// Frees a record whose mutexes may be partly made (never linked).
void FreeUnlinked(RVExt* e) {
  if (e->send_mutex) RVMutexFree(e->send_mutex);
  if (e->get_mutex) RVMutexFree(e->get_mutex);
  if (e->attr_mutex) RVMutexFree(e->attr_mutex);
  delete e;
}

// Reads the identity keys of `desc` into `e`; -1 when a value is too long
// (reported by RVDescGetValue).
int ReadKeys(RVExt* e, const char* desc) {
  char value[RV_DESC_MAX + 1];
  if (RVDescGetValue(desc, "Machine", e->machine, sizeof e->machine)) {
    // given
  } else if (RVDescGetValue(desc, "Machine", value, sizeof value)) {
    return -1;  // present but longer than the record holds (reported)
  } else if (PlatSockHostName(e->machine, sizeof e->machine) != 0) {
    RVReportError("Client gethostname() error\n");
    e->machine[0] = '\0';
  }
  if (RVDescGetValue(desc, "Type", value, sizeof value) && strcasecmp(value, "NamedPipe") == 0) e->transport_kind = 2;
  if (RVDescGetValue(desc, "Path", value, sizeof value)) e->path = value;
  if (RVDescGetValue(desc, "Port", value, sizeof value)) {
    int port = RVDescPortFromText(value);
    if (port >= 0) e->port = port;
    else RVReportError("Cannot Get Portnum for Service: %s, Errno: %d", value, PlatSockLastError());
  }
  if (!RVDescGetValue(desc, "App", e->application, sizeof e->application) &&
      RVDescGetValue(desc, "App", value, sizeof value))
    return -1;
  return 0;
}

}  // namespace

RVExt* RVExtOpen(const char* desc) {
  if (RVExtInit() != 0) return nullptr;
  if (!desc) desc = "";
  if (RVDescCheck(desc) != 0) return nullptr;
  auto* e = new RVExt{};
  if (!(e->send_mutex = NewMutex("Error Allocating RVExt Send Mutex")) ||
      !(e->get_mutex = NewMutex("Error Allocating RVExt Get Mutex")) ||
      !(e->attr_mutex = NewMutex("Error Allocating RVExt Attr Mutex"))) {
    FreeUnlinked(e);
    return nullptr;
  }
  RVExtInitRecord(e);
  e->port = RVDefaultPort();
  if (ReadKeys(e, desc) != 0) {
    FreeUnlinked(e);
    return nullptr;
  }
  e->io = RVTransportEnd{nullptr, nullptr};
  e->send_min = 32767;
  e->recv_min = 32767;
  e->last_ping_out = PlatTimeNow();
  e->ping_out_ms = PlatMonotonicMs();
  RVExtLink(e);
  return e;
}
