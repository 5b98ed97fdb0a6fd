// Text split into lines, for tests that read logs and traces.
#pragma once

#include <string>
#include <vector>

// The lines of `text` without their newlines; a last line without a newline
// counts as a line, an empty text has none.
std::vector<std::string> TqSplitLines(const std::string& text);
