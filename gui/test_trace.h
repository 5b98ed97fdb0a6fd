// The test-only traces.
//  - TQ_TEST_TRACE names a file that texts the tool shows (message field,
//    message boxes) are appended to, one line each, so that tests of the
//    real program can read them back.
//  - TQ_GUI_TRACE names a file that the widget tree appends a line to for
//    every text it shows (fields, labels, status parts, titles), every
//    enabled, visible and focus change, every window mapped or closed, and
//    every widget's rectangle after a layout (gui/widget_trace.h gives the
//    lines). Tests read it beside screenshots.
#pragma once

#include <string>

// Appends `line` and a line feed to the TQ_TEST_TRACE file, when one is named.
void GUITestTrace(const std::string& line);

// 1 when TQ_GUI_TRACE names a file.
int GUITraceOn();

// Appends `line` and a line feed to the TQ_GUI_TRACE file, when one is
// named (each line in one write, so lines of two threads never mix).
void GUITrace(const std::string& line);
