// What `tqfsd serve` runs with: the configuration file (statement syntax,
// one `Key Value` a line) and the command-line options over it, read into
// one record. Test switches and the record file come only from the command
// line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "connection/auth_common.h"

// Test-only misbehaviours: each changes one step of the login.
enum FsdMisbehaveKind : int {
  FSD_MB_DROP_AFTER = 1,    // arg: open, 1031, 1032, 1033-mid, 1038, 1039, 1043
  FSD_MB_SIGN_OTHER_BYTES,  // both signatures over other bytes
  FSD_MB_SIGN_OTHER_KEY,    // both signatures with another key
  FSD_MB_NO_TRANSCRIPT,     // 1038's string empty
  FSD_MB_IV33,              // its 1036 announces a 33-byte vector
  FSD_MB_OUT_OF_ORDER,      // 1033 before 1034
  FSD_MB_SKIP_KEYS_FIRST,   // 1054 before anything of the key phase
  FSD_MB_PLAIN_LOGIN,       // 1007 without 1031
  FSD_MB_NEW_KEYS_NONE,     // its 1044 has algorithm 1
  FSD_MB_REUSE_N,           // arg: n of 1045
  FSD_MB_STATUS,            // arg: the 8000 status sent instead of accepting
  FSD_MB_OPTION,            // args: selector, mask, values of a 5007 before acceptance
  FSD_MB_INFO_FLOOD,        // arg: count of 7001 texts
  FSD_MB_ERROR_TEXT,        // arg: a 7000 text
  FSD_MB_PROVE_LOCAL,       // arg: the path of a 1030 before 1040
  FSD_MB_ACCEPT_WITHOUT_AUTH, // acceptance right after the key phase
  FSD_MB_ACCEPT_REPLAYS,    // reuse proofs accepted without the counter check
  // the file service's
  FSD_MB_OPEN_SILENT,       // opens never answered
  FSD_MB_BLOCK_OVERRUN,     // the first block's length 100 above the bytes carried
  FSD_MB_EMPTY_BLOCKS,      // every read next answered with empty blocks
  FSD_MB_ERROR_MIDFILE,     // the second read next answered with a failure (code 5)
  FSD_MB_DROP_MIDFILE,      // the connection dropped after the first block
  FSD_MB_PING_STALL,        // after the first block, only pings
  FSD_MB_CORRUPT_FRAME,     // one frame of the second block corrupted once
};

// One misbehaviour with its argument.
struct FsdMisbehave {
  int kind;          // FSD_MB_*
  std::string text;  // the argument as given
  int64_t n[3];      // its numbers, where it has any
};

struct FsdConfig {
  std::string host_key_file;
  std::string accounts_file;
  std::vector<std::string> listen = {"127.0.0.1"}; // 127.0.0.1, 0.0.0.0, ::1 or ::
  int port = 1412;                         // 0: any free port
  std::string port_file;                   // the bound port is written here
  int version[3] = {4, 6, 1};              // in the acceptance
  std::vector<RVCipherEntry> offer = {{4, 256, 2}, {4, 128, 2}};
  std::string dh = "ffdhe3072";            // group name or PEM file
  int methods = RV_AUTH_PASSWORD | RV_AUTH_PROOF; // 1040's mask
  int plain = 0;                           // the plain 1007 login instead of 1031
  int kind = 0;                            // 1040's kind
  int form_version = 301;                  // 1007's password-form version
  int strict = 1;                          // strict or legacy security
  int fail_delay_ms = 1000;                // wait before a failed login's answer
  std::string record;                      // the record file, empty: none
  int max_connections = 0;                 // 0: no limit
  std::vector<FsdMisbehave> misbehave;
  int reuse_material = 32;                 // n of 1045
  std::string root;                        // the served root; empty: no file is served
  int block_size = 65534;                  // largest block of a read-next reply
  int open_files = 64;                     // files one connection may have open
  std::string config_file;                 // the configuration file read, empty: none
  int max_clients = 256;                   // connections served at once
  int max_per_address = 32;                // of them from one address
  int login_grace = 30;                    // seconds a client has to log in
  int idle_time = 900;                     // seconds a logged-in client may stay silent; 0: no bound
  int max_message = 1 << 20;               // bytes of the largest message taken
  int maintenance = 0;                     // logins answered "maintenance" (32762)
  std::string log_file;                    // the log file; empty: standard error
  int log_level = 1;                       // 0 the listening process's lines only, 1 also connections and files
};

// Reads the options of `tqfsd serve` (the words after "serve") into *out:
// the configuration file of --config first, then every other option over
// it. 0, or -1 with what is wrong in *error (every fault of the file, one a
// line, each with its line number).
int FsdConfigParse(const std::vector<std::string>& args, FsdConfig* out, std::string* error);

// Reads the configuration file text `text` (named `path` in messages) over
// *c. 0, or -1 with one line per fault in *error ("PATH:LINE: ...").
int FsdConfigReadText(const std::string& path, const std::string& text, FsdConfig* c, std::string* error);

// The misbehaviour of `kind` configured, or null.
const FsdMisbehave* FsdMisbehaving(const FsdConfig& config, int kind);

// 1 when the drop-after misbehaviour names `step`.
int FsdDropAfter(const FsdConfig& config, const char* step);
