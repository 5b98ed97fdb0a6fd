// A named baseline for the tqfs fetch: the leanest copy of a file over
// loopback TCP that its data path allows, written directly on sockets and
// OpenSSL, without the wire layer.
#pragma once

#include <string>

// Copies `source` to `dest` (created anew, synced at the end) from a forked
// server process: one request per block of `block` bytes (at most 65,534),
// each reply a short length and the bytes in frames of at most 998 bytes,
// every frame AES-256-CBC encrypted from a fresh vector behind a 10-byte
// header and sent in parts of 16 KiB; both ends spin before they sleep and
// the client asks for the next block before it writes the last one. The
// seconds the copy took, or a negative number when it failed.
double BenchLeanCopy(const std::string& source, const std::string& dest, int block);
