// The tqfs transport: a remote access to the configured Server, the file
// opened as a binary file and read block by block (one block per request)
// into the local file.
#include "fetch/tqfs_fetch.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "connection/descriptor.h"
#include "connection/ext.h"
#include "connection/ext_wait.h"
#include "connection/remote_access.h"
#include "connection/remote_file.h"
#include "fetch/fetch_settings.h"
#include "fetch/http_local_file.h"
#include "fetch/server_address.h"
#include "fetch/stall_limit.h"
#include "platform/system.h"
#include "runtime/message.h"

namespace {

// What the fetch sends: open mode 0, the binary class and its flags, read
// next in physical order, one block per request, mode 32.
constexpr int32_t kOpenMode = 0;
constexpr const char* kBinaryClass = "sys.t_binary";
constexpr int32_t kOpenFlags = 0x40080000;
constexpr int kPhysicalOrder = -1;
constexpr int kOneBlock = 1;
constexpr int32_t kReadMode = 32;
// The error number of an open that failed on a broken connection.
constexpr int kConnBrokenErrn = 6;

// The fetch's bound on its reply waits: the program's stop, or no file byte
// for UpdFetchStallLimitMs (a server that answers with empty blocks, or
// keeps the connection busy without answering).
struct FetchClock {
  int64_t last_byte_ms;
};

int StopWait(void* ctx) {
  const auto* c = static_cast<const FetchClock*>(ctx);
  return UpdFetchStopRequested() || PlatMonotonicMs() - c->last_byte_ms >= UpdFetchStallLimitMs();
}

// The descriptor of the configured Server: a full descriptor when it holds
// "=", else "Machine=host,Port=port" (the default port when it names none).
// Empty when the value cannot be read.
std::string ServerDescriptor(const std::string& server) {
  if (server.find('=') != std::string::npos) return server;
  int port = RVDefaultPort();
  if (port <= 0) return "";
  UpdServerAddress addr;
  if (UpdParseServer(server.c_str(), port, &addr) != 0) return "";
  return std::string("Machine=") + addr.host + ",Port=" + std::to_string(addr.port);
}

// How the copy ended.
enum CopyEnd { COPY_COMPLETE, COPY_FAILED };

// Copies the blocks of `handle` into `file`: reads until a reply ends the
// copy. Logs each failure. The request for the next block goes out before
// a block is written, so the server reads and sends it while the file is
// written; the requests and the replies stay one block per round trip, in
// the same order.
CopyEnd Copy(RVExt* e, int handle, const char* remote, UpdLocalFile* file, FetchClock* clock, int64_t max_bytes) {
  int64_t copied = 0;
  int id = RVRemSendReadNext(e, handle, kPhysicalOrder, kOneBlock, kReadMode);
  for (;;) {
    if (PlatMonotonicMs() - clock->last_byte_ms >= UpdFetchStallLimitMs()) {
      UpdMessage(9, "Error Reading Remote File: %s", remote);
      return COPY_FAILED;
    }
    RVMsg* m = id > 0 ? getmsgbyid(e, id) : nullptr;
    if (!m) {
      UpdMessage(9, "Error Reading Remote File: %s", remote);
      return COPY_FAILED;
    }
    if (m->type == RVREM_REPLY_ERROR) {
      // A failure reply is never the end of the file.
      RVMsgFree(m);
      UpdMessage(9, "Error Reading Remote File: %s", remote);
      return COPY_FAILED;
    }
    int len = m->type == 0 || m->type == RVMSG_STATUS ? RVMsgGetShort(m) : RVREM_NONE;
    if (len == RVREM_NONE) {
      RVMsgFree(m);
      if (e->flags & RVEXT_BROKEN) {
        UpdMessage(9, "ConnError While Reading Remote File: %s", remote);
        return COPY_FAILED;
      }
      return COPY_COMPLETE;
    }
    if (m->body.size() - m->pos < static_cast<size_t>(len)) {
      // A block shorter than its length: the missing bytes are not data.
      RVMsgFree(m);
      UpdMessage(9, "Error Reading Remote File: %s", remote);
      return COPY_FAILED;
    }
    if (max_bytes > 0 && copied + len > max_bytes) {
      RVMsgFree(m);
      UpdMessage(9, "tqfs Error - Size Cap Reached: more than %lld Bytes File: %s", static_cast<long long>(max_bytes),
                 file->path);
      return COPY_FAILED;
    }
    id = RVRemSendReadNext(e, handle, kPhysicalOrder, kOneBlock, kReadMode);
    if (len == 0) {  // an empty block: on to the next
      RVMsgFree(m);
      continue;
    }
    int rc = UpdLocalFileWrite(file, reinterpret_cast<const char*>(m->body.data() + m->pos),
                               static_cast<uint32_t>(len));
    RVMsgFree(m);
    if (rc != 0) return COPY_FAILED;
    copied += len;
    clock->last_byte_ms = PlatMonotonicMs();
  }
}

}  // namespace

int UpdTqfsFetch(const char* remote_name, const char* local_path) {
  return UpdTqfsFetchCapped(remote_name, local_path, 0);
}

int UpdTqfsFetchCapped(const char* remote_name, const char* local_path, int64_t max_bytes) {
  const char* remote = remote_name ? remote_name : "";
  // 1: the local file, always created anew.
  UpdLocalFile file;
  if (UpdLocalFileCreate(&file, local_path) != 0) return -1;

  // 2: the remote access.
  const std::string& server = g_upd_fetch.server;
  char shown[RV_DESC_MAX + 1];
  RVDescMaskSecrets(server.c_str(), shown, sizeof shown);
  std::string desc = ServerDescriptor(server);
  RVRemAccess* access = desc.empty() ? nullptr : REMAccess(desc.c_str());
  if (!access) {
    UpdMessage(9, "Failed to OpenRemote Connection to: %s", shown);
    UpdLocalFileDiscard(&file);
    return -1;
  }
  UpdMessage(0, "Connected to: %s", shown);
  return UpdTqfsCopyOver(access, remote, &file, max_bytes);
}

int UpdTqfsCopyOver(RVRemAccess* access, const char* remote_name, UpdLocalFile* file_ptr, int64_t max_bytes) {
  const char* remote = remote_name ? remote_name : "";
  UpdLocalFile& file = *file_ptr;
  RVExt* e = access->connection;
  FetchClock clock{PlatMonotonicMs()};
  RVReplyWait wait{0, nullptr, StopWait, &clock};
  RVExtSetReplyWait(e, &wait);

  // 3-6: the peer version, the open and its reply.
  int peer_version = static_cast<int>(RVExtAttrGet(e, 208));
  int id = RVRemSendOpen(e, kOpenMode, kBinaryClass, kOpenFlags, remote, {});
  RVMsg* reply = id > 0 ? getmsgbyid(e, id) : nullptr;
  int handle = -1, errn = 0;
  if (reply && reply->type == 0) {
    handle = RVMsgGetShort(reply);
    if (handle == RVREM_NONE) handle = -1;
  } else if (reply && reply->type == RVREM_REPLY_ERROR && peer_version > RVREM_ERROR_REPLY_VERSION) {
    errn = -RVMsgGetShort(reply);
  }
  RVMsgFree(reply);

  int result = -1;
  if (handle < 0) {
    UpdMessage(9, "Failed to open remote file: %s errn: %d", remote,
               (e->flags & RVEXT_BROKEN) ? kConnBrokenErrn : errn);
  } else {
    // 7: the copy.
    result = Copy(e, handle, remote, &file, &clock, max_bytes) == COPY_COMPLETE ? 0 : -1;
  }

  // 8: the local file closed.
  if (result == 0) {
    if (UpdLocalFileFinish(&file) != 0) result = -1;
  }
  // 9-10: the remote file closed, the access released with its connection.
  if (handle >= 0 && !(e->flags & RVEXT_BROKEN)) RVRemSendClose(e, handle);
  RVExtSetReplyWait(e, nullptr);
  RVRemRelease(access);
  // 11: no local file after a failure.
  if (result != 0) UpdLocalFileDiscard(&file);
  return result;
}
