// Connection descriptors: reading items and values, ports, masking, and the
// compile-server descriptor.
#include "connection/descriptor.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>
#include <vector>

#include "platform/socket.h"
#include "runtime/env.h"
#include "runtime/report.h"

namespace {

// One item of a descriptor: the item, its key and its value as written.
struct DescItem {
  std::string_view item;  // the whole item
  std::string_view key;   // text before the first "=", or the whole bare item
  std::string_view value; // text after the first "=" (empty for a bare key)
  bool has_value;         // true when the item holds "="
};

// Splits `desc` at "," into its items, each at its first "="; empty items
// are kept only with `keep_empty`.
std::vector<DescItem> SplitItems(std::string_view desc, bool keep_empty = false) {
  std::vector<DescItem> items;
  size_t start = 0;
  while (start <= desc.size()) {
    size_t comma = desc.find(',', start);
    if (comma == std::string_view::npos) comma = desc.size();
    std::string_view item = desc.substr(start, comma - start);
    size_t eq = item.find('=');
    if (!item.empty() || keep_empty) {
      if (eq == std::string_view::npos) items.push_back({item, item, {}, false});
      else items.push_back({item, item.substr(0, eq), item.substr(eq + 1), true});
    }
    start = comma + 1;
  }
  return items;
}

// True when `a` equals `b` without regard to case.
bool SameKey(std::string_view a, const char* b) {
  return a.size() == std::strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// `value` without one pair of enclosing double quotes.
std::string_view Unquoted(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
  return value;
}

// True when `text` is one or more decimal digits.
bool AllDigits(const char* text) {
  if (!*text) return false;
  for (const char* p = text; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

// Reports an over-long descriptor; returns -1.
int TooLong() {
  RVReportError("Connection descriptor longer than %d characters", static_cast<int>(RV_DESC_MAX));
  return -1;
}

}  // namespace

int RVDescCheck(const char* desc) {
  if (!desc) return 0;
  size_t len = strnlen(desc, RV_DESC_MAX + 1);
  if (len > RV_DESC_MAX) return TooLong();
  if (SplitItems(std::string_view(desc, len)).size() > RV_DESC_MAX_ITEMS) {
    RVReportError("Connection descriptor with more than %d items", static_cast<int>(RV_DESC_MAX_ITEMS));
    return -1;
  }
  return 0;
}

char* RVDescGetValue(const char* desc, const char* key, char* out, size_t size) {
  if (size) out[0] = '\0';
  if (!desc || !key || !*key || RVDescCheck(desc) != 0) return nullptr;
  for (const DescItem& item : SplitItems(desc)) {
    if (!SameKey(item.key, key)) continue;
    std::string_view value = Unquoted(item.value);
    if (value.size() + 1 > size) {
      RVReportError("Connection descriptor value of %s longer than %d characters", key, static_cast<int>(size) - 1);
      return nullptr;
    }
    if (!value.empty()) std::memcpy(out, value.data(), value.size());
    out[value.size()] = '\0';
    return out;
  }
  return nullptr;
}

int RVDescPortFromText(const char* text) {
  if (!text) return -1;
  if (AllDigits(text)) {
    size_t n = std::strlen(text);
    long port = 0;
    for (size_t i = 0; i < n && port <= 65535; ++i) port = port * 10 + (text[i] - '0');
    if (port >= 1 && port <= 65535) return static_cast<int>(port);
  }
  return PlatSockServicePort(text);
}

int RVDefaultPort() {
  const char* setting = RVGetEnv("RVPort");
  if (!setting || !*setting) return RV_DEFAULT_PORT;
  int port = RVDescPortFromText(setting);
  if (port < 0) RVReportError("Cannot Get Portnum for Service: %s, Errno: %d", setting, PlatSockLastError());
  return port;
}

char* RVDescMaskSecrets(const char* desc, char* out, size_t size) {
  if (size == 0) return out;
  out[0] = '\0';
  if (!desc) return out;
  std::string masked;
  std::vector<DescItem> items = SplitItems(desc, true);
  for (size_t i = 0; i < items.size(); ++i) {
    bool first = i == 0;
    std::string piece(items[i].item);
    if (items[i].has_value && SameKey(items[i].key, "Pwd")) {
      piece = std::string(items[i].key) + "=****";
      // A quoted password may hold commas: its rest is masked up to the closing quote.
      std::string_view v = items[i].value;
      bool open = !v.empty() && v.front() == '"' && (v.size() == 1 || v.back() != '"');
      while (open && i + 1 < items.size()) {
        std::string_view rest = items[++i].item;
        open = rest.empty() || rest.back() != '"';
      }
    }
    std::string next = masked + (first ? "" : ",") + piece;
    if (next.size() + 1 > size) break;
    masked = next;
  }
  std::memcpy(out, masked.c_str(), masked.size() + 1);
  return out;
}

int RVCompileServerDesc(const RVCompileServerInput* in, char* out, size_t size) {
  out[0] = '\0';
  std::string desc;
  if (in->tqconnect && *in->tqconnect) {
    desc = in->tqconnect;
  } else {
    const char* machine = in->has_current ? in->local_addr : "localhost";
    const char* path = in->has_current ? in->path : in->domain_path;
    int port = in->has_current ? in->port : in->default_port;
    char buf[RV_DESC_MAX + 2];
    int n = path && *path ? std::snprintf(buf, sizeof buf, "Machine=%s,Type=TCP,Path=%s", machine ? machine : "", path)
                          : std::snprintf(buf, sizeof buf, "Machine=%s,Type=TCP,Port=%d", machine ? machine : "", port);
    if (n < 0 || n > RV_DESC_MAX) return TooLong();
    desc = buf;
  }
  if (desc.size() > RV_DESC_MAX || desc.size() + 1 > size) return TooLong();
  std::memcpy(out, desc.c_str(), desc.size() + 1);
  return 0;
}
