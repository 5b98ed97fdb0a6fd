// Stop requests through SIGTERM and SIGINT; see stop_signal.h.
#include "platform/stop_signal.h"

#include <csignal>

namespace {

// Set only by the handler and PlatStopRequest and never reset, so a stop once requested stays
// requested; volatile sig_atomic_t lets the polling loops see the handler's write.
volatile std::sig_atomic_t g_stop = 0;
int g_installed = 0;

extern "C" void OnStopSignal(int) { g_stop = 1; }

}  // namespace

int PlatStopSignalsInstall() {
  // A second call returns 0 without touching the handlers.
  if (g_installed) return 0;
  struct sigaction sa = {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  if (::sigaction(SIGTERM, &sa, nullptr) != 0 || ::sigaction(SIGINT, &sa, nullptr) != 0) return -1;
  // With SIGPIPE ignored, a write to a closed peer fails with EPIPE instead of ending the process;
  // the result of this sigaction is not checked.
  struct sigaction ign = {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  ::sigaction(SIGPIPE, &ign, nullptr);
  g_installed = 1;
  return 0;
}

int PlatStopRequested() { return g_stop ? 1 : 0; }

void PlatStopRequest() { g_stop = 1; }
