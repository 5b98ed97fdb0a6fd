// Connection records made from descriptors, their numeric addresses once
// connected, and the hardware address of the adapter that carries them.
#pragma once

struct RVExt;

// A new connection record from descriptor `desc` (null: none), not yet
// connected: "Machine" (this machine's host name when absent), "Type"
// ("NamedPipe" in any case: kind 2, else kind 1), "Port" (a number or a TCP
// service name; the default port when absent or unknown), "Path" (attribute
// 408) and "App" (attribute 504); linked into the runtime's list. Null when
// RVExtInit fails, a mutex cannot be made, or the descriptor or its
// "Machine" (127) or "App" (31) value is too long: each reported.
RVExt* RVExtOpen(const char* desc);

// Fills the local and peer numeric addresses (attributes 501 and 502) of a
// connected record once (flag 0x2000000), under its attribute mutex; sets
// flag 0x10 when both are known and equal. A failure reports
// "getnameinfo() error: %s in RVExtSetDotAddr()" and leaves that address empty.
void RVExtSetDotAddr(RVExt* ext);

// Writes the MAC address of the adapter that carries the connection's local
// address (attribute 501, filled by RVExtSetDotAddr when still empty) into
// `out` (at least 24 bytes). 0, or -1 (no local address, no such adapter,
// listing failed).
int RVAdapterMacForLocal(RVExt* ext, char* out);
