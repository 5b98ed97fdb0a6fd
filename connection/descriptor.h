// Connection descriptors: texts such as "Machine=host,Type=TCP,Port=1412"
// that describe a connection. Reading values, the default port, ports given
// as numbers or service names, masking secrets for messages, and the
// descriptor of the compile-server connection.
#pragma once

#include <cstddef>

// Limits of a descriptor.
enum : int {
  RV_DESC_MAX = 1023,      // characters of a descriptor
  RV_DESC_MAX_ITEMS = 20,  // items of a descriptor
  RV_DESC_MACHINE = 127,   // characters of the "Machine" value
  RV_DESC_APP = 31,        // characters of the "App" value
  RV_DEFAULT_PORT = 1412,  // port when neither descriptor nor setting names one
};

// Checks the shape of a descriptor: at most 1,023 characters and at most 20
// non-empty items. 0, or -1 after reporting ("Connection descriptor longer
// than 1023 characters", "Connection descriptor with more than 20 items").
int RVDescCheck(const char* desc);

// Copies the value of `key` (case-insensitive) in `desc` into `out` (size
// bytes) and returns `out`; null when the key is absent or empty. Items are split at
// "," (empty items are skipped) and at their first "="; a bare key yields an
// empty value; the first item with the key wins; one pair of enclosing double
// quotes is removed. A descriptor that fails RVDescCheck gives null, and so
// does a value longer than size - 1 characters, after reporting "Connection
// descriptor value of %s longer than %d characters": a value is never cut.
char* RVDescGetValue(const char* desc, const char* key, char* out, size_t size);

// The port a descriptor's "Port" value or the setting RVPort names: all
// digits and 1-65535 is that number; anything else is a TCP service name
// looked up in the system's services database. -1 when that fails (not
// reported; the last socket error tells why).
int RVDescPortFromText(const char* text);

// The default port: the setting RVPort read by RVDescPortFromText, or 1412
// when the setting is absent or empty. -1 after reporting "Cannot Get Portnum
// for Service: %s, Errno: %d" when it names no service.
int RVDefaultPort();

// Copies `desc` into `out` (size bytes) with every "Pwd" value replaced by
// "****", for messages that show a descriptor. Returns `out`. A descriptor
// that does not fit is cut at an item boundary, never inside a value.
char* RVDescMaskSecrets(const char* desc, char* out, size_t size);

// What the compile-server descriptor is made from.
struct RVCompileServerInput {
  const char* tqconnect;   // the setting _TQCONNECT, or null
  int has_current;         // 1 when there is a current connection
  const char* local_addr;  // the current connection's local address
  const char* path;        // the current connection's path, or null/empty
  int port;                // the current connection's port
  const char* domain_path; // the setting RVDomainPath, or null
  int default_port;        // the default port (RVDefaultPort)
};

// Writes the compile-server descriptor into `out` (size bytes): the setting
// _TQCONNECT when set; else "Machine=%s,Type=TCP,Path=%s" with the current
// connection's local address and path, or "Machine=%s,Type=TCP,Port=%d" with
// its local address and port when it has no path; without a current
// connection "localhost" with RVDomainPath as the path, or with the default
// port when that setting is absent. 0, or -1 after reporting "Connection
// descriptor longer than 1023 characters" (nothing is cut).
int RVCompileServerDesc(const RVCompileServerInput* in, char* out, size_t size);
