// The tqfs transport: a file read remotely from the maker's server.
#pragma once

#include <cstdint>

// Copies the remote file `remote_name` from the configured Server into
// `local_path`. 0 when the whole file was copied; -1 otherwise, logged, with
// no local file left behind.
int UpdTqfsFetch(const char* remote_name, const char* local_path);

// UpdTqfsFetch within a cap on the file's bytes (0: none): a file that
// brings more fails with "tqfs Error - Size Cap Reached: more than %lld
// Bytes File: %s".
int UpdTqfsFetchCapped(const char* remote_name, const char* local_path, int64_t max_bytes);

struct RVRemAccess;
struct UpdLocalFile;

// The fetch after its login: over `access` (an open remote access, released
// before returning, with its connection), opens `remote_name`, copies its
// blocks into `file` (created, open) and closes both. 0 when the whole file
// was copied; -1 otherwise, logged, with the local file deleted. `max_bytes`
// caps the file's bytes (0: none).
int UpdTqfsCopyOver(RVRemAccess* access, const char* remote_name, UpdLocalFile* file, int64_t max_bytes);
