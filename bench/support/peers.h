// What the fetch benchmarks share: a relocated system of their own, the
// served file, free loopback ports, and peer servers started in a folder of
// their own and ended when the benchmark is done.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Makes a temporary directory named from `prefix` with system/, home/,
// common/, www/ and out/ below it, and points TQ_SYSTEM_ROOT, HOME_TQ and
// TQ_FOLDER_COMMON_APPDATA there. The directory, or "" on failure.
std::string BenchMakeSystem(const char* prefix);

// Writes `size` bytes of a fixed pseudo-random pattern to `path`.
void BenchWritePattern(const std::string& path, size_t size);

// A loopback port nothing listens on at the moment, or 0.
int BenchFreePort();

// Starts `argv` in `dir` (its output discarded) and waits up to 20 s for
// it to listen on loopback `port`. true when it does.
bool BenchStartPeer(const std::vector<std::string>& argv, const std::string& dir, int port);

// Ends every peer started so far and waits for each.
void BenchStopPeers();
