// Shared by the wire tests: captured reports and the in-memory pair.
#include "tests/connection/wire_pair.h"

#include <cstdlib>

#include "runtime/report.h"

namespace {

// One capture shared by every WirePair test. WireCaptureReports empties it and the three hook
// functions append to it, so texts from an earlier test never carry over.
WireReports g_reports;

void Info(const char* text) { g_reports.infos.push_back(text); }
void Warning(const char* text) { g_reports.warnings.push_back(text); }
void Error(const char* text) { g_reports.errors.push_back(text); }

}  // namespace

WireReports& WireCaptureReports() {
  // Static so the hook table outlives this call, because RVSetReportHooks is given only its
  // address.
  static const RVReportHooks hooks = {Info, Warning, Error};
  g_reports = WireReports{};
  RVSetReportHooks(&hooks);
  return g_reports;
}

WireReports& WireReported() { return g_reports; }

bool WireAnyContains(const std::vector<std::string>& texts, const std::string& part) {
  for (const std::string& t : texts)
    if (t.find(part) != std::string::npos) return true;
  return false;
}

void WirePair::SetUp() {
  setenv("TQ_TEST_SECOND_MS", "1", 1);  // a read of an empty queue waits 30 ms
  WireCaptureReports();
  RVTransportEnd a, b;
  // Joins the two ends in memory: end a becomes the client, end b the server.
  RVTransportMemoryPair(0, &a, &b);
  client = RVExtFromTransport(a, 0);
  server = RVExtFromTransport(b, 1);
}

void WirePair::TearDown() {
  RVExtFree(client);
  RVExtFree(server);
  // Routes reports away from g_reports again once both ends are freed.
  RVSetReportHooks(nullptr);
  unsetenv("TQ_TEST_SECOND_MS");
}

Bytes WirePair::Sent() {
  // Reads at most 1 << 20 (1 MiB) queued bytes, then shrinks the vector to the count actually
  // returned.
  Bytes out(1 << 20);
  size_t n = RVTransportMemorySent(client->io.ctx, out.data(), out.size());
  out.resize(n);
  return out;
}

RVMsg* WirePair::Next(RVExt* e) {
  for (;;) {
    RVMsg* m = RVExtGetMsg(e);
    // Frees and skips RVMSG_NOOP messages, returning the first other message, or null.
    if (!m || m->type != RVMSG_NOOP) return m;
    RVMsgFree(m);
  }
}

int WirePair::Send(RVExt* from, int type, const Bytes& body, int id) {
  EXPECT_EQ(RVExtMsgBegin(from, type, id), 0);
  RVExtPutBytes(from, body.data(), body.size());
  // Send returns this result; WireConnect uses the same call's result as the message id for
  // RVExtGetMsgById.
  int sent = RVExtRestoreContext(from);
  RVExtFlush(from);
  return sent;
}
