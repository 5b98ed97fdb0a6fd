// The tool's logon dialog: asks the user for a user name and password when
// a login has none (the layout "logon.xml": USERNAME, PASSWORD, OK,
// CANCEL and the keys KD_ACCEPT, KD_CANCEL, KD_ESCAPE).
#pragma once

#include <string>

// User codes of the dialog's names (names compared exactly).
constexpr int kLogonUserName = 28201;  // USERNAME
constexpr int kLogonPassword = 28202;  // PASSWORD
constexpr int kLogonOk = 28103;        // OK
constexpr int kLogonCancel = 28102;    // CANCEL and key KD_CANCEL
constexpr int kLogonAccept = 28101;    // key KD_ACCEPT
constexpr int kLogonEscape = 28108;    // key KD_ESCAPE

// Most bytes of the user name read back.
constexpr size_t kLogonUserMax = 127;

// Shows the logon dialog titled `title` with `user` and the password
// (`password`, in the current scrambled form; shown unscrambled, empty
// when it cannot be: shorter than the key letters, or an odd number of
// digits) filled in. "logon.xml" comes from the
// layout directory, else from the common layout directory; when neither
// loads, "Cannot Build Logon GUI: Reason: %s" is reported with the
// reader's reason. The main window, if any, owns the dialog and is inert
// while it is open, then enabled and raised.
// Accept (OK, KD_ACCEPT): 0 with the user name (at most kLogonUserMax
// bytes) in `user` and the password scrambled in the current form in
// `password`. Cancel (CANCEL, KD_CANCEL, KD_ESCAPE, the window's close
// request) or a failure: -1, both left as they were.
// Runs on the window thread; from another thread the caller waits while
// the window thread shows it (its loop, timers and other windows go on).
int UpdLogonDialog(const char* title, std::string* user, std::string* password);

// The login's dialog hook over UpdLogonDialog (RVLoginHooks::dialog): the
// password in and out in plain text. `ctx` is not used.
int ToolLogonDialogHook(void* ctx, const char* title, std::string* user, std::string* password);
