// Shared by the wire tests: captured reports, and a client and a server end
// joined in memory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connection/ext.h"

using Bytes = std::vector<unsigned char>;

// The texts reported since the last WireCaptureReports, by kind.
struct WireReports {
  std::vector<std::string> infos;
  std::vector<std::string> warnings;
  std::vector<std::string> errors;
};

// Clears the captured texts and routes every report kind to them.
WireReports& WireCaptureReports();

// The captured texts.
WireReports& WireReported();

// True when one text of `texts` contains `part`.
bool WireAnyContains(const std::vector<std::string>& texts, const std::string& part);

// A client and a server end joined in memory; reports captured.
class WirePair : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Bytes the client has queued towards the server.
  Bytes Sent();
  // The next message on `e` that is not internal; null when none.
  static RVMsg* Next(RVExt* e);
  // Sends one message of `type` carrying `body` from `from`, flushed.
  static int Send(RVExt* from, int type, const Bytes& body, int id = 0);
  RVExt* client = nullptr;
  RVExt* server = nullptr;
};
