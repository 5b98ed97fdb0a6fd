// Peer servers of the fetch benchmarks: free loopback ports, programs
// started in a folder of their own and ended when the benchmark is done.
#pragma once

#include <string>
#include <vector>

// A loopback port nothing listens on at the moment, or 0.
int BenchFreePort();

// Starts `argv` in `dir` (its output discarded) and waits up to 20 s for
// it to listen on loopback `port`. true when it does.
bool BenchStartPeer(const std::vector<std::string>& argv, const std::string& dir, int port);

// Ends every peer started so far and waits for each.
void BenchStopPeers();
