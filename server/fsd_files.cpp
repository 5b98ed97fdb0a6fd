// The file service of a logged-in connection; see fsd_files.h.
#include "server/fsd_files.h"

#include <string>
#include <utility>
#include <vector>

#include "connection/ext.h"
#include "platform/open_beneath.h"
#include "platform/stop_signal.h"
#include "platform/system.h"
#include "server/fsd_names.h"
#include "server/fsd_requests.h"
#include "server/fsd_server.h"
#include "server/fsd_wire_faults.h"

namespace {

// The error code for a result of the platform's open beneath the root.
int CodeOf(int result) {
  switch (result) {
    case PLAT_BENEATH_NOT_FOUND: return FSD_ERR_FILE_NOT_FOUND;
    case PLAT_BENEATH_NO_PATH: return FSD_ERR_PATH_NOT_FOUND;
    case PLAT_BENEATH_TOO_MANY: return FSD_ERR_TOO_MANY_OPEN;
    case PLAT_BENEATH_BAD_NAME: return FSD_ERR_INVALID_NAME;
    default: return FSD_ERR_ACCESS_DENIED;
  }
}

}  // namespace

std::string FsdPrintable(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size() && i < 200; ++i) {
    unsigned char ch = static_cast<unsigned char>(name[i]);
    if (ch < 0x20 || ch > 0x7E || ch == '\\') {
      char t[8];
      std::snprintf(t, sizeof t, "\\x%02X", ch);
      out += t;
    } else {
      out += static_cast<char>(ch);
    }
  }
  if (name.size() > 200) out += "...";
  return out;
}

namespace {

// A name fit for a log line.
std::string Printable(const std::string& name) { return FsdPrintable(name); }

// Sends a reply with id -|id|: type and a body of one short. 0 or -1.
int ReplyShort(FsdConn* c, int type, int32_t id, int value) {
  FsdBytes b;
  FsdPutShort(&b, value);
  // The id returned is the reply's own (negative): only a broken connection fails.
  RVExtSendSimple(c->ext, type, id, b.data(), b.size());
  return RVExtFlush(c->ext);
}

// Answers a failed request by the server's version: type 32,767 with `code`,
// or type 0 with the value 0xFFFF. 0 or -1.
int ReplyFailure(FsdConn* c, int32_t id, int code) {
  if (FsdReportsErrors(c)) return ReplyShort(c, FSD_REPLY_FAILURE, id, code);
  return ReplyShort(c, 0, id, kFsdNoValue);
}

// The open file of `handle`, or null.
FsdOpenFile* Find(FsdConn* c, int handle) {
  for (FsdOpenFile& f : c->files)
    if (f.handle == handle) return &f;
  return nullptr;
}

// The lowest handle not in use (1 ... 0xFFFE), or -1.
int FreeHandle(FsdConn* c) {
  std::vector<bool> used(kFsdNoValue, false);
  for (const FsdOpenFile& f : c->files) used[static_cast<size_t>(f.handle)] = true;
  for (int h = 1; h < kFsdNoValue; ++h)
    if (!used[static_cast<size_t>(h)]) return h;
  return -1;
}

// Logs and records a file event.
void FileEvent(FsdConn* c, const std::string& what, const std::string& name, const std::string& result,
               int64_t bytes) {
  FsdLog(c->number, "file %s: %s %s (%lld bytes)", Printable(name).c_str(), what.c_str(), result.c_str(),
         static_cast<long long>(bytes));
  FsdRecord(c->server, {"file", what, name, result, std::to_string(bytes)});
}

// Open (1). 0, or -1 when the connection broke.
int Open(FsdConn* c, RVMsg* m) {
  const FsdConfig& cfg = c->server->config;
  FsdOpenRequest q;
  if (FsdReadOpenRequest(m->body, &q) != 0) {
    FileEvent(c, "open", "", "malformed request", 0);
    return ReplyFailure(c, m->id, FSD_ERR_INVALID_PARAMETER);
  }
  if (FsdMisbehaving(cfg, FSD_MB_OPEN_SILENT)) {
    FileEvent(c, "open", q.name, "left unanswered (test switch)", 0);
    return 0;
  }
  if (q.mode != kFsdOpenMode || q.file_class != kFsdBinaryClass) {
    FileEvent(c, "open", q.name, "refused: mode " + std::to_string(q.mode) + " class " + Printable(q.file_class), 0);
    return ReplyFailure(c, m->id, FSD_ERR_INVALID_PARAMETER);
  }
  std::string rel;
  if (FsdResolveName(q.name, &rel) != 0) {
    FileEvent(c, "open", q.name, "refused: invalid name", 0);
    return ReplyFailure(c, m->id, FSD_ERR_INVALID_NAME);
  }
  if (c->server->root_fd < 0) {
    FileEvent(c, "open", rel, "refused: no root is served", 0);
    return ReplyFailure(c, m->id, FSD_ERR_ACCESS_DENIED);
  }
  if (static_cast<int>(c->files.size()) >= cfg.open_files) {
    FileEvent(c, "open", rel, "refused: too many open files", 0);
    return ReplyFailure(c, m->id, FSD_ERR_TOO_MANY_OPEN);
  }
  int fd = -1;
  int r = PlatOpenBeneath(c->server->root_fd, rel.c_str(), &fd);
  if (r != PLAT_BENEATH_OK) {
    FileEvent(c, "open", rel, std::string("refused: ") + PlatBeneathText(r), 0);
    return ReplyFailure(c, m->id, CodeOf(r));
  }
  int handle = FreeHandle(c);
  if (handle < 0) {
    PlatFdClose(fd);
    FileEvent(c, "open", rel, "refused: too many open files", 0);
    return ReplyFailure(c, m->id, FSD_ERR_TOO_MANY_OPEN);
  }
  FsdOpenFile opened;
  opened.handle = handle;
  opened.fd = fd;
  opened.name = rel;
  c->files.push_back(std::move(opened));
  c->files_opened++;
  FileEvent(c, "open", rel, "handle " + std::to_string(handle) + " size " + std::to_string(PlatFdSize(fd)), 0);
  return ReplyShort(c, 0, m->id, handle);
}

// Sends one block reply: type 0, the length `says` and `len` bytes. 0 or -1.
int SendBlock(FsdConn* c, int32_t id, int says, const unsigned char* data, size_t len) {
  if (RVExtMsgBegin(c->ext, 0, id) != 0) return -1;
  RVExtPutShort(c->ext, says);
  if (len) RVExtPutBytes(c->ext, data, len);
  RVExtRestoreContext(c->ext);
  return RVExtFlush(c->ext);
}

// Reads up to `len` bytes, as many as the file has: the count, or -1.
int64_t ReadFull(int fd, unsigned char* buf, size_t len) {
  size_t got = 0;
  while (got < len) {
    int64_t n = PlatFdRead(fd, buf + got, len - got);
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(got);
}

// The next block of `f` in f->block: the one read ahead when there is one,
// else read now. The count, 0 at the end, or -1 when the file cannot be read.
int64_t NextBlock(FsdOpenFile* f, size_t block_size) {
  if (f->block.size() != block_size) f->block.resize(block_size);
  if (f->ahead) {
    f->ahead = 0;
    return f->ahead_len;
  }
  return ReadFull(f->fd, f->block.data(), block_size);
}

// Reads the block after the one just sent, so that the next read next finds
// it ready (the client sends its request as soon as it has taken this one in).
void ReadAhead(FsdOpenFile* f, size_t block_size) {
  if (f->ended || f->ahead) return;
  f->ahead_len = NextBlock(f, block_size);
  f->ahead = 1;
}

// The ping-stall switch: keeps the connection busy with a ping every second
// and answers nothing else, until the client goes or a stop comes.
void Stall(FsdConn* c) {
  c->stalled = 1;
  FsdLog(c->number, "read next left unanswered, pings only (test switch)");
  int64_t second = RVExtSecondMs();
  int64_t next = PlatMonotonicMs();
  RVExt* e = c->ext;
  for (;;) {
    if (e->flags & (RVEXT_BROKEN | RVEXT_PEER_CLOSED)) return;
    int64_t now = PlatMonotonicMs();
    if (now >= next) {
      FsdBytes b;
      FsdPutShort(&b, 0);
      if (RVExtSendSimple(e, RVMSG_PING, 0, b.data(), b.size()) < 0 || RVExtFlush(e) != 0) return;
      next = now + second;
    }
    int64_t wait = next - now;
    if (wait > 200) wait = 200;
    if (wait < 1) wait = 1;
    if (!e->received.empty() || e->in_pos < e->in_end || RVExtSelect(&e, 1, 0, static_cast<int>(wait) * 1000) > 0) {
      RVMsg* m = RVExtGetMsg(e);
      if (!m) return;
      RVMsgFree(m);
    }
    if (PlatStopRequested()) return;
  }
}

// Read next (8). 0, or -1 when the connection broke or must end.
int ReadNext(FsdConn* c, RVMsg* m) {
  const FsdConfig& cfg = c->server->config;
  FsdReadNextRequest q;
  c->read_nexts++;
  if (FsdReadReadNextRequest(m->body, &q) != 0) {
    FileEvent(c, "read", "", "malformed request", 0);
    return ReplyFailure(c, m->id, FSD_ERR_INVALID_PARAMETER);
  }
  FsdOpenFile* f = Find(c, q.handle);
  if (!f) {
    FileEvent(c, "read", "", "refused: unknown handle " + std::to_string(q.handle), 0);
    return ReplyFailure(c, m->id, FSD_ERR_INVALID_HANDLE);
  }
  if (q.batch < 1) {
    FileEvent(c, "read", f->name, "refused: batch " + std::to_string(q.batch), f->bytes);
    return ReplyFailure(c, m->id, FSD_ERR_INVALID_PARAMETER);
  }
  if (FsdMisbehaving(cfg, FSD_MB_EMPTY_BLOCKS)) {
    for (int i = 0; i < q.batch; ++i)
      if (SendBlock(c, m->id, 0, nullptr, 0) != 0) return -1;
    return 0;
  }
  if (FsdMisbehaving(cfg, FSD_MB_ERROR_MIDFILE) && c->read_nexts == 2) {
    FileEvent(c, "read", f->name, "answered with a failure (test switch)", f->bytes);
    return ReplyShort(c, FSD_REPLY_FAILURE, m->id, FSD_ERR_ACCESS_DENIED);
  }
  if (FsdMisbehaving(cfg, FSD_MB_PING_STALL) && c->blocks_sent >= 1) {
    Stall(c);
    return -1;
  }
  size_t block_size = static_cast<size_t>(cfg.block_size);
  for (int i = 0; i < q.batch; ++i) {
    if (f->ended) return SendBlock(c, m->id, kFsdNoValue, nullptr, 0);
    int64_t n = NextBlock(f, block_size);
    if (n < 0) {
      FileEvent(c, "read", f->name, "failed: the file cannot be read", f->bytes);
      if (FsdReportsErrors(c)) return ReplyShort(c, FSD_REPLY_FAILURE, m->id, FSD_ERR_READ_FAULT);
      // An old client takes any other answer for data or the end: it gets none.
      RVExtBreak(c->ext, 0);
      return -1;
    }
    if (n == 0) {
      f->ended = 1;
      FileEvent(c, "read", f->name, "complete", f->bytes);
      return SendBlock(c, m->id, kFsdNoValue, nullptr, 0);
    }
    int says = static_cast<int>(n);
    if (FsdMisbehaving(cfg, FSD_MB_BLOCK_OVERRUN) && c->blocks_sent == 0) says += 100;
    if (FsdMisbehaving(cfg, FSD_MB_CORRUPT_FRAME) && c->blocks_sent == 1) FsdWireFaultArm(c->ext);
    if (SendBlock(c, m->id, says, f->block.data(), static_cast<size_t>(n)) != 0) {
      FileEvent(c, "read", f->name, "failed: the client is gone or stopped reading", f->bytes);
      return -1;
    }
    f->bytes += n;
    c->bytes_sent += n;
    c->blocks_sent++;
    if (FsdMisbehaving(cfg, FSD_MB_DROP_MIDFILE) && c->blocks_sent == 1) {
      FsdLog(c->number, "dropping the connection after the first block (test switch)");
      RVExtBreak(c->ext, 0);
      return -1;
    }
  }
  ReadAhead(f, block_size);
  return 0;
}

// Close (2): no reply.
void Close(FsdConn* c, RVMsg* m) {
  int handle = 0;
  if (FsdReadHandle(m->body, 1, &handle) != 0) {
    FileEvent(c, "close", "", "malformed request", 0);
    return;
  }
  for (size_t i = 0; i < c->files.size(); ++i) {
    if (c->files[i].handle == handle) {
      FsdOpenFile f = c->files[i];
      c->files.erase(c->files.begin() + static_cast<long>(i));
      PlatFdClose(f.fd);
      FileEvent(c, "close", f.name, f.ended ? "after the end" : "before the end", f.bytes);
      return;
    }
  }
  FileEvent(c, "close", "", "unknown handle " + std::to_string(handle), 0);
}

}  // namespace

int FsdReportsErrors(const FsdConn* c) {
  const int* v = c->server->config.version;
  return v[0] * 100 + v[1] * 10 + v[2] > 443;
}

int FsdFileMessage(FsdConn* c, RVMsg* m) {
  switch (m->type) {
    case FSD_REQ_OPEN:
      if (Open(c, m) != 0) RVExtBreak(c->ext, 0);
      return 1;
    case FSD_REQ_READ_NEXT:
      if (ReadNext(c, m) != 0) RVExtBreak(c->ext, 0);
      return 1;
    case FSD_REQ_CLOSE:
      Close(c, m);
      return 1;
    case FSD_REQ_READ_KEY:
    case FSD_REQ_READ_RELATIVE:
      FileEvent(c, "request " + std::to_string(m->type), "", "refused: records are not served", 0);
      if (FsdReportsErrors(c)) {
        if (ReplyShort(c, FSD_REPLY_FAILURE, m->id, FSD_ERR_NOT_SUPPORTED) != 0) RVExtBreak(c->ext, 0);
      } else if (ReplyShort(c, 0, m->id, kFsdNoValue) != 0) {
        RVExtBreak(c->ext, 0);
      }
      return 1;
    case FSD_REQ_DELETE:
    case FSD_REQ_WRITE:
    case FSD_REQ_POSITION:
    case FSD_REQ_KEY_IMAGE_1:
    case FSD_REQ_KEY_IMAGE_2:
      FileEvent(c, "request " + std::to_string(m->type), "", "refused: records are not served", 0);
      return 1;
    case FSD_MSG_NO_MAIN_SERVER:
      return 1;
    case FSD_MSG_APPLICATION: {
      FsdReader r = FsdReaderOf(m->body);
      std::string name;
      if (FsdGetStr(&r, &name, 255) == 0) FsdLog(c->number, "application %s", Printable(name).c_str());
      return 1;
    }
    default:
      return 0;
  }
}

void FsdFilesCloseAll(FsdConn* c) {
  for (FsdOpenFile& f : c->files) {
    PlatFdClose(f.fd);
    FileEvent(c, "close", f.name, f.ended ? "at the connection's end, after the end" : "at the connection's end",
              f.bytes);
  }
  c->files.clear();
}
