// The options of `tqfsd serve`; see fsd_config.h.
#include "server/fsd_config.h"

#include <cstdlib>

#include "engine/statement_file.h"
#include "platform/file.h"
#include "server/accounts.h"

namespace {

// Splits `text` at every `sep`.
std::vector<std::string> Split(const std::string& text, char sep) {
  // Cuts at each separator without merging or trimming, so every separator adds one piece: "1:2:3"
  // gives three pieces, "a,,b" gives "a", "" and "b", and an empty text gives one empty piece,
  // which the callers then refuse as a number or address.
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
  // FsdParseNumber takes no sign and at most 10 digits and checks the range, so every accepted
  // value fits the signed result.
  uint64_t u;
  if (FsdParseNumber(text, min, max, &u) != 0) return false;
  *v = static_cast<int64_t>(u);
  return true;
}

// A number given in decimal or as 0x hexadecimal, 0 ... 0xFFFFFFFF.
bool Word(const std::string& text, uint32_t* v) {
  // The hex form needs at least one digit after "0x". A text of at most 10 bytes leaves at most 8
  // hex digits, so `u` cannot overflow 32 bits: "0xFFFFFFFF" is the largest, and "0x1FFFFFFFF" is
  // refused by length.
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
  // Anything else, including a bare "0x", goes through the decimal path with the same 32-bit
  // bound.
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
      // The plain switches take no argument: "iv33" is accepted, but "iv33=" is refused because
      // `has_arg` counts an empty argument too.
      return !has_arg;
    }
  }
  // Every switch below needs "=ARG".
  if (!has_arg) return false;
  if (name == "drop-after") {
    // `kind` is set before the step is checked; a refused step still fails the whole option.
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
    // The argument is SELECTOR:MASK:VALUES, e.g. "7:0xFF:3" gives n = {7, 255, 3}; mask and values
    // may be decimal or hex.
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
    // An empty text is allowed here, unlike prove-local below.
    return arg.size() <= 65534;
  }
  if (name == "prove-local") {
    mb->kind = FSD_MB_PROVE_LOCAL;
    return !arg.empty() && arg.size() <= 1023;
  }
  return false;
}

// One setting by its key: `name` is how the caller's text names it (the
// key in a file, the option on the command line); `add` appends to a
// list (Listen in a file) instead of replacing it. 0, or -1 with why.
int SetKey(FsdConfig* c, const std::string& key, const std::string& name, const std::string& v, bool add,
           std::string* why) {
  // Messages start with `name`, so a file fault reads "Port must be ..." and a command-line fault
  // reads "--port must be ...".
  auto fail = [&](const std::string& text) {
    *why = name + " " + text;
    return -1;
  };
  int64_t n;
  if (key == "HostKey") {
    if (v.empty()) return fail("needs a file");
    c->host_key_file = v;
  } else if (key == "Accounts") {
    if (v.empty()) return fail("needs a file");
    c->accounts_file = v;
  } else if (key == "Listen") {
    // The first Listen clears the list, including the default 127.0.0.1. Later file lines pass
    // `add` and append; an address already present is skipped, so "::1,::1" stores one entry.
    if (!add) c->listen.clear();
    // An empty value splits into one empty piece and is refused, so Listen can never leave the
    // list empty.
    for (const std::string& a : Split(v, ',')) {
      if (a != "127.0.0.1" && a != "0.0.0.0" && a != "::1" && a != "::")
        return fail("must be 127.0.0.1, 0.0.0.0, ::1 or ::");
      bool seen = false;
      for (const std::string& x : c->listen) seen = seen || x == a;
      if (!seen) c->listen.push_back(a);
    }
  } else if (key == "Port") {
    if (!Number(v, 0, 65535, &n)) return fail("must be from 0 to 65535");
    c->port = static_cast<int>(n);
  } else if (key == "Version") {
    std::vector<std::string> p = Split(v, '.');
    int64_t x[3];
    if (p.size() != 3 || !Number(p[0], 0, 32767, &x[0]) || !Number(p[1], 0, 32767, &x[1]) || !Number(p[2], 0, 32767, &x[2]))
      return fail("must be MAJOR.MINOR.PATCH");
    for (int k = 0; k < 3; ++k) c->version[k] = static_cast<int>(x[k]);
  } else if (key == "Offer") {
    // Offer always replaces the whole list. Entries are checked before the count, so a bad entry
    // is reported even in a list that is too long.
    c->offer.clear();
    for (const std::string& e : Split(v, ',')) {
      std::vector<std::string> p = Split(e, ':');
      int64_t x[3];
      if (p.size() != 3 || !Number(p[0], 1, 6, &x[0]) || !Number(p[1], 0, 4096, &x[1]) || !Number(p[2], 0, 5, &x[2]))
        return fail("entries are ALG:BITS:MODE (ALG 1-6, BITS 0-4096, MODE 0-5)");
      c->offer.push_back(RVCipherEntry{static_cast<int>(x[0]), static_cast<int>(x[1]), static_cast<int>(x[2])});
    }
    if (c->offer.size() > static_cast<size_t>(RV_AUTH_MAX_OFFER)) return fail("takes at most 32 entries");
  } else if (key == "DHGroup") {
    if (v.empty()) return fail("needs a group name or a PEM file");
    c->dh = v;
  } else if (key == "Methods") {
    // Both are reset, so the value is the whole set. "0x08,plain" gives methods 8 and plain 1;
    // repeated masks OR to the same bits.
    c->methods = 0;
    c->plain = 0;
    for (const std::string& m : Split(v, ',')) {
      if (m == "plain") {
        c->plain = 1;
      } else if (m == "0x02" || m == "0x08" || m == "0x10" || m == "0x20" || m == "0x40") {
        // Parses the hex digits after "0x", one of the five values just matched.
        c->methods |= static_cast<int>(std::strtol(m.c_str() + 2, nullptr, 16));
      } else {
        return fail("takes 0x02, 0x08, 0x10, 0x20, 0x40 and plain");
      }
    }
  } else if (key == "Kind" || key == "FormVersion") {
    if (!Number(v, 0, 65535, &n)) return fail("must be from 0 to 65535");
    (key == "Kind" ? c->kind : c->form_version) = static_cast<int>(n);
  } else if (key == "Security") {
    if (v != "strict" && v != "legacy") return fail("must be strict or legacy");
    c->strict = v == "strict";
  } else if (key == "FailDelayMs") {
    if (!Number(v, 0, 60000, &n)) return fail("must be from 0 to 60000");
    c->fail_delay_ms = static_cast<int>(n);
  } else if (key == "Root") {
    if (v.empty()) return fail("needs a directory");
    c->root = v;
  } else if (key == "BlockSize") {
    if (!Number(v, 1, 65534, &n)) return fail("must be from 1 to 65534");
    c->block_size = static_cast<int>(n);
  } else if (key == "OpenFiles") {
    if (!Number(v, 1, 65534, &n)) return fail("must be from 1 to 65534");
    c->open_files = static_cast<int>(n);
  } else if (key == "MaxClients") {
    if (!Number(v, 1, 100000, &n)) return fail("must be from 1 to 100000");
    c->max_clients = static_cast<int>(n);
  } else if (key == "MaxClientsPerAddress") {
    if (!Number(v, 1, 100000, &n)) return fail("must be from 1 to 100000");
    c->max_per_address = static_cast<int>(n);
  } else if (key == "LoginGrace") {
    if (!Number(v, 1, 120, &n)) return fail("must be from 1 to 120 seconds");
    c->login_grace = static_cast<int>(n);
  } else if (key == "IdleTime") {
    if (!Number(v, 0, 86400, &n)) return fail("must be from 0 (no bound) to 86400 seconds");
    c->idle_time = static_cast<int>(n);
  } else if (key == "MaxMessage") {
    if (!Number(v, 65536, 1 << 20, &n)) return fail("must be from 65536 to 1048576 bytes");
    c->max_message = static_cast<int>(n);
  } else if (key == "Maintenance") {
    if (v == "on" || v == "yes") c->maintenance = 1;
    else if (v == "off" || v == "no") c->maintenance = 0;
    else return fail("must be on or off");
  } else if (key == "LogFile") {
    // Any value is taken, including an empty one, which the record reads as standard error.
    c->log_file = v;
  } else if (key == "LogLevel") {
    if (!Number(v, 0, 1, &n)) return fail("must be 0 or 1");
    c->log_level = static_cast<int>(n);
  } else {
    *why = "unknown key " + name;
    return -1;
  }
  return 0;
}

// The keys of the configuration file, and the command-line option of each.
struct KeyOption {
  const char* key;
  const char* option;
};
// Both the file reader and the command-line parser find keys only through this table. A key SetKey
// knows but missing here can be set by neither path.
const KeyOption kKeys[] = {
    {"HostKey", "--host-key"},     {"Accounts", "--accounts"},     {"Listen", "--listen"},
    {"Port", "--port"},            {"Version", "--version"},       {"Offer", "--offer"},
    {"DHGroup", "--dh"},           {"Methods", "--methods"},       {"Kind", "--kind"},
    {"FormVersion", "--form-version"}, {"Security", "--security"}, {"FailDelayMs", "--fail-delay-ms"},
    {"Root", "--root"},            {"BlockSize", "--block-size"},  {"OpenFiles", "--open-files"},
    {"MaxClients", "--max-clients"}, {"MaxClientsPerAddress", "--max-per-address"},
    {"LoginGrace", "--login-grace"}, {"IdleTime", "--idle-time"},  {"MaxMessage", "--max-message"},
    {"Maintenance", "--maintenance"}, {"LogFile", "--log-file"},   {"LogLevel", "--log-level"},
};

// The checks of the whole record. 0, or -1 with why.
int CheckWhole(const FsdConfig& c, std::string* why) {
  // These run once, after the file and the command line are merged, and the first failing check
  // decides the message.
  if (c.host_key_file.empty() || c.accounts_file.empty()) {
    *why = "serve needs a host key and an accounts file (HostKey and Accounts, or --host-key FILE and --accounts FILE)";
    return -1;
  }
  if (c.plain && c.strict) {
    *why = "the plain login (--methods plain) needs --security legacy";
    return -1;
  }
  if (!c.plain && c.offer.empty()) {
    *why = "--offer needs at least one entry";
    return -1;
  }
  if (c.listen.empty()) {
    *why = "no Listen address";
    return -1;
  }
  return 0;
}

}  // namespace

int FsdConfigReadText(const std::string& path, const std::string& text, FsdConfig* c, std::string* error) {
  UpdStmtReader reader;
  // `reader` is opened on `text`'s bytes without a copy, so `text` must outlive the loop.
  UpdStmtOpenText(&reader, text.data(), text.size(), 3);
  UpdStmt st;
  std::string faults;
  bool listen_set = false;
  while (UpdStmtNext(&reader, &st)) {
    // A statement without a first token becomes an empty key and is reported as unknown.
    std::string key = st.tokens[0] ? st.tokens[0] : "";
    std::string value = st.count >= 2 ? st.tokens[1] : "";
    std::string why;
    std::string where = path + ":" + std::to_string(st.line) + ": ";
    const KeyOption* known = nullptr;
    // No break: if more than one entry matched, the last one would win.
    for (const KeyOption& k : kKeys)
      if (UpdStmtKeyIs(key.c_str(), k.key)) known = &k;
    // Every faulty line is reported and parsing goes on; lines before and after a fault are still
    // applied to *c, so callers must not use *c after a failure.
    if (!known) {
      faults += where + "unknown key " + key + "\n";
    } else if (st.count > 2) {
      faults += where + known->key + " takes one value (quote a value with blanks)\n";
    } else if (st.count < 2 && std::string(known->key) != "LogFile") {
      faults += where + known->key + " needs a value\n";
    } else if (SetKey(c, known->key, known->key, value, listen_set && std::string(known->key) == "Listen", &why) != 0) {
      faults += where + why + "\n";
    } else if (std::string(known->key) == "Listen") {
      listen_set = true;
    }
  }
  UpdStmtClose(&reader);
  if (faults.empty()) return 0;
  // Drops the newline after the last fault, so *error has no trailing blank line.
  faults.pop_back();
  *error = faults;
  return -1;
}

int FsdConfigParse(const std::vector<std::string>& args, FsdConfig* out, std::string* error) {
  // A fresh record with the defaults; *out is assigned only after every check passes, so a failure
  // leaves it untouched.
  FsdConfig c;
  auto fail = [&](const std::string& why) {
    *error = why;
    return -1;
  };
  // The file first, whatever the place of --config among the options.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "--config") continue;
    c.config_file = args[i + 1];
    std::string text;
    if (PlatReadFile(c.config_file.c_str(), &text) != 0) return fail("cannot read the configuration file " + c.config_file);
    if (FsdConfigReadText(c.config_file, text, &c, error) != 0) return -1;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Every word must be an option followed by its value, so a positional argument is refused.
    if (a.rfind("--", 0) != 0) return fail("unexpected argument: " + a);
    if (i + 1 >= args.size()) return fail(a + " needs a value");
    // The next word is always the value, even when it starts with "--".
    const std::string& v = args[++i];
    int64_t n;
    const KeyOption* known = nullptr;
    for (const KeyOption& k : kKeys)
      if (a == k.option) known = &k;
    std::string why;
    if (known) {
      // `add` is false, so --listen replaces whatever the file listed; "--listen ::1,::" gives
      // both.
      if (SetKey(&c, known->key, a, v, false, &why) != 0) return fail(why);
    } else if (a == "--config") {
      // read above
    } else if (a == "--port-file") {
      c.port_file = v;
    } else if (a == "--record") {
      c.record = v;
    } else if (a == "--max-connections") {
      if (!Number(v, 1, 1000000, &n)) return fail("--max-connections must be from 1 to 1000000");
      c.max_connections = static_cast<int>(n);
    } else if (a == "--misbehave") {
      FsdMisbehave mb;
      if (!ParseMisbehave(v, &mb)) return fail("unknown or malformed --misbehave: " + v);
      // reuse-n also sets the record's reuse_material; with several, the last one wins.
      if (mb.kind == FSD_MB_REUSE_N) c.reuse_material = static_cast<int>(mb.n[0]);
      // Duplicates are kept in command-line order; FsdMisbehaving returns the first of a kind.
      c.misbehave.push_back(mb);
    } else {
      return fail("unknown option: " + a);
    }
  }
  std::string why;
  if (CheckWhole(c, &why) != 0) return fail(why);
  *out = std::move(c);
  return 0;
}

const FsdMisbehave* FsdMisbehaving(const FsdConfig& config, int kind) {
  // The first configured misbehaviour of `kind` wins, so later ones of the same kind are never
  // seen here.
  for (const FsdMisbehave& m : config.misbehave)
    if (m.kind == kind) return &m;
  return nullptr;
}

int FsdDropAfter(const FsdConfig& config, const char* step) {
  // Every drop-after entry is checked, so "drop-after=open" and "drop-after=1038" together make
  // both steps return 1.
  for (const FsdMisbehave& m : config.misbehave)
    if (m.kind == FSD_MB_DROP_AFTER && m.text == step) return 1;
  return 0;
}
