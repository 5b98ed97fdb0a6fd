// Captured reports of the runtime.
#include "tests/support/report_capture.h"

#include "runtime/report.h"

namespace {

// The capture that receives reports, or null.
ReportCapture* g_capture = nullptr;

void CaptureError(const char* text) {
  // Reports that arrive while no capture exists are dropped.
  if (g_capture) g_capture->errors.push_back(text);
}

void CaptureOther(const char* text) {
  if (g_capture) g_capture->others.push_back(text);
}

}  // namespace

ReportCapture::ReportCapture() {
  g_capture = this;
  // The first two hooks share CaptureOther and the third fills errors.
  RVReportHooks hooks = {CaptureOther, CaptureOther, CaptureError};
  RVSetReportHooks(&hooks);
}

ReportCapture::~ReportCapture() {
  // Hooks are cleared before g_capture, so no report reaches a destroyed object.
  RVSetReportHooks(nullptr);
  g_capture = nullptr;
}

std::vector<std::string> ReportCapture::Take() {
  std::vector<std::string> out;
  // The swap leaves errors empty; others is kept.
  out.swap(errors);
  return out;
}
