// The answers of the administrator commands on standard error.
#include "runtime/command_report.h"

#include <cstdio>

#include "runtime/report.h"

namespace {

// Empty until RVCommandStart names the program, so earlier lines begin with ": ".
const char* g_program = "";

// A report of the runtime, on standard error.
void ReportToStderr(const char* text) { std::fprintf(stderr, "%s: %s\n", g_program, text); }

}  // namespace

void RVCommandStart(const char* program) {
  g_program = program ? program : "";
  // Static, so the table outlives this call. All three report kinds go to the same line writer.
  static const RVReportHooks hooks = {ReportToStderr, ReportToStderr, ReportToStderr};
  RVSetReportHooks(&hooks);
}

int RVCommandUsage(const char* problem, const char* usage) {
  if (problem) std::fprintf(stderr, "%s: %s\n", g_program, problem);
  // The usage text is written as given, with no program prefix and no line break added.
  std::fputs(usage, stderr);
  return 2;
}

int RVCommandFail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", g_program, message.c_str());
  return 1;
}

bool RVCommandAsksHelp(const std::string& command, const std::vector<std::string>& args) {
  if (command == "--help" || command == "-h" || command == "help") return true;
  for (const std::string& a : args)
    if (a == "--help" || a == "-h") return true;
  return false;
}
