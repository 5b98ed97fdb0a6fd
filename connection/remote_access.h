// Remote accesses: logged-in connections to a server through which remote
// files are opened (remote_file.h). Every access made is kept in the
// process-wide list of remote accesses, newest first, until it is released;
// the list is used from one thread.
#pragma once

#include <cstdint>
#include <string>

struct RVExt;
struct RVRemFile;

// Flag bits of RVRemAccess::flags.
enum : uint32_t {
  RVREM_OPEN = 0x1,        // logged in and usable
  RVREM_NO_SHARE = 0x10,   // never handed to another caller by RVRemFind
  RVREM_AUTOCLOSE = 0x20,  // released when its last file closes
};

// The only kind of access REMAccess makes: through a server connection.
constexpr int RVREM_KIND_SERVER = 3;

// One remote access.
struct RVRemAccess {
  uint32_t flags;          // RVREM_* bits
  int kind;                // RVREM_KIND_SERVER
  RVExt* connection;       // the logged-in connection
  std::string descriptor;  // the text given to REMAccess
  RVRemFile* files;        // chain of files open through it (RVRemFile::next)
  int file_count;          // files on the chain
  int file_limit;          // most files sharing it; 0 = no limit
  void* owner;             // the data-file context sharing it, or null
  RVRemAccess* next;       // the list of remote accesses
};

// Opens a remote access to `desc`, a connection descriptor or a bare
// machine name: "Machine=" is put in front of a text whose first item is a
// bare name ("host", "host,Port=N"), one trailing "\" is dropped; the login is the
// opening request 1000 with the descriptor's "Usr" and "Pwd" (plain text,
// ${...} expanded) handed down as RV_CLUSRNAME and RV_CLPASSWD, which are
// empty again afterwards whatever the outcome. The new access is linked at
// the front of the list. Null when the login failed.
RVRemAccess* REMAccess(const char* desc);

// Closes every file open through `access`, frees its connection (the close
// message 9999 goes out), unlinks it from the list and frees it. Null is
// allowed.
void RVRemRelease(RVRemAccess* access);

// An open access that can be shared for `desc` (same machine, transport
// kind and port; not marked RVREM_NO_SHARE, below its file limit, its
// connection not broken), the accesses of `owner` looked at before unowned
// ones; else a new one from REMAccess (null when that fails).
RVRemAccess* RVRemFind(const char* desc, void* owner);

// Releases every access of the list (the program's end).
void RVRemReleaseAll();

// The newest access of the list, or null (RVRemAccess::next walks it).
RVRemAccess* RVRemFirst();

// The number of accesses in the list.
int RVRemCount();

// Where the debug traces of remote access go ("REMAccess - ..."); null
// discards them.
void RVRemSetTrace(void (*trace)(const char* text));

// Sends a debug trace through the hook set with RVRemSetTrace.
void RVRemTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
