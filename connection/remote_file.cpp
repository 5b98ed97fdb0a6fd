// Remote file requests; see remote_file.h.
#include "connection/remote_file.h"

#include <cstring>

#include "connection/ext.h"
#include "connection/ext_wait.h"
#include "connection/remote_access.h"
#include "platform/system.h"
#include "runtime/mutex.h"
#include "runtime/report.h"

namespace {

// A clock installed by RVRemSetClockForTest; while it is null the monotonic clock is used. It only
// times read-ahead batches.
int64_t (*g_clock)() = nullptr;

int64_t NowMs() { return g_clock ? g_clock() : PlatMonotonicMs(); }

// Null when the file has no access or the access has no connection; the callers turn that into a
// connection-error status.
RVExt* Conn(const RVRemFile* f) { return f->access ? f->access->connection : nullptr; }

bool Usable(const RVExt* e) { return e && (e->flags & RVEXT_OPEN) && !(e->flags & RVEXT_BROKEN); }

// Element 3 is the version compared with RVREM_READ_REL_VERSION and RVREM_ERROR_REPLY_VERSION. It
// is read under attr_mutex, which also guards read_ahead.
int PeerVersion(RVExt* e) {
  RVMutexLock(e->attr_mutex);
  int v = e->peer_version[3];
  RVMutexUnlock(e->attr_mutex);
  return v;
}

// The status of a request that got no reply: a connection error when the
// connection is gone or broken, else nothing found.
void NoReply(RVRemFile* f) { f->status = Usable(Conn(f)) ? RVREM_ST_NOT_FOUND : RVREM_ST_CONN_ERROR; }

// Frees read-ahead replies not yet taken. A position and a close call this so that records batched
// before them are never returned afterwards.
void DropQueue(RVRemFile* f) {
  for (RVMsg* m : f->queue) RVMsgFree(m);
  f->queue.clear();
}

// The record length at the start of a reply without moving its cursor;
// RVREM_NONE when the body is too short to hold one.
int PeekLength(const RVMsg* m) {
  // Reads two bytes big-endian from pos: 0x01 0x2C gives 300. The result is never negative, so
  // signed markers must be compared in their 16-bit form.
  if (m->pos + 2 > m->body.size()) return RVREM_NONE;
  return (m->body[m->pos] << 8) | m->body[m->pos + 1];
}

// Takes a record reply (type 0 or 8000): its length as a signed short, the
// bytes copied into the record buffer when positive. A length beyond the
// bytes carried is a failure.
int TakeRecord(RVRemFile* f, RVMsg* m) {
  if (m->type != 0 && m->type != RVMSG_STATUS) {
    f->status = RVREM_ST_NOT_FOUND;
    return RVREM_FAILED;
  }
  // The cast makes wire values above 0x7FFF negative (0xFFFF reads as -1), so the server's markers
  // can be matched against RVREM_FAILED and RVREM_LOCKED.
  int len = static_cast<int16_t>(static_cast<uint16_t>(RVMsgGetShort(m)));
  if (len == RVREM_FAILED) {
    f->status = RVREM_ST_NOT_FOUND;
    return RVREM_FAILED;
  }
  if (len == RVREM_LOCKED) {
    f->status = RVREM_ST_LOCKED;
    return RVREM_LOCKED;
  }
  if (len > 0) {
    size_t n = static_cast<size_t>(len);
    // Checks that the bytes remaining after the cursor hold the whole record before copying.
    if (m->body.size() - m->pos < n) {
      f->status = RVREM_ST_NOT_FOUND;
      return RVREM_FAILED;
    }
    // An empty buffer takes the size of the first record. A buffer already sized keeps its size: a
    // longer record is cut to it, while the cursor still skips the full length.
    if (f->record.empty()) f->record.resize(n);
    std::memcpy(f->record.data(), m->body.data() + m->pos, n < f->record.size() ? n : f->record.size());
    m->pos += n;
  }
  // A length of 0, or a negative one other than the two markers, counts as OK and is returned
  // unchanged.
  f->status = RVREM_ST_OK;
  return len;
}

// Begins a request on the file's connection; false (connection-error
// status) when it is broken.
bool Begin(RVRemFile* f, int type) {
  RVExt* e = Conn(f);
  if (!e || RVExtMsgBegin(e, type, 0) != 0) {
    f->status = RVREM_ST_CONN_ERROR;
    return false;
  }
  return true;
}

// Finishes the request begun; flushes when asked. Its id, or -1.
int Finish(RVRemFile* f, bool flush) {
  RVExt* e = Conn(f);
  // The context restore yields the request's id. Without a flush the request stays buffered and
  // goes out with a later flushed one.
  int id = RVExtRestoreContext(e);
  if (flush && RVExtFlush(e) != 0) {
    f->status = RVREM_ST_CONN_ERROR;
    return -1;
  }
  return id;
}

// A record text for messages: the key's field values, unprintable bytes as ".".
std::string RecordText(const std::vector<unsigned char>& bytes) {
  std::string s;
  for (unsigned char c : bytes) s += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
  return s;
}

// The answer to a read by key or read relative request `id`.
int AwaitRecord(RVRemFile* f, int id, int key) {
  RVExt* e = Conn(f);
  for (;;) {
    // A null here means no reply for this id came. NoReply then chooses between not-found and
    // connection error.
    RVMsg* m = getmsgbyid(e, id);
    if (!m) {
      NoReply(f);
      return RVREM_FAILED;
    }
    // The server sends this marker while the record is locked, and the real answer follows under
    // the same id. The marker is only noted and the loop waits again.
    if ((m->type == 0 || m->type == RVMSG_STATUS) && PeekLength(m) == (RVREM_WAIT_LOCK & 0xFFFF)) {
      static const std::vector<unsigned char> kNone;
      // A key number outside keys is reported with an empty record text.
      const std::vector<unsigned char>& k = key >= 0 && static_cast<size_t>(key) < f->keys.size() ? f->keys[key] : kNone;
      RVReportInfo("Waiting to lock record in file %s, rcd = %s", f->name.c_str(), RecordText(k).c_str());
      RVMsgFree(m);
      continue;
    }
    int rc = TakeRecord(f, m);
    RVMsgFree(m);
    return rc;
  }
}

// Sends a request with a key's field values: handle, key number, mode, values.
int SendKeyed(RVRemFile* f, int type, int key, int32_t mode) {
  if (!Begin(f, type)) return -1;
  RVExt* e = Conn(f);
  // Field order on the wire is handle, key number, then mode. The key's values follow only when
  // that key exists and has bytes.
  RVExtPutShort(e, f->handle);
  RVExtPutShort(e, key);
  RVExtPutLong(e, mode);
  if (key >= 0 && static_cast<size_t>(key) < f->keys.size() && !f->keys[key].empty())
    RVExtPutBytes(e, f->keys[key].data(), f->keys[key].size());
  return Finish(f, true);
}

// Takes `f` off its access's chain.
void Unchain(RVRemFile* f) {
  RVRemAccess* a = f->access;
  if (!a) return;
  // The count goes down only when the file is found on the chain, so unchaining a file twice
  // leaves file_count correct.
  for (RVRemFile** p = &a->files; *p; p = &(*p)->next)
    if (*p == f) {
      *p = f->next;
      --a->file_count;
      break;
    }
  f->next = nullptr;
}

}  // namespace

void RVRemSetClockForTest(int64_t (*now_ms)()) { g_clock = now_ms; }

// Names with a drive letter, or starting with '.', '/' or '$', get no search directories. For
// example "C:x" gives 0 and "data" keeps count. A null name keeps count.
int RVRemSearchDirCount(const char* name, int count) {
  if (!name) return count;
  // The check on name[0] stops the read of name[1] when the name is empty.
  bool drive = name[0] && name[1] == ':' &&
               ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (drive || name[0] == '.' || name[0] == '/' || name[0] == '$') return 0;
  return count;
}

int RVRemSendOpen(RVExt* e, int32_t mode, const char* file_class, int32_t file_flags, const char* name,
                  const std::vector<std::string>& dirs) {
  if (RVExtMsgBegin(e, RVREM_MSG_OPEN, 0) != 0) return -1;
  RVExtPutLong(e, mode);
  RVExtPutStr(e, file_class);
  RVExtPutLong(e, file_flags);
  RVExtPutStr(e, name);
  int count = RVRemSearchDirCount(name, static_cast<int>(dirs.size()));
  RVExtPutShort(e, count);
  // Only the first count directories are sent, matching the count just written.
  for (int i = 0; i < count; ++i) RVExtPutStr(e, dirs[static_cast<size_t>(i)].c_str());
  int id = RVExtRestoreContext(e);
  // A flush failure is not returned here. It shows up later as no reply for the id.
  RVExtFlush(e);
  return id;
}

int RVRemSendReadNext(RVExt* e, int handle, int key, int batch, int32_t mode) {
  if (RVExtMsgBegin(e, RVREM_MSG_READ_NEXT, 0) != 0) return -1;
  RVExtPutShort(e, handle);
  RVExtPutShort(e, key);
  RVExtPutShort(e, batch);
  RVExtPutLong(e, mode);
  int id = RVExtRestoreContext(e);
  RVExtFlush(e);
  return id;
}

int RVRemSendClose(RVExt* e, int handle) {
  if (RVExtMsgBegin(e, RVREM_MSG_CLOSE, 0) != 0) return -1;
  RVExtPutShort(e, handle);
  RVExtRestoreContext(e);
  return RVExtFlush(e);
}

// Moves four request bits to the read-relative positions (0x8 to 0x10000, 0x2 to 0x4000, 0x10 to
// 0x20000, 0x4 to 0x8000) and keeps all other bits. For example, 0x9 becomes 0x10001.
int32_t RVRemReadRelMode(int32_t mode) {
  int32_t out = mode & ~(0x8 | 0x2 | 0x10 | 0x4);
  if (mode & 0x8) out |= 0x10000;
  if (mode & 0x2) out |= 0x4000;
  if (mode & 0x10) out |= 0x20000;
  if (mode & 0x4) out |= 0x8000;
  return out;
}

// A type-0 reply carries the handle. An error reply counts only from peers newer than
// RVREM_ERROR_REPLY_VERSION: code 5 gives -5, and a code of 0 or below gives -1.
int RVRemOpenResult(RVMsg* m, int peer_version) {
  if (!m) return -1;
  if (m->type == 0) {
    int handle = RVMsgGetShort(m);
    return handle == RVREM_NONE ? -1 : handle;
  }
  if (m->type == RVREM_REPLY_ERROR && peer_version > RVREM_ERROR_REPLY_VERSION) {
    int code = RVMsgGetShort(m);
    return code > 0 ? -code : -1;
  }
  return -1;
}

int RVRemOpen(RVRemFile* f, RVRemAccess* a, const char* name, const char* file_class, int32_t mode,
              int32_t file_flags, const std::vector<std::string>& dirs) {
  // The fields are set before anything can fail, so a failed open leaves handle -1 and the file
  // off every chain.
  f->access = a;
  f->handle = -1;
  f->name = name ? name : "";
  f->next = nullptr;
  RVExt* e = a ? a->connection : nullptr;
  if (!e) {
    f->status = RVREM_ST_CONN_ERROR;
    return -1;
  }
  int id = RVRemSendOpen(e, mode, file_class, file_flags, name, dirs);
  RVMsg* m = id > 0 ? getmsgbyid(e, id) : nullptr;
  if (!m) {
    NoReply(f);
    return -1;
  }
  int rc = RVRemOpenResult(m, PeerVersion(e));
  RVMsgFree(m);
  // The negative code goes back to the caller, while the status only records not-found.
  if (rc < 0) {
    f->status = RVREM_ST_NOT_FOUND;
    return rc;
  }
  f->handle = rc;
  f->status = RVREM_ST_OK;
  // The file goes on the front of the access's chain. Its count is what RVRemFind compares with
  // file_limit.
  f->next = a->files;
  a->files = f;
  ++a->file_count;
  return rc;
}

void RVRemCloseQuiet(RVRemFile* f) {
  RVExt* e = Conn(f);
  // A close message goes out only on a usable connection; the local state is cleared either way.
  if (e && f->handle >= 0 && Usable(e)) RVRemSendClose(e, f->handle);
  f->handle = -1;
  DropQueue(f);
  Unchain(f);
}

void RVRemClose(RVRemFile* f) {
  RVRemAccess* a = f->access;
  RVRemCloseQuiet(f);
  // An autoclose access is released after its last file closes. f->access is cleared first so the
  // file never points at the freed access.
  if (a && a->file_count == 0 && (a->flags & RVREM_AUTOCLOSE)) {
    f->access = nullptr;
    RVRemRelease(a);
  }
}

int RVRemReadNext(RVRemFile* f, int key, int32_t mode) {
  if (f->queue.empty()) {
    RVExt* e = Conn(f);
    if (!e) {
      f->status = RVREM_ST_CONN_ERROR;
      return RVREM_FAILED;
    }
    RVMutexLock(e->attr_mutex);
    // The batch size is per connection, shared by all its files; 0 means the default.
    int batch = e->read_ahead > 0 ? e->read_ahead : RVREM_READ_AHEAD_DEFAULT;
    RVMutexUnlock(e->attr_mutex);
    int64_t start = NowMs();
    int id = RVRemSendReadNext(e, f->handle, key, batch, mode);
    if (id <= 0) {
      f->status = RVREM_ST_CONN_ERROR;
      return RVREM_FAILED;
    }
    // Collecting ends early at a reply that is not a record, at the end of
    // data and at an empty reply: the server sends nothing more for this
    // request after those.
    for (int got = 0; got < batch; ++got) {
      RVMsg* m = getmsgbyid(e, id);
      if (!m) break;
      f->queue.push_back(m);
      int len = m->type == 0 ? PeekLength(m) : -1;
      if (m->type != 0 || len == RVREM_NONE || len == 0) break;
    }
    int64_t took = NowMs() - start;
    int whole = static_cast<int>(f->queue.size()) == batch;
    int next = batch;
    // Slow batches halve while above RVREM_READ_AHEAD_MIN, and fast full batches double. For
    // example, 40 becomes 20 after a slow batch, or 80 after a fast full one, capped at
    // RVREM_READ_AHEAD_MAX.
    if (took > RVREM_SLOW_BATCH_MS && batch > RVREM_READ_AHEAD_MIN) next = batch / 2;
    else if (whole && took < RVREM_FAST_BATCH_MS && batch < RVREM_READ_AHEAD_MAX) next = batch * 2;
    if (next > RVREM_READ_AHEAD_MAX) next = RVREM_READ_AHEAD_MAX;
    RVMutexLock(e->attr_mutex);
    e->read_ahead = next;
    RVMutexUnlock(e->attr_mutex);
    // Nothing at all was collected for the request.
    if (f->queue.empty()) {
      NoReply(f);
      return RVREM_FAILED;
    }
  }
  RVMsg* m = f->queue.front();
  f->queue.pop_front();
  int rc = TakeRecord(f, m);
  RVMsgFree(m);
  // A locked record from a sequential read is returned as a failure, but the status stays locked.
  return rc == RVREM_LOCKED ? RVREM_FAILED : rc;
}

int RVRemReadKey(RVRemFile* f, int key, int32_t mode) {
  int id = SendKeyed(f, RVREM_MSG_READ_KEY, key, mode);
  if (id <= 0) return RVREM_FAILED;
  return AwaitRecord(f, id, key);
}

int REMReadRel(RVRemFile* f, int key, int32_t mode) {
  // Without a connection the version is taken as 0 and checked against the same minimum.
  if (f->binary) {
    RVReportError("REMReadRel() - Not supported on binary files");
    return RVREM_FAILED;
  }
  RVExt* e = Conn(f);
  int version = e ? PeerVersion(e) : 0;
  if (version <= RVREM_READ_REL_VERSION) {
    RVReportError("REMReadRel() - Not supported for tqfs version: %d", version);
    return RVREM_FAILED;
  }
  int id = SendKeyed(f, RVREM_MSG_READ_REL, key, RVRemReadRelMode(mode));
  if (id <= 0) return RVREM_FAILED;
  return AwaitRecord(f, id, key);
}

int RVRemPosition(RVRemFile* f, int key, const std::vector<unsigned char>& key_bytes) {
  // Batched records belong to the old position and are dropped.
  DropQueue(f);
  if (!Begin(f, RVREM_MSG_POSITION)) return -1;
  RVExt* e = Conn(f);
  RVExtPutShort(e, f->handle);
  RVExtPutShort(e, key);
  RVExtPutShort(e, static_cast<int>(key_bytes.size()));
  if (!key_bytes.empty()) RVExtPutBytes(e, key_bytes.data(), key_bytes.size());
  // Not flushed; the request goes out with the next flushed one. The result is 0 when a request id
  // was given.
  return Finish(f, false) > 0 ? 0 : -1;
}

int RVRemWrite(RVRemFile* f, const unsigned char* data, size_t len) {
  if (!Usable(Conn(f))) {
    f->status = RVREM_ST_CONN_ERROR;
    return -1;
  }
  std::vector<unsigned char> wire;
  // Text files are converted by to_wire when one is set; binary data goes as it is.
  if (!f->binary && f->to_wire) wire = f->to_wire(f, data, len);
  else wire.assign(data, data + len);
  // The length must fit in the 16-bit length field, below 0xFFFF.
  if (wire.size() > 0xFFFE) {
    RVReportError("RVRemWrite() - record of %zu bytes refused", wire.size());
    return -1;
  }
  if (!Begin(f, RVREM_MSG_WRITE)) return -1;
  RVExt* e = Conn(f);
  RVExtPutShort(e, f->handle);
  RVExtPutShort(e, static_cast<int>(wire.size()));
  if (!wire.empty()) RVExtPutBytes(e, wire.data(), wire.size());
  return Finish(f, true) > 0 ? 0 : -1;
}

int RVRemDelete(RVRemFile* f) {
  if (!Usable(Conn(f))) {
    f->status = RVREM_ST_CONN_ERROR;
    return -1;
  }
  if (!Begin(f, RVREM_MSG_DELETE)) return -1;
  RVExtPutShort(Conn(f), f->handle);
  return Finish(f, true) > 0 ? 0 : -1;
}

int RVRemSendKeyImage(RVRemFile* f, int which) {
  // Which is 1 or 2 and selects both key_image[which - 1] and the message type; any other value is
  // refused.
  if (which != 1 && which != 2) return -1;
  const std::vector<unsigned char>& image = f->key_image[which - 1];
  if (image.size() > 0xFFFE) return -1;
  if (!Begin(f, which == 1 ? RVREM_MSG_KEY_IMAGE_1 : RVREM_MSG_KEY_IMAGE_2)) return -1;
  RVExt* e = Conn(f);
  RVExtPutShort(e, f->handle);
  RVExtPutShort(e, static_cast<int>(image.size()));
  if (!image.empty()) RVExtPutBytes(e, image.data(), image.size());
  // Like a position, the key image stays buffered until a later flush.
  return Finish(f, false) > 0 ? 0 : -1;
}
