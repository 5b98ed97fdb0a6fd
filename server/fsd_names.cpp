// Client file names turned into names below the served root; see fsd_names.h.
#include "server/fsd_names.h"

int FsdResolveName(const std::string& name, std::string* rel) {
  rel->clear();
  if (name.empty() || name.size() > kFsdNameMax) return -1;
  for (unsigned char ch : name)
    if (ch < 0x20 || ch == 0x7F) return -1;
  std::string path = name;
  for (char& ch : path)
    if (ch == '\\') ch = '/';
  // A drive prefix, with or without separators before it.
  size_t first = path.find_first_not_of('/');
  if (first != std::string::npos && path.size() - first >= 2 && path[first + 1] == ':') {
    char d = path[first];
    if ((d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z')) return -1;
  }
  std::string out;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return -1;
    if (!out.empty()) out += '/';
    out += part;
  }
  if (out.empty()) return -1;
  *rel = out;
  return 0;
}
