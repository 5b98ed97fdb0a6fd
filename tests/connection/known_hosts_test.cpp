// The client's known-hosts file: the reader's tables (good lines, refused
// lines with their warnings, duplicates), lookups, and trust on first use,
// the transcript mark and rewrites that keep every line.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "connection/known_hosts.h"
#include "crypto/crypto_runtime.h"
#include "platform/file.h"
#include "runtime/report.h"
#include "tests/support/temp_system.h"

namespace {

// Collects the text of every report, whatever its level, for the current test or case.
std::vector<std::string> g_reports;

void Capture(const char* text) { g_reports.push_back(text); }

const std::string kHex(64, 'a');
const std::string kOtherHex(64, 'b');

class KnownHosts : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RVCryptoInitLibBare(), 0);
    // One function backs all three hooks, so reports of every level land in g_reports. The table
    // is static so it outlives SetUp.
    static const RVReportHooks hooks = {Capture, Capture, Capture};
    RVSetReportHooks(&hooks);
    g_reports.clear();
  }
  // Resetting the hooks stops later tests in the same binary from pushing into g_reports.
  void TearDown() override { RVSetReportHooks(nullptr); }

  std::string File() const { return sys_.path("known.txt"); }

  // A host of the given name and port, pinned to bytes of `fill`.
  static RVKnownHost Host(const std::string& machine, int port, unsigned char fill, int signs = 0) {
    // Value-initialising zeroes every field. The pin is then filled with `fill`, so hosts that
    // differ only in `fill` differ in their pin.
    RVKnownHost h{};
    h.machine = machine;
    h.port = port;
    for (unsigned char& b : h.pin) b = fill;
    h.signs_transcript = signs;
    return h;
  }

  TempSystem sys_;
};

TEST_F(KnownHosts, ReaderTable) {
  // Accepted lines allow tabs, repeated blanks, a trailing "\r", an upper-case "SHA256:" and
  // upper-case hex. Refused lines include a machine over 127 bytes or with a control character, a
  // port outside 1 to 65535 or with a sign or leading zeros, anything but exactly 64 hex digits, a
  // mark other than the two words, a wrong field count, and a line over 1023 bytes.
  struct Case {
    std::string line;
    const char* why;  // null: accepted
  } cases[] = {
      {"srv.example 1412 sha256:" + kHex + " signs-transcript", nullptr},
      {"\tSRV2.example\t\t1  SHA256:" + std::string(64, 'F') + "  challenge-only \r", nullptr},
      {"::1 65535 sha256:" + kHex + " challenge-only", nullptr},
      {"fe80::1%eth0 80 sha256:" + kHex + " challenge-only", nullptr},
      {std::string(127, 'm') + " 7 sha256:" + kHex + " challenge-only", nullptr},
      {std::string(128, 'm') + " 7 sha256:" + kHex + " challenge-only", "machine name longer than 127 bytes"},
      {"bell\a 7 sha256:" + kHex + " challenge-only", "control character"},
      {"h 0 sha256:" + kHex + " challenge-only", "port"},
      {"h 65536 sha256:" + kHex + " challenge-only", "port"},
      {"h 99999 sha256:" + kHex + " challenge-only", "port"},
      {"h -1 sha256:" + kHex + " challenge-only", "port"},
      {"h +1 sha256:" + kHex + " challenge-only", "port"},
      {"h abc sha256:" + kHex + " challenge-only", "port"},
      {"h 001412 sha256:" + kHex + " challenge-only", "port"},
      {"h 1 sha1:" + kHex + " challenge-only", "sha256:"},
      {"h 1 sha256:" + kHex.substr(1) + " challenge-only", "sha256:"},
      {"h 1 sha256:" + kHex + "0 challenge-only", "sha256:"},
      {"h 1 sha256:" + kHex.substr(1) + "g challenge-only", "sha256:"},
      {"h 1 sha256:" + kHex + " yes", "the mark"},
      {"h 1 sha256:" + kHex, "not MACHINE PORT"},
      {"h 1 sha256:" + kHex + " challenge-only extra", "not MACHINE PORT"},
      {"garbage", "not MACHINE PORT"},
      {"h 1 sha256:" + kHex + " challenge-only " + std::string(1000, ' '), "longer than 1023 bytes"},
  };
  for (const Case& c : cases) {
    g_reports.clear();
    std::string text = "# pinned\n\nfirst 1 sha256:" + kOtherHex + " challenge-only\n" + c.line + "\nlast 2 sha256:" +
                       kOtherHex + " signs-transcript";
    RVKnownHosts hosts;
    RVKnownHostsParse(text, "kh", &hosts);
    // All five lines are kept, including the comment, the blank line and a refused line.
    EXPECT_EQ(hosts.lines.size(), 5u);
    ASSERT_EQ(hosts.hosts.size(), c.why ? 2u : 3u) << c.line;
    EXPECT_EQ(hosts.hosts.front().machine, "first");
    EXPECT_EQ(hosts.hosts.back().machine, "last");
    EXPECT_EQ(hosts.hosts.back().signs_transcript, 1);
    if (c.why) {
      ASSERT_EQ(g_reports.size(), 1u) << c.line;
      // rfind at position 0 is a prefix test.
      EXPECT_EQ(g_reports[0].rfind("Known hosts kh line 4 refused: ", 0), 0u) << g_reports[0];
      EXPECT_NE(g_reports[0].find(c.why), std::string::npos) << c.line << ": " << g_reports[0];
    } else {
      EXPECT_TRUE(g_reports.empty()) << c.line << ": " << g_reports[0];
      // host_line maps a host's index to its zero-based line index, so the case line is index 3.
      EXPECT_EQ(hosts.host_line[1], 3u);
    }
  }
  // The line written for a host reads back as that host.
  RVKnownHost h = Host("Srv", 1412, 0x5c, 1);
  RVKnownHosts back;
  // The text written by RVKnownHostLine is parsed back to check that it round-trips.
  RVKnownHostsParse(RVKnownHostLine(h), "kh", &back);
  ASSERT_EQ(back.hosts.size(), 1u);
  EXPECT_EQ(back.hosts[0].machine, "Srv");
  EXPECT_EQ(back.hosts[0].port, 1412);
  EXPECT_EQ(std::string(back.hosts[0].pin, back.hosts[0].pin + 32), std::string(32, '\x5c'));
  EXPECT_EQ(back.hosts[0].signs_transcript, 1);
}

TEST_F(KnownHosts, LookupByMachineWithoutCaseAndPort) {
  std::string text = "Srv.Example 1412 sha256:" + kHex + " challenge-only\n" +
                     "srv.example 1413 sha256:" + kOtherHex + " signs-transcript\n" +
                     "SRV.EXAMPLE 1412 sha256:" + kOtherHex + " signs-transcript\n" +  // the first counts
                     "::1 1412 sha256:" + kOtherHex + " challenge-only\n";
  RVKnownHosts hosts;
  RVKnownHostsParse(text, "kh", &hosts);
  // Machine names compare without case, so the third line repeats the first line's machine and
  // port. It is reported and dropped, and the first line is kept.
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0], "Known hosts kh line 3 refused: the machine and port are pinned on an earlier line");
  // Only case is ignored. A prefix, a trailing dot or a differently written address ("::01"
  // against "::1") does not match, and the port must match too.
  struct Case {
    const char* machine;
    int port;
    int found_line;  // -1: none
  } cases[] = {{"srv.example", 1412, 0}, {"SRV.example", 1413, 1}, {"srv.example", 1414, -1},
               {"srv.exampl", 1412, -1}, {"srv.example.", 1412, -1}, {"::1", 1412, 3},
               {"::01", 1412, -1}, {"", 1412, -1}};
  for (const Case& c : cases) {
    const RVKnownHost* h = RVKnownHostsFind(hosts, c.machine, c.port);
    if (c.found_line < 0) {
      EXPECT_EQ(h, nullptr) << c.machine << ":" << c.port;
    } else {
      ASSERT_NE(h, nullptr) << c.machine << ":" << c.port;
      // The pointer difference gives the host's index, which host_line turns into a zero-based
      // line number.
      EXPECT_EQ(hosts.host_line[static_cast<size_t>(h - hosts.hosts.data())], static_cast<size_t>(c.found_line));
    }
  }
}

TEST_F(KnownHosts, TrustOnFirstUseMismatchAndMark) {
  const std::string file = File();
  RVKnownHost a = Host("srv.example", 1412, 0x11);
  // Starts at -1 so the test can see that a check overwrote it.
  int signs = -1;
  // No file: nothing known; the first contact makes it, writable by its owner only.
  EXPECT_EQ(RVKnownHostsCheck(file.c_str(), "srv.example", 1412, a.pin, &signs), RV_HOST_UNKNOWN);
  ASSERT_EQ(RVKnownHostsAdd(file.c_str(), a), 0);
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(RVKnownHostsCheck(file.c_str(), "SRV.example", 1412, a.pin, &signs), RV_HOST_PINNED);
  EXPECT_EQ(signs, 0);
  // Another key for the same machine and port is a mismatch, and never added.
  RVKnownHost b = Host("srv.example", 1412, 0x22);
  EXPECT_EQ(RVKnownHostsCheck(file.c_str(), "srv.example", 1412, b.pin, &signs), RV_HOST_MISMATCH);
  // A second pin for a machine and port that are already pinned is neither added nor allowed to
  // receive the mark.
  EXPECT_EQ(RVKnownHostsAdd(file.c_str(), b), -1);
  EXPECT_EQ(RVKnownHostsMarkSigns(file.c_str(), "srv.example", 1412, b.pin), -1);
  EXPECT_EQ(RVKnownHostsCheck(file.c_str(), "srv.example", 1412, a.pin, &signs), RV_HOST_PINNED);
  // Another port is another server.
  EXPECT_EQ(RVKnownHostsCheck(file.c_str(), "srv.example", 1413, a.pin, &signs), RV_HOST_UNKNOWN);
  // An administrator's comments and garbage survive rewrites, the mark is set once.
  std::string text;
  ASSERT_EQ(PlatReadFile(file.c_str(), &text), 0);
  // Adds a comment, a line that cannot be parsed, and a tail with no line break, to check that
  // rewrites keep them.
  text = "# pinned by hand\nnot a line\n" + text + "# tail without line break";
  ASSERT_EQ(PlatWriteFileAtomic(file.c_str(), text, 0644), 0);
  ASSERT_EQ(RVKnownHostsMarkSigns(file.c_str(), "Srv.Example", 1412, a.pin), 0);
  // Marking a host that already carries the mark still returns 0.
  EXPECT_EQ(RVKnownHostsMarkSigns(file.c_str(), "srv.example", 1412, a.pin), 0);
  EXPECT_EQ(RVKnownHostsMarkSigns(file.c_str(), "other", 1412, a.pin), -1);
  ASSERT_EQ(RVKnownHostsAdd(file.c_str(), Host("::1", 1412, 0x33, 1)), 0);
  a.signs_transcript = 1;
  std::string now;
  ASSERT_EQ(PlatReadFile(file.c_str(), &now), 0);
  // The pinned line is rewritten in place with its mark, the tail gains a line break, and the new
  // host is appended at the end.
  EXPECT_EQ(now, "# pinned by hand\nnot a line\n" + RVKnownHostLine(a) + "\n# tail without line break\n" +
                     RVKnownHostLine(Host("::1", 1412, 0x33, 1)) + "\n");
  EXPECT_EQ(RVKnownHostsCheck(file.c_str(), "srv.example", 1412, a.pin, &signs), RV_HOST_PINNED);
  EXPECT_EQ(signs, 1);
  // A machine name that would not read back is not written.
  EXPECT_EQ(RVKnownHostsAdd(file.c_str(), Host("two words", 1, 0x44)), -1);
  EXPECT_EQ(RVKnownHostsAdd(file.c_str(), Host(std::string(128, 'x'), 1, 0x44)), -1);
}

TEST_F(KnownHosts, LinksAndUnreadableFilesTrustNothing) {
  const std::string target = sys_.path("real.txt"), link = File();
  RVKnownHost a = Host("srv", 1412, 0x11);
  std::string line = RVKnownHostLine(a) + "\n";
  ASSERT_EQ(PlatWriteFileAtomic(target.c_str(), line, 0644), 0);
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  int signs = 0;
  // Through a symbolic link, the check returns -1 instead of reporting the host as unknown.
  EXPECT_EQ(RVKnownHostsCheck(link.c_str(), "srv", 1412, a.pin, &signs), -1);
  EXPECT_EQ(RVKnownHostsAdd(link.c_str(), Host("new", 1, 0x22)), -1);
  EXPECT_EQ(RVKnownHostsMarkSigns(link.c_str(), "srv", 1412, a.pin), -1);
  std::string kept;
  ASSERT_EQ(PlatReadFile(target.c_str(), &kept), 0);
  // The refused add and mark left the link's target unchanged.
  EXPECT_EQ(kept, line);
  EXPECT_FALSE(g_reports.empty());
  // A file over 1 MiB is not read at all.
  const std::string big = sys_.path("big.txt");
  // One valid line followed by kRVKnownHostsFileMax '#' characters is over the size limit, so even
  // that line is not found.
  ASSERT_EQ(PlatWriteFileAtomic(big.c_str(), line + std::string(kRVKnownHostsFileMax, '#'), 0644), 0);
  EXPECT_EQ(RVKnownHostsCheck(big.c_str(), "srv", 1412, a.pin, &signs), -1);
  // A directory that does not exist: nothing known, nothing written.
  const std::string nowhere = sys_.path("missing/known.txt");
  // A missing directory only means nothing is known, but Add does not create the directory and
  // fails.
  EXPECT_EQ(RVKnownHostsCheck(nowhere.c_str(), "srv", 1412, a.pin, &signs), RV_HOST_UNKNOWN);
  EXPECT_EQ(RVKnownHostsAdd(nowhere.c_str(), a), -1);
}

TEST_F(KnownHosts, PinIsTheSha256OfTheKeyText) {
  unsigned char pin[kRVKnownHostPinBytes];
  ASSERT_EQ(RVKnownHostPin("abc", pin), 0);
  RVKnownHost h = Host("h", 1, 0);
  // Only 32 bytes are copied, the size of a SHA-256 digest.
  std::copy(pin, pin + 32, h.pin);
  // A host with the mark unset is written with "challenge-only", and its pin as 64 lower-case hex
  // digits.
  EXPECT_EQ(RVKnownHostLine(h),
            "h 1 sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad challenge-only");
  // The known-hosts file lives in the installation's Config directory.
  EXPECT_EQ(RVKnownHostsPath(), sys_.home() + "/TQUpdate/Config/tqfs-known-hosts.txt");
}

}  // namespace
