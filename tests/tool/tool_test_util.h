// What the tool's tests share.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#include "crypto/scramble.h"
#include "tests/support/child.h"
#include "tests/support/lines.h"
#include "tests/support/temp_system.h"

// The shipped font definitions, installed into a relocated system's etc/
// (the default etc_dir), as an installation has them.
inline void ToolInstallFontFile(const TempSystem& sys) {
  std::ifstream in(TQ_SOURCE_DIR "/dist/etc/tqsfont.def");
  std::stringstream text;
  text << in.rdbuf();
  sys.WriteFile("home-tq/etc/tqsfont.def", text.str());
}

// The shipped main layout, installed where the tool looks for it by
// default (<HOME_TQ>/TQUpdate/xml/tqupdcnf.xml).
inline void ToolInstallLayout(const TempSystem& sys) {
  std::ifstream in(TQ_SOURCE_DIR "/dist/xml/tqupdcnf.xml");
  std::stringstream text;
  text << in.rdbuf();
  sys.WriteFile("home-tq/TQUpdate/xml/tqupdcnf.xml", text.str());
}

// The lines of the tool's test-only trace file `trace.txt` in `sys`.
inline std::vector<std::string> ToolTraceLines(const TempSystem& sys) { return TqSplitLines(sys.ReadFile("trace.txt")); }

// The configuration file of the round trip: every kind of field, a window
// split at midnight and one with a day of the week and of the month.
inline std::string RoundTripConfig() {
  char pw[64];
  RVScramble("s3cret", pw);
  return std::string("Protocol http\nServer updates.example:8080\nScript /pub/updscript.txt\nUser alice\n") +
         "Password " + pw +
         "\nInstallType Prompt\nStartUpWait 300\nLogLevel 5\nOnStartCheck False\n"
         "Schedule StartTime=10pm,EndTime=2am,Interval=2H\n"
         "Schedule StartTime=4am,EndTime=6am,Interval=30M,DayOfWeek=Sunday,DayOfMonth=15\n"
         "Schedule StartTime=12pm,Interval=4H\n";
}
