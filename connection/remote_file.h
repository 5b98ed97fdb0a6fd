// Remote files: the requests a client sends about a file open on the server
// through a remote access (remote_access.h), and the small per-file record
// the caller keeps (handle, record buffer, binary flag, keys, the queue of
// read-ahead replies, the last outcome).
//
// Every request is one message with an automatic id; a reply carries the
// negated id. Reply type 0 is success with a short first (the handle, or a
// record length and that many bytes); type 32,767 is a failure with a short
// error code, sent only by servers above version 443; a short of 0xFFFF is
// "no value" (no handle, end of data).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct RVExt;
struct RVMsg;
struct RVRemAccess;

// Request types.
enum : int {
  RVREM_MSG_OPEN = 1,
  RVREM_MSG_CLOSE = 2,
  RVREM_MSG_READ_KEY = 3,
  RVREM_MSG_DELETE = 5,
  RVREM_MSG_WRITE = 6,
  RVREM_MSG_POSITION = 7,
  RVREM_MSG_READ_NEXT = 8,
  RVREM_MSG_KEY_IMAGE_1 = 12,
  RVREM_MSG_KEY_IMAGE_2 = 13,
  RVREM_MSG_READ_REL = 15,
  RVREM_REPLY_ERROR = 32767,  // a failure reply: short error code
};

// A short of this value means no value: no handle, end of data.
constexpr int RVREM_NONE = 0xFFFF;

// Results of reads besides a record length (> 0) and 0 (nothing yet).
enum : int {
  RVREM_FAILED = -1,    // failure, no reply, end of data
  RVREM_LOCKED = -2,    // the record is locked
  RVREM_WAIT_LOCK = -3, // the server waits for a lock; another reply follows
};

// Outcomes a file's status sink receives.
enum RVRemStatus : int {
  RVREM_ST_OK = 0,
  RVREM_ST_LOCKED = 1,      // record locked
  RVREM_ST_NOT_FOUND = 2,   // no such record, end of data
  RVREM_ST_CONN_ERROR = 3,  // the connection is broken or gave no reply
};

// Read-ahead: the batch size of read next is the connection's attribute
// 212 (8 when unset), halved after a batch slower than 3 seconds, doubled
// after a whole batch within 2 seconds, kept within 1 and 512.
enum : int {
  RVREM_READ_AHEAD_DEFAULT = 8,
  RVREM_READ_AHEAD_MIN = 1,
  RVREM_READ_AHEAD_MAX = 512,
  RVREM_SLOW_BATCH_MS = 3000,
  RVREM_FAST_BATCH_MS = 2000,
};

// The peer versions that gate replies and requests.
enum : int {
  RVREM_ERROR_REPLY_VERSION = 443, // above: failures come as type 32,767
  RVREM_READ_REL_VERSION = 481,    // above: read relative is served
};

// One open remote file, owned by the caller.
struct RVRemFile {
  RVRemAccess* access;       // the access it is open through
  int handle;                // the server's handle, -1 when not open
  std::string name;          // the name it was opened with
  int binary;                // 1: a binary file (no read relative, no record conversion)
  std::vector<unsigned char> record;  // the record buffer, of the file's record size
  std::vector<std::vector<unsigned char>> keys;  // per key number: the key's field values as sent
  std::vector<unsigned char> key_image[2];       // the first and second key images
  std::deque<RVMsg*> queue;  // read-ahead replies in arrival order
  int status;                // RVRemStatus of the last outcome
  // Converts a record of a file that is not binary to its transmitted
  // form; null sends it as it is.
  std::vector<unsigned char> (*to_wire)(const RVRemFile* file, const unsigned char* data, size_t len);
  RVRemFile* next;           // the access's chain of files
};

// --- message bodies (both the file operations and the fetch build them) ---

// The number of search directories an open sends for `name`: 0 when it
// starts with a drive ("X:"), ".", "/" or "$", else `count`.
int RVRemSearchDirCount(const char* name, int count);

// Sends an open request: long mode, string class, long flags, string name,
// short count of search directories and those strings; flushed. The id,
// or -1 on a broken connection.
int RVRemSendOpen(RVExt* ext, int32_t mode, const char* file_class, int32_t file_flags, const char* name,
                  const std::vector<std::string>& dirs);

// Sends a read next: short handle, short key number (-1: physical order),
// short batch size, long mode; flushed. The id, or -1.
int RVRemSendReadNext(RVExt* ext, int handle, int key, int batch, int32_t mode);

// Sends a close: short handle; flushed. 0, or -1.
int RVRemSendClose(RVExt* ext, int handle);

// The read relative mode as sent: 0x8 → 0x10000, 0x2 → 0x4000,
// 0x10 → 0x20000, 0x4 → 0x8000, those four bits themselves dropped.
int32_t RVRemReadRelMode(int32_t mode);

// The handle or failure of an open reply on a connection of `peer_version`:
// the handle (0 ... 0xFFFE); -c for a type 32,767 with code c from a server
// above version 443; -1 for anything else, 0xFFFF included, and for no reply.
int RVRemOpenResult(RVMsg* reply, int peer_version);

// --- file operations ---

// Opens `name` through `access` into `file` (its other fields kept):
// the handle (>= 0), or a negative error as RVRemOpenResult gives it. On
// success the file is chained on the access.
int RVRemOpen(RVRemFile* file, RVRemAccess* access, const char* name, const char* file_class, int32_t mode,
              int32_t file_flags, const std::vector<std::string>& dirs);

// Closes `file`: the close request (no reply awaited), the queue emptied,
// the file taken off its access; an access marked RVREM_AUTOCLOSE with no
// file left is released.
void RVRemClose(RVRemFile* file);

// As RVRemClose without releasing the access (its release closes files).
void RVRemCloseQuiet(RVRemFile* file);

// Reads the next record of `file` in the order of key `key` (-1: physical)
// into the record buffer: from the read-ahead queue, else by a batch of
// replies. The record length (> 0, the bytes copied up to the buffer's
// size), 0 for an empty reply, RVREM_FAILED at the end of data, on a
// failure reply or with no reply.
int RVRemReadNext(RVRemFile* file, int key, int32_t mode);

// Reads the record of key `key` (its field values from file->keys) into the
// record buffer. A reply of -3 reports "Waiting to lock record in file %s,
// rcd = %s" and waits for the next one; -2 gives RVREM_LOCKED; otherwise
// the length (bytes copied when positive), RVREM_FAILED without a reply.
int RVRemReadKey(RVRemFile* file, int key, int32_t mode);

// Reads relative to the current record by key `key`: only on a file that is
// not binary and a server above version 481 (else "REMReadRel() - Not
// supported on binary files" or "REMReadRel() - Not supported for tqfs
// version: %d" and RVREM_FAILED). The length, as RVRemReadKey.
int REMReadRel(RVRemFile* file, int key, int32_t mode);

// Positions `file` at key `key` with `key_bytes`; empties the read-ahead
// queue. Not flushed (it goes with the next request). 0, or -1.
int RVRemPosition(RVRemFile* file, int key, const std::vector<unsigned char>& key_bytes);

// Writes a record (converted with to_wire for a file that is not binary);
// flushed. 0, or -1 with the connection-error status when the connection
// is not open or broken.
int RVRemWrite(RVRemFile* file, const unsigned char* data, size_t len);

// Deletes the current record; flushed. 0, or -1 as RVRemWrite.
int RVRemDelete(RVRemFile* file);

// Sends key image `which` (1 or 2) from file->key_image. 0, or -1.
int RVRemSendKeyImage(RVRemFile* file, int which);

// The clock of read-ahead timing, in milliseconds; tests set their own
// (null: the monotonic clock).
void RVRemSetClockForTest(int64_t (*now_ms)());
