// The event log: one line per event in TQ_SYSTEM_ROOT/events/<source>.log
// (beside syslog, which a test cannot read back).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/service_manager.h"
#include "tests/support/lines.h"
#include "tests/support/temp_system.h"

namespace {

// True for "YYYY/MM/DD hh:mm:ss " (digits where the pattern has "9").
bool IsStamp(const std::string& s) {
  // The pattern is 20 characters long, which is why the test checks at least 20 characters on each
  // line and compares the text from index 20 on with the expected text.
  const std::string pattern = "9999/99/99 99:99:99 ";
  if (s.size() != pattern.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (pattern[i] == '9' ? (s[i] < '0' || s[i] > '9') : s[i] != pattern[i]) return false;
  return true;
}

TEST(EventLog, EachEventIsOneLineWithTimeTypeAndStrings) {
  TempSystem sys;
  HANDLE_EVENT_SOURCE source = RegisterEventSourceA(nullptr, "TQUpdateD64");
  ASSERT_NE(source, nullptr);
  struct Case {
    uint16_t type;
    std::vector<const char*> strings;
    std::string text;  // the line after the time
  } cases[] = {
      {EVENTLOG_ERROR_TYPE,
       {"TQService Error: 1063", "StartServiceCtrlDispatcher Failed"},
       "Error TQService Error: 1063 - StartServiceCtrlDispatcher Failed"},
      {EVENTLOG_WARNING_TYPE, {"two\nlines", nullptr, "c"}, "Warning two lines -  - c"},
      {EVENTLOG_INFORMATION_TYPE, {}, "Information "},
  };
  // One event per case, in order, so line i of the file belongs to cases[i]. The expected texts
  // show the format: the type word, then the strings joined by " - ". A null string prints as
  // nothing, and a newline inside a string becomes a space.
  for (const Case& c : cases)
    EXPECT_TRUE(ReportEventA(source, c.type, 0, 0, nullptr, static_cast<uint16_t>(c.strings.size()), 0,
                             const_cast<const char**>(c.strings.data()), nullptr));
  std::vector<std::string> lines = TqSplitLines(sys.ReadFile("system/events/TQUpdateD64.log"));
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    // Asserted before the two substr calls, so a short line fails here and never yields a cut
    // stamp.
    ASSERT_GE(lines[i].size(), 20u);
    EXPECT_TRUE(IsStamp(lines[i].substr(0, 20))) << lines[i];
    EXPECT_EQ(lines[i].substr(20), cases[i].text);
  }

  const char* one[] = {"x"};
  // Type 3 is refused with ERROR_INVALID_PARAMETER, and nothing is written for it.
  EXPECT_FALSE(ReportEventA(source, 3, 0, 0, nullptr, 1, 0, one, nullptr));
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(DeregisterEventSource(source));
  // A source handle works once: after one deregister, the same handle is refused as invalid.
  EXPECT_FALSE(DeregisterEventSource(source));
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_HANDLE);
  // Only a null server name (the local machine) is accepted; any host name gives a null source.
  EXPECT_EQ(RegisterEventSourceA("otherhost", "TQUpdateD64"), nullptr);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
}

// A source name never leads the file out of the events directory.
TEST(EventLog, SourceNamesMakePlainFileNames) {
  TempSystem sys;
  // Traced against the file name read below: '/' and ' ' become '_', and so does the leading '.'.
  // So "../a/b c" turns into "_._a_b_c", and the second dot stays.
  HANDLE_EVENT_SOURCE source = RegisterEventSourceA(nullptr, "../a/b c");
  ASSERT_NE(source, nullptr);
  const char* one[] = {"x"};
  ASSERT_TRUE(ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, one, nullptr));
  DeregisterEventSource(source);
  EXPECT_EQ(TqSplitLines(sys.ReadFile("system/events/_._a_b_c.log")).size(), 1u);
}

}  // namespace
