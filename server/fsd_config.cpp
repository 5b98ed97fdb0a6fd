// The options of `tqfsd serve`; see fsd_config.h.
#include "server/fsd_config.h"

#include <cstdlib>

#include "server/accounts.h"

namespace {

// Splits `text` at every `sep`.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

// A decimal number from `min` to `max`. true when it is one.
bool Number(const std::string& text, uint64_t min, uint64_t max, int64_t* v) {
  uint64_t u;
  if (FsdParseNumber(text, min, max, &u) != 0) return false;
  *v = static_cast<int64_t>(u);
  return true;
}

// A number given in decimal or as 0x hexadecimal, 0 ... 0xFFFFFFFF.
bool Word(const std::string& text, uint32_t* v) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    if (text.size() > 10) return false;
    uint32_t u = 0;
    for (size_t i = 2; i < text.size(); ++i) {
      char c = text[i];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      u = u * 16 + static_cast<uint32_t>(d);
    }
    *v = u;
    return true;
  }
  int64_t n;
  if (!Number(text, 0, 0xFFFFFFFFull, &n)) return false;
  *v = static_cast<uint32_t>(n);
  return true;
}

// One --misbehave NAME[=ARG]. true when it is known and its argument fits.
bool ParseMisbehave(const std::string& text, FsdMisbehave* mb) {
  size_t eq = text.find('=');
  std::string name = text.substr(0, eq);
  std::string arg = eq == std::string::npos ? "" : text.substr(eq + 1);
  bool has_arg = eq != std::string::npos;
  *mb = FsdMisbehave{0, arg, {0, 0, 0}};
  struct Plain {
    const char* name;
    int kind;
  };
  static const Plain kPlain[] = {
      {"sign-other-bytes", FSD_MB_SIGN_OTHER_BYTES}, {"sign-other-key", FSD_MB_SIGN_OTHER_KEY},
      {"no-transcript", FSD_MB_NO_TRANSCRIPT},       {"iv33", FSD_MB_IV33},
      {"out-of-order", FSD_MB_OUT_OF_ORDER},         {"skip-keys-first", FSD_MB_SKIP_KEYS_FIRST},
      {"plain-login", FSD_MB_PLAIN_LOGIN},           {"new-keys-none", FSD_MB_NEW_KEYS_NONE},
      {"accept-without-auth", FSD_MB_ACCEPT_WITHOUT_AUTH}, {"accept-replays", FSD_MB_ACCEPT_REPLAYS},
      {"open-silent", FSD_MB_OPEN_SILENT},           {"block-overrun", FSD_MB_BLOCK_OVERRUN},
      {"empty-blocks", FSD_MB_EMPTY_BLOCKS},         {"error-midfile", FSD_MB_ERROR_MIDFILE},
      {"drop-midfile", FSD_MB_DROP_MIDFILE},         {"ping-stall", FSD_MB_PING_STALL},
      {"corrupt-frame", FSD_MB_CORRUPT_FRAME},
  };
  for (const Plain& p : kPlain) {
    if (name == p.name) {
      mb->kind = p.kind;
      return !has_arg;
    }
  }
  if (!has_arg) return false;
  if (name == "drop-after") {
    mb->kind = FSD_MB_DROP_AFTER;
    for (const char* step : {"open", "1031", "1032", "1033-mid", "1038", "1039", "1043"})
      if (arg == step) return true;
    return false;
  }
  if (name == "reuse-n") {
    mb->kind = FSD_MB_REUSE_N;
    return Number(arg, 0, 1024, &mb->n[0]);
  }
  if (name == "status") {
    mb->kind = FSD_MB_STATUS;
    return Number(arg, 0, 65535, &mb->n[0]);
  }
  if (name == "option") {
    mb->kind = FSD_MB_OPTION;
    std::vector<std::string> parts = Split(arg, ':');
    uint32_t mask, values;
    if (parts.size() != 3 || !Number(parts[0], 0, 65535, &mb->n[0]) || !Word(parts[1], &mask) || !Word(parts[2], &values))
      return false;
    mb->n[1] = mask;
    mb->n[2] = values;
    return true;
  }
  if (name == "info-flood") {
    mb->kind = FSD_MB_INFO_FLOOD;
    return Number(arg, 0, 1000000, &mb->n[0]);
  }
  if (name == "error-text") {
    mb->kind = FSD_MB_ERROR_TEXT;
    return arg.size() <= 65534;
  }
  if (name == "prove-local") {
    mb->kind = FSD_MB_PROVE_LOCAL;
    return !arg.empty() && arg.size() <= 1023;
  }
  return false;
}

}  // namespace

int FsdConfigParse(const std::vector<std::string>& args, FsdConfig* out, std::string* error) {
  FsdConfig c;
  auto fail = [&](const std::string& why) {
    *error = why;
    return -1;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("--", 0) != 0) return fail("unexpected argument: " + a);
    if (i + 1 >= args.size()) return fail(a + " needs a value");
    const std::string& v = args[++i];
    int64_t n;
    if (a == "--host-key") {
      c.host_key_file = v;
    } else if (a == "--accounts") {
      c.accounts_file = v;
    } else if (a == "--listen") {
      if (v != "127.0.0.1" && v != "0.0.0.0") return fail("--listen must be 127.0.0.1 or 0.0.0.0");
      c.listen = v;
    } else if (a == "--port") {
      if (!Number(v, 0, 65535, &n)) return fail("--port must be from 0 to 65535");
      c.port = static_cast<int>(n);
    } else if (a == "--port-file") {
      c.port_file = v;
    } else if (a == "--version") {
      std::vector<std::string> p = Split(v, '.');
      int64_t x[3];
      if (p.size() != 3 || !Number(p[0], 0, 32767, &x[0]) || !Number(p[1], 0, 32767, &x[1]) || !Number(p[2], 0, 32767, &x[2]))
        return fail("--version must be MAJOR.MINOR.PATCH");
      for (int k = 0; k < 3; ++k) c.version[k] = static_cast<int>(x[k]);
    } else if (a == "--offer") {
      c.offer.clear();
      for (const std::string& e : Split(v, ',')) {
        std::vector<std::string> p = Split(e, ':');
        int64_t x[3];
        if (p.size() != 3 || !Number(p[0], 1, 6, &x[0]) || !Number(p[1], 0, 4096, &x[1]) || !Number(p[2], 0, 5, &x[2]))
          return fail("--offer entries are ALG:BITS:MODE (ALG 1-6, BITS 0-4096, MODE 0-5)");
        c.offer.push_back(RVCipherEntry{static_cast<int>(x[0]), static_cast<int>(x[1]), static_cast<int>(x[2])});
      }
      if (c.offer.size() > static_cast<size_t>(RV_AUTH_MAX_OFFER)) return fail("--offer takes at most 32 entries");
    } else if (a == "--dh") {
      if (v.empty()) return fail("--dh needs a group name or a PEM file");
      c.dh = v;
    } else if (a == "--methods") {
      c.methods = 0;
      c.plain = 0;
      for (const std::string& m : Split(v, ',')) {
        if (m == "plain") {
          c.plain = 1;
        } else if (m == "0x02" || m == "0x08" || m == "0x10" || m == "0x20" || m == "0x40") {
          c.methods |= static_cast<int>(std::strtol(m.c_str() + 2, nullptr, 16));
        } else {
          return fail("--methods takes 0x02, 0x08, 0x10, 0x20, 0x40 and plain");
        }
      }
    } else if (a == "--kind") {
      if (!Number(v, 0, 65535, &n)) return fail("--kind must be from 0 to 65535");
      c.kind = static_cast<int>(n);
    } else if (a == "--form-version") {
      if (!Number(v, 0, 65535, &n)) return fail("--form-version must be from 0 to 65535");
      c.form_version = static_cast<int>(n);
    } else if (a == "--security") {
      if (v != "strict" && v != "legacy") return fail("--security must be strict or legacy");
      c.strict = v == "strict";
    } else if (a == "--fail-delay-ms") {
      if (!Number(v, 0, 60000, &n)) return fail("--fail-delay-ms must be from 0 to 60000");
      c.fail_delay_ms = static_cast<int>(n);
    } else if (a == "--record") {
      c.record = v;
    } else if (a == "--max-connections") {
      if (!Number(v, 1, 1000000, &n)) return fail("--max-connections must be from 1 to 1000000");
      c.max_connections = static_cast<int>(n);
    } else if (a == "--root") {
      if (v.empty()) return fail("--root needs a directory");
      c.root = v;
    } else if (a == "--block-size") {
      if (!Number(v, 1, 65534, &n)) return fail("--block-size must be from 1 to 65534");
      c.block_size = static_cast<int>(n);
    } else if (a == "--open-files") {
      if (!Number(v, 1, 65534, &n)) return fail("--open-files must be from 1 to 65534");
      c.open_files = static_cast<int>(n);
    } else if (a == "--misbehave") {
      FsdMisbehave mb;
      if (!ParseMisbehave(v, &mb)) return fail("unknown or malformed --misbehave: " + v);
      if (mb.kind == FSD_MB_REUSE_N) c.reuse_material = static_cast<int>(mb.n[0]);
      c.misbehave.push_back(mb);
    } else {
      return fail("unknown option: " + a);
    }
  }
  if (c.host_key_file.empty() || c.accounts_file.empty()) return fail("serve needs --host-key FILE and --accounts FILE");
  if (c.plain && c.strict) return fail("the plain login (--methods plain) needs --security legacy");
  if (!c.plain && c.offer.empty()) return fail("--offer needs at least one entry");
  *out = std::move(c);
  return 0;
}

const FsdMisbehave* FsdMisbehaving(const FsdConfig& config, int kind) {
  for (const FsdMisbehave& m : config.misbehave)
    if (m.kind == kind) return &m;
  return nullptr;
}

int FsdDropAfter(const FsdConfig& config, const char* step) {
  for (const FsdMisbehave& m : config.misbehave)
    if (m.kind == FSD_MB_DROP_AFTER && m.text == step) return 1;
  return 0;
}
