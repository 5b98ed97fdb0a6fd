// Text split into lines; see lines.h.
#include "tests/support/lines.h"

std::vector<std::string> TqSplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The loop ends at the text's end, so a final newline adds no empty line: "a\n\nb\n" gives "a",
  // "" and "b".
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}
