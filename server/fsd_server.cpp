// What the connections of one server share; see fsd_server.h.
#include "server/fsd_server.h"

#include <atomic>
#include <cstdarg>
#include <cstring>

#include "crypto/crypto_runtime.h"
#include "crypto/wipe.h"
#include "fetch/key_pair.h"
#include "platform/file.h"
#include "platform/open_beneath.h"
#include "runtime/log.h"

int FsdOpenRoot(const std::string& root, int* fd, std::string* error) {
  int err = 0;
  int dir = PlatDirOpenBeneath(root.c_str(), &err);
  if (dir < 0) {
    *error = "cannot open the served root " + root + ": " + std::strerror(err);
    return -1;
  }
  // Probes the kernel's beneath-open once on "." so that an unsupported kernel is found at start
  // rather than at a client's first open. Only the unsupported result is refused, and the probe
  // descriptor is closed whatever it holds.
  int probe = -1;
  int r = PlatOpenBeneath(dir, ".", &probe);
  PlatFdClose(probe);
  if (r == PLAT_BENEATH_UNSUPPORTED) {
    PlatFdClose(dir);
    *error = std::string("cannot serve ") + root + ": " + PlatBeneathText(r);
    return -1;
  }
  *fd = dir;
  return 0;
}

int FsdServerOpen(const FsdConfig& config, FsdServer* s, std::string* error) {
  // Every owned field is reset before the first step that can fail, so FsdServerClose can follow a
  // failure at any later step without seeing stale pointers.
  s->config = config;
  s->other_key = nullptr;
  s->dh_params = nullptr;
  s->root_fd = -1;
  s->cache_fd = PLAT_INVALID_SOCKET;
  s->record = nullptr;
  s->connections = 0;
  s->next_session = 0;
  s->host_key = FsdHostKey{};
  RVCryptoLib* lib = RVCryptoGetLib();
  if (!lib) {
    *error = "the crypto library is not bound";
    return -1;
  }
  if (FsdHostKeyRead(config.host_key_file.c_str(), &s->host_key, error) != 0) return -1;
  if (FsdAccountsRead(config.accounts_file.c_str(), 0, &s->accounts, error) != 0) return -1;
  {
    RVCryptoGuard guard;
    s->dh_params = lib->dh_params_read(config.dh.c_str());
  }
  if (!s->dh_params) {
    *error = "no DH group from " + config.dh;
    return -1;
  }
  // The root is optional: with an empty `config.root`, root_fd stays -1.
  if (!config.root.empty() && FsdOpenRoot(config.root, &s->root_fd, error) != 0) return -1;
  if (FsdMisbehaving(config, FSD_MB_SIGN_OTHER_KEY)) {
    std::string priv, pub;
    // A fresh 2048-bit pair is made each time, and only its private half is kept. The text form is
    // wiped once it has been parsed, whether or not parsing succeeded.
    if (UpdGenerateKeyPair(2048, &priv, &pub, error) != 0) return -1;
    {
      RVCryptoGuard guard;
      s->other_key = lib->private_key_read_mem(priv.c_str(), nullptr, RV_CRYPTO_RSA);
    }
    RVCryptoWipe(priv.data(), priv.size());
    if (!s->other_key) {
      *error = "the other key cannot be made";
      return -1;
    }
  }
  if (!config.record.empty()) {
    s->record = PlatFileOpen(config.record.c_str(), "a");
    if (!s->record) {
      *error = "cannot open the record file " + config.record;
      return -1;
    }
  }
  return 0;
}

void FsdServerClose(FsdServer* s) {
  RVCryptoLib* lib = RVCryptoGetLib();
  // The crypto objects are freed only while the library is bound. In either case both pointers are
  // nulled afterwards.
  if (lib) {
    RVCryptoGuard guard;
    if (s->dh_params) lib->key_free(s->dh_params, RV_CRYPTO_DH);
    if (s->other_key) lib->key_free(s->other_key, RV_CRYPTO_RSA);
  }
  s->dh_params = nullptr;
  s->other_key = nullptr;
  FsdHostKeyFree(&s->host_key);
  PlatFdClose(s->root_fd);
  s->root_fd = -1;
  if (s->record) std::fclose(s->record);
  s->record = nullptr;
}

// The line is built before the mutex is taken, so the lock covers only the write. For example,
// fields {"open", "1", "a\tb"} give "open\t1\ta b\n".
void FsdRecord(FsdServer* s, const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) line += '\t';
    for (char ch : fields[i]) line += (ch == '\t' || ch == '\n' || ch == '\r') ? ' ' : ch;
  }
  line += '\n';
  std::lock_guard<std::mutex> lock(s->mutex);
  if (!s->record) return;
  std::fwrite(line.data(), 1, line.size(), s->record);
  std::fflush(s->record);
}

namespace {
std::atomic<int> g_quiet{0};
// Set only by FsdLogOpen, and read by FsdLog on each line.
int g_level = 1;
}  // namespace

void FsdLogSetQuiet(int quiet) { g_quiet = quiet; }

int FsdLogOpen(const std::string& path, int level) {
  g_level = level;
  if (path.empty()) return 0;
  if (RVLogOpenService(path.c_str()) != 0) {
    std::fprintf(stderr, "tqfsd: cannot open the log file %s: logging to standard error\n", path.c_str());
    return -1;
  }
  return 0;
}

void FsdLog(int conn, const char* format, ...) {
  // Quiet drops every line. Level 0 drops connection lines (conn != 0) but keeps those of the
  // listening process (conn 0).
  if (g_quiet || (conn != 0 && g_level < 1)) return;
  char text[1024];
  va_list ap;
  va_start(ap, format);
  // Text longer than 1023 bytes is cut by vsnprintf.
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (RVLog* log = RVLogCurrent()) {
    if (conn == 0) RVLogWrite(log, "tqfsd: %s", text);
    else RVLogWrite(log, "tqfsd: connection %d: %s", conn, text);
  } else if (conn == 0) {
    std::fprintf(stderr, "tqfsd: %s\n", text);
  } else {
    std::fprintf(stderr, "tqfsd: connection %d: %s\n", conn, text);
  }
}

std::string FsdMethodText(int method) {
  char t[8];
  // Only the low byte is shown, so 0x120 gives "0x20". Eight bytes fit "0x", two hex digits and
  // the NUL.
  std::snprintf(t, sizeof t, "0x%02x", method & 0xFF);
  return t;
}
