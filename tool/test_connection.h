// The tool's connection test: one run of the update engine in test mode on
// a thread of its own (one update check with downloads and verification,
// no installation) while the window shows the engine's latest message and
// the elapsed time once a second, from calls the window's loop receives.
#pragma once

#include <string>

#include "gui/layout.h"

// Most characters of the message file's first line that are shown.
constexpr size_t kToolMessageLineMax = 255;

// The elapsed time as hours, minutes and seconds, each at least two digits
// ("00:01:05"; "100:00:00" after 100 hours).
std::string ToolElapsedText(long seconds);

// The first line of the message file "<RV_COMMONAPPDATA>/tqupd-msg.txt",
// at most kToolMessageLineMax characters; "" when there is none.
std::string ToolMessageFileLine();

// Prepares the window for tests (nothing to attach yet: the window's loop
// is reached through the window system's call queue).
void ToolTestAttach(GUILayout* layout);

// The test action (DFTEST): "Testing Connection - This may take a while -
// Please Wait" in DFMESSAGE, test mode on (never off again), the status
// parts cleared, DFTEST disabled, and the engine started on a thread with
// a 128 KiB stack. Returns at once; the window's loop shows the progress and
// completes the test ("Test Complete - View Log For Results", the focus on
// DFVIEWLOG, the status refreshed). A thread that cannot be started
// completes the test at once.
void ToolTestConnection(GUILayout* layout);

// 1 while a test's engine runs (or its completion is still to be shown).
int ToolTestRunning();

// Waits until the engine of a running test has ended (the window may be
// closed already: nothing of it is touched). Called before the process
// ends.
void ToolTestWaitEnd();
