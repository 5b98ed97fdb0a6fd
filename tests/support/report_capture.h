// Captured reports of the runtime, for tests that check what was reported.
#pragma once

#include <string>
#include <vector>

// Collects the runtime's error, warning and information reports for the
// life of the object (one at a time).
class ReportCapture {
 public:
  ReportCapture();
  ~ReportCapture();
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;

  // The error texts collected so far, which are then forgotten.
  std::vector<std::string> Take();

  std::vector<std::string> errors;  // RVReportError texts, in order
  std::vector<std::string> others;  // RVReportInfo and RVReportWarning texts
};
