// tqfsd: the server end of the framed TCP protocol: the login (secure or,
// only when configured, plain) and the administrator's commands that
// prepare a server: its accounts and its host key.
//
//   tqfsd serve --host-key FILE --accounts FILE [options]  (see kUsage)
//   tqfsd passwd [--file FILE] [--scrypt N,R,P] add|change|remove|expire USER
//   tqfsd hostkey [--bits N] [--force] [--host NAME] [--port N] --out KEY.pem
//   tqfsd hostkey --show KEY.pem [--host NAME] [--port N]
//
// Exit codes: 0 success; 1 failure (a message on standard error); 2 usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "connection/ext_runtime.h"
#include "connection/known_hosts.h"
#include "crypto/crypto_runtime.h"
#include "crypto/wipe.h"
#include "platform/system.h"
#include "runtime/command_report.h"
#include "runtime/env.h"
#include "server/accounts.h"
#include "server/fsd_config.h"
#include "server/fsd_server.h"
#include "server/host_key.h"

namespace {

// The port clients connect to when they are given none.
constexpr int kDefaultPort = 1412;

// The only help text, printed both by --help and after each usage error.
const char kUsage[] =
    "Usage: tqfsd serve [--config FILE] [--check] [--host-key FILE] [--accounts FILE]\n"
    "             [--listen ADDR[,ADDR]] [--port N]\n"
    "             [--port-file FILE] [--version MAJOR.MINOR.PATCH] [--offer ALG:BITS:MODE[,...]]\n"
    "             [--dh GROUP|PEMFILE] [--methods M[,...]] [--kind N] [--form-version N]\n"
    "             [--security strict|legacy] [--fail-delay-ms N] [--record FILE]\n"
    "             [--max-connections N] [--root DIR] [--block-size N] [--open-files N]\n"
    "             [--max-clients N] [--max-per-address N] [--login-grace SECONDS]\n"
    "             [--idle-time SECONDS] [--max-message BYTES] [--maintenance on|off]\n"
    "             [--log-file FILE] [--log-level 0|1] [--misbehave NAME[=ARG] ...]\n"
    "       tqfsd check --config FILE [options]\n"
    "       tqfsd passwd [--file FILE] [--scrypt N,R,P] add|change|remove|expire USER\n"
    "       tqfsd hostkey [--bits N] [--force] [--host NAME] [--port N] --out KEY.pem\n"
    "       tqfsd hostkey --show KEY.pem [--host NAME] [--port N]\n"
    "       tqfsd --help\n"
    "\n"
    "serve    answers logins on ADDR (127.0.0.1, the default, 0.0.0.0, ::1, ::)\n"
    "         and port N (default 1412; 0: any free port, written to --port-file),\n"
    "         each connection in a process of its own (at most --max-clients,\n"
    "         default 256, --max-per-address of one address, default 32), one\n"
    "         line per event on standard error or in --log-file, until SIGTERM\n"
    "         or SIGINT or --max-connections; SIGHUP rereads the configuration\n"
    "         for new connections. --config: the configuration file (one\n"
    "         \"Key Value\" a line; options given override it); --check, or the\n"
    "         command check, validates it and everything it names and exits.\n"
    "         --version: what the acceptance announces (default 4.6.1);\n"
    "         --offer: the ciphers offered in order (default 4:256:2,4:128:2);\n"
    "         --dh: the DH group, ffdhe2048 ... ffdhe8192 or a PEM parameter file\n"
    "         (default ffdhe3072); --methods: the methods offered, 0x02 (user and\n"
    "         password), 0x20 (reuse proof), 0x08, 0x10, 0x40 (claims, not\n"
    "         proofs) and plain (the unencrypted login; only with --security\n"
    "         legacy) (default 0x02,0x20); --kind: the kind of the method offer;\n"
    "         --form-version: the plain login's password form (default 301);\n"
    "         --security strict (default) refuses a client direction left\n"
    "         unencrypted, legacy allows it with a warning; --fail-delay-ms: the\n"
    "         wait before a failed login is answered (default 1000); --record:\n"
    "         appends one tab-separated line per event (open, auth, accept,\n"
    "         options, client-info, refuse, prove, close). A client silent for\n"
    "         120 seconds before its acceptance is dropped.\n"
    "         --root: the served directory; logged-in clients open, read and\n"
    "         close regular files beneath it; --block-size: the largest block\n"
    "         of one read reply (1-65534, default 65534); --open-files: files\n"
    "         one connection may have open (default 64).\n"
    "         Test switches (--misbehave, repeatable; each breaks one step on\n"
    "         purpose, for testing clients, never for service):\n"
    "           drop-after=open|1031|1032|1033-mid|1038|1039|1043, sign-other-bytes,\n"
    "           sign-other-key, no-transcript, iv33, out-of-order, skip-keys-first,\n"
    "           plain-login, new-keys-none, reuse-n=N (0-1024), status=N,\n"
    "           option=SELECTOR:MASK:VALUES, info-flood=N, error-text=TEXT,\n"
    "           prove-local=PATH, accept-without-auth, accept-replays; of the\n"
    "           file service: open-silent, block-overrun, empty-blocks,\n"
    "           error-midfile, drop-midfile, ping-stall, corrupt-frame.\n"
    "passwd   changes the accounts file (default <RV_HOME>/TQUpdate/Config/\n"
    "         tqfsd-accounts.txt, mode 0600): add a user, change a password\n"
    "         (which also ends an expiry), remove a user, or expire a password\n"
    "         (the next login gets \"Password Expired\"). add and change read the\n"
    "         password from standard input: one line of 1 to 1023 bytes, without\n"
    "         its line break. --scrypt sets the hash cost of the new password\n"
    "         (default 32768,8,1).\n"
    "hostkey  makes an RSA host key (default 3,072 bits, 2,048-4,096; PEM,\n"
    "         mode 0600; an existing file only with --force), or with --show\n"
    "         reads one, and prints two lines: the key text that clients\n"
    "         receive, and the line of the clients' known-hosts file\n"
    "         (TQUpdate/Config/tqfs-known-hosts.txt) that pins it for the\n"
    "         machine name and port clients use (default: this machine's\n"
    "         name, port 1412).\n"
    "\n"
    "Exit codes: 0 success, 1 failure, 2 usage error.\n";

// Writes the problem (when given) and the usage text; returns 2.
int Usage(const char* problem) { return RVCommandUsage(problem, kUsage); }

// The default accounts file.
std::string DefaultAccountsFile() {
  // Without RV_HOME the path is relative to the current directory, for example
  // "./TQUpdate/Config/tqfsd-accounts.txt".
  const char* home = RVGetEnv("RV_HOME");
  return std::string(home ? home : ".") + "/TQUpdate/Config/tqfsd-accounts.txt";
}

// "N,R,P" into *cost; false when it is not three numbers of a valid cost.
bool ParseCost(const std::string& text, RVScryptCost* cost) {
  // Both commas must be present. For "32768,8,1", a is 5 and b is 7, and the parts are "32768",
  // "8" and "1". "1,2" has no second comma and is refused.
  size_t a = text.find(','), b = a == std::string::npos ? a : text.find(',', a + 1);
  if (b == std::string::npos) return false;
  uint64_t n, r, p;
  // These are only range checks. Whether N is a power of two and the memory bound hold is left to
  // RVScryptCostValid.
  if (FsdParseNumber(text.substr(0, a), 2, uint64_t{1} << 20, &n) != 0 ||
      FsdParseNumber(text.substr(a + 1, b - a - 1), 1, 32, &r) != 0 || FsdParseNumber(text.substr(b + 1), 1, 16, &p) != 0)
    return false;
  *cost = RVScryptCost{n, static_cast<uint32_t>(r), static_cast<uint32_t>(p)};
  return RVScryptCostValid(*cost) != 0;
}

// Reads the password: standard input up to the first line break (a CR
// before it dropped too). 0, or -1 with the reason in *error.
int ReadPassword(std::string* password, std::string* error) {
  // At most kFsdPasswordMax + 1 bytes are kept: the extra byte marks an overlong line, which the
  // size check then refuses. The rest of that line stays unread.
  password->clear();
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') {
    if (password->size() > kFsdPasswordMax) break;
    password->push_back(static_cast<char>(c));
  }
  // A CR is dropped only when a line break followed it. For example, 1,023 bytes then "\r\n" store
  // 1,024 bytes, lose the CR, and pass at 1,023. A CR at end of input stays part of the password.
  if (!password->empty() && password->back() == '\r' && c == '\n') password->pop_back();
  if (password->size() > kFsdPasswordMax) {
    *error = "the password is longer than 1023 bytes";
  } else if (password->empty()) {
    *error = "no password on standard input";
  } else {
    return 0;
  }
  // Only the failing path wipes here; on success the caller wipes the password after hashing.
  RVCryptoWipe(password->data(), password->size());
  return -1;
}

// passwd [--file FILE] [--scrypt N,R,P] add|change|remove|expire USER.
int Passwd(const std::vector<std::string>& args) {
  std::string file = DefaultAccountsFile();
  RVScryptCost cost = kFsdScryptDefault;
  std::vector<std::string> words;
  // Each option takes the next argument as its value. A later repetition overrides an earlier one.
  // A lone "-" counts as a word, not an option.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--file" || args[i] == "--scrypt") {
      if (i + 1 >= args.size()) return Usage((args[i] + " needs a value").c_str());
      if (args[i] == "--file") {
        file = args[++i];
      } else if (!ParseCost(args[++i], &cost)) {
        return Usage("--scrypt must be N,R,P: N a power of two from 2 to 1048576, R 1-32, P 1-16, 128*R*N at most 1 GiB");
      }
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      return Usage(("unknown option: " + args[i]).c_str());
    } else {
      words.push_back(args[i]);
    }
  }
  // Exactly two words are allowed: the action first, then the user.
  if (words.size() != 2) return Usage("passwd needs add, change, remove or expire and a USER");
  const std::string& action = words[0];
  const std::string& user = words[1];
  if (action != "add" && action != "change" && action != "remove" && action != "expire")
    return Usage(("unknown passwd action: " + action).c_str());
  if (!FsdUserNameValid(user))
    return Usage("a user name has 1 to 127 bytes, no control characters and no ':', and does not start with '#'");

  FsdAccounts accounts;
  std::string error;
  // Only `add` passes a true flag to the read. Every other action reads the file with a false one.
  if (FsdAccountsRead(file.c_str(), action == "add", &accounts, &error) != 0) return RVCommandFail(error);
  FsdAccount* account = FsdAccountFind(&accounts, user);
  if (action == "add" && account) return RVCommandFail("user " + user + " exists in " + file);
  if (action != "add" && !account) return RVCommandFail("no user " + user + " in " + file);

  if (action == "add" || action == "change") {
    std::string password;
    if (ReadPassword(&password, &error) != 0) return RVCommandFail(error);
    if (action == "add") {
      // `account` is null here for add, because an existing user was refused above. The pointer
      // taken after push_back is therefore the only one used, and reallocation cannot leave it
      // dangling.
      accounts.accounts.push_back(FsdAccount{});
      account = &accounts.accounts.back();
      account->user = user;
    }
    int rc = FsdAccountSetPassword(account, password, cost);
    RVCryptoWipe(password.data(), password.size());
    if (rc != 0) return RVCommandFail("the password cannot be hashed");
  } else if (action == "remove") {
    // The account's distance from the vector's start is its index, so erase removes exactly the
    // account that was found.
    accounts.accounts.erase(accounts.accounts.begin() + (account - accounts.accounts.data()));
  } else {
    account->expired = 1;
  }
  // Nothing reaches the file until the whole change has succeeded in memory.
  if (FsdAccountsWrite(file.c_str(), accounts, &error) != 0) return RVCommandFail(error);
  std::printf("tqfsd: %s: %s %s\n", file.c_str(), action == "add" ? "added" : action == "change" ? "changed"
                                                   : action == "remove" ? "removed" : "expired", user.c_str());
  // Exit 1 when the confirmation line cannot be written to standard output.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// hostkey: makes (or with --show reads) a host key and prints its key text
// and known-hosts line.
int HostKey(const std::vector<std::string>& args) {
  std::string out, show, host, port_text;
  uint64_t bits = kFsdHostKeyBitsDefault;
  bool force = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // `slot` picks which string the next argument fills. --bits is the one valued option parsed as
    // a number instead.
    std::string* slot = a == "--out" ? &out : a == "--show" ? &show : a == "--host" ? &host
                        : a == "--port" ? &port_text : nullptr;
    if (slot || a == "--bits") {
      if (i + 1 >= args.size()) return Usage((a + " needs a value").c_str());
      if (slot) {
        *slot = args[++i];
      } else if (FsdParseNumber(args[++i], kFsdHostKeyBitsMin, kFsdHostKeyBitsMax, &bits) != 0) {
        return Usage("--bits must be a number from 2048 to 4096");
      }
    } else if (a == "--force") {
      force = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage(("unknown option: " + a).c_str());
    } else {
      return Usage(("unexpected argument: " + a).c_str());
    }
  }
  // Exactly one of --out and --show must be given: both missing and both present are refused
  // alike.
  if (out.empty() == show.empty()) return Usage("hostkey needs either --out KEY.pem or --show KEY.pem");
  uint64_t port = kDefaultPort;
  if (!port_text.empty() && FsdParseNumber(port_text, 1, 65535, &port) != 0) return Usage("--port must be from 1 to 65535");
  // Without --host, the machine's own name is pinned. An empty name counts as unknown.
  if (host.empty()) {
    char name[256];
    if (PlatComputerName(name, sizeof name) != 0 || !*name) return RVCommandFail("this machine's name is unknown; give --host");
    host = name;
  }
  RVKnownHost pinned{};
  pinned.machine = host;
  pinned.port = static_cast<int>(port);
  pinned.signs_transcript = 1;  // tqfsd always signs the transcript
  // The line must read back: a name that does not fit is refused here.
  RVKnownHosts check;
  // The line is built and parsed back. A host that cannot be written as a valid line parses to no
  // entry and is refused before any key is made.
  RVKnownHostsParse(RVKnownHostLine(pinned) + "\n", "(--host)", &check);
  if (check.hosts.size() != 1) return Usage("--host must be 1 to 127 bytes without spaces or control characters");

  if (RVCryptoInitLibBare() != 0) return RVCommandFail("the crypto library cannot be started");
  std::string error;
  // With --out, the freshly written file is read back, so the printed text and pin come from the
  // file exactly as the server will read it.
  const std::string& file = show.empty() ? out : show;
  if (!out.empty() && FsdHostKeyGenerate(out.c_str(), static_cast<int>(bits), force ? 1 : 0, &error) != 0)
    return RVCommandFail(error);
  FsdHostKey key;
  if (FsdHostKeyRead(file.c_str(), &key, &error) != 0) return RVCommandFail(error);
  // The pin is copied into the known-hosts entry, so the second printed line pins this key for the
  // chosen host and port.
  std::memcpy(pinned.pin, key.pin, sizeof pinned.pin);
  std::printf("%s\n%s\n", key.text.c_str(), RVKnownHostLine(pinned).c_str());
  FsdHostKeyFree(&key);
  return std::fflush(stdout) == 0 ? 0 : RVCommandFail("cannot write the key text");
}

// serve: answers logins until stopped.
// serve, or with `check` only the validation: the configuration read and
// every file it names opened (host key, accounts, DH group, root), then
// "configuration valid" or what is wrong.
int Serve(std::vector<std::string> args, bool check) {
  // Only the first --check is removed, so the configuration parser never sees it. `check` also
  // comes from the command name.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--check") {
      check = true;
      args.erase(args.begin() + static_cast<long>(i));
      break;
    }
  }
  FsdConfig config;
  std::string error;
  if (FsdConfigParse(args, &config, &error) != 0) {
    // In check mode a bad configuration exits 1 with just the message, not 2 with the usage text.
    if (check) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    return Usage(error.c_str());
  }
  if (RVCryptoInitLibBare() != 0 || RVExtInit() != 0) return RVCommandFail("the connection runtime cannot be started");
  // FsdServeRun receives the pointer's address, so the server that is closed and deleted below is
  // whatever `server` points to after the run.
  FsdServer* server = new FsdServer;
  int rc = FsdServerOpen(config, server, &error);
  if (rc == 0 && check) {
    std::printf("tqfsd: configuration valid%s%s\n", config.config_file.empty() ? "" : ": ", config.config_file.c_str());
  } else if (rc == 0) {
    FsdLogOpen(config.log_file, config.log_level);
    rc = FsdServeRun(&server, args, &error);
  }
  // The server is closed after both a failed and a successful open.
  FsdServerClose(server);
  delete server;
  RVExtShutdown();
  return rc == 0 ? 0 : RVCommandFail(error);
}

}  // namespace

int main(int argc, char** argv) {
  RVCommandStart("tqfsd");
  // Without a command there is nothing to dispatch, so the result is the usage exit 2.
  if (argc < 2) return Usage("no command");
  std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  // A help request is answered before any command is checked or any library started.
  if (RVCommandAsksHelp(command, args)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "passwd") {
    // Only passwd starts the crypto library here. hostkey and serve start it themselves, after
    // their arguments are validated.
    if (RVCryptoInitLibBare() != 0) return RVCommandFail("the crypto library cannot be started");
    return Passwd(args);
  }
  if (command == "hostkey") return HostKey(args);
  if (command == "serve") return Serve(args, false);
  if (command == "check") return Serve(args, true);
  return Usage(("unknown command: " + command).c_str());
}
