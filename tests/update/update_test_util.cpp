// Helpers of the end-to-end update tests.
#include "tests/update/update_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/work_file.h"
#include "platform/error.h"
#include "platform/named_mutex.h"
#include "runtime/env.h"
#include "tests/fetch/fetch_test_util.h"
#include "tests/support/child.h"
#include "tests/support/log_texts.h"
#include "tests/support/xvfb.h"

namespace updt {

// Each program the tests run is addressed by its path under the build tree, so the tests use the
// freshly built binaries and not any installed copy.
const std::string kTqupdd = TQ_BINARY_DIR "/service/tqupdd";
const std::string kTqupdreq = TQ_BINARY_DIR "/service/tqupdreq";
const std::string kTqupdpub = TQ_BINARY_DIR "/fetch/tqupdpub";
const std::string kTqmsi = TQ_BINARY_DIR "/platform/tqmsi";
const std::string kTqreg = TQ_BINARY_DIR "/platform/tqreg";
const std::string kTqsc = TQ_BINARY_DIR "/platform/tqsc";

namespace {

// FNV-1a of a text: a stable source of GUID digits.
uint64_t Fnv(const std::string& text) {
  // Each byte is XORed in and the sum is then multiplied, so a change in any byte alters all later
  // bits. The same text always yields the same value.
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

// A GUID in braces whose digits come from `seed`.
std::string Guid(const std::string& seed) {
  uint64_t a = Fnv(seed);
  uint64_t b = Fnv(seed + "#");
  char buf[64];
  // The literal 4 and 8 give the digits the fixed version and variant positions of a random GUID.
  // Most digits come from `a`, and the last 15 from a second hash of the seed plus '#'.
  std::snprintf(buf, sizeof buf, "{%08X-%04X-4%03X-8%03X-%012llX}", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFF),
                static_cast<unsigned>((b >> 48) & 0xFFF), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
  return buf;
}

// Replaces every `from` in `text` by `to`.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes past the inserted text, so a `to` that contains `from` is not rescanned.
  // For example, "a"→"aa" on "a" yields "aa", not an endless growth.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Standard output of a command with its standard error dropped; "" and a
// test failure when it does not succeed.
std::string Output(const std::string& command) {
  std::string out;
  std::string err;
  int rc = RunSplit(command, &out, &err);
  EXPECT_EQ(rc, 0) << command << "\n" << err;
  // Callers treat "" as failure: Sign's empty result makes Publish return false.
  return rc == 0 ? out : std::string();
}

// The text without trailing line breaks and blanks.
std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

const char* TransportName(Transport t) {
  // Any value other than http or tqfs is named LocalShare.
  return t == Transport::kHttp ? "http" : t == Transport::kTqfs ? "tqfs" : "LocalShare";
}

MsiTestProduct Product(const std::string& name, const std::string& version, const std::string& extra) {
  MsiTestProduct p;
  p.name = name;
  p.version = version;
  // The product code is seeded by name and version, so each version gets its own code. The upgrade
  // code depends on the name alone, so every version of one product shares it.
  p.product_code = Guid("product " + name + " " + version);
  p.upgrade_code = Guid("upgrade " + name);
  p.extra = extra;
  return p;
}

bool CanRun() { return MsiFixtureToolsPresent() && DevKeyCompiledIn(); }

bool ServeDemoRepository(UpdateSystem* u, Transport t) {
  // Serve must come first: it sets transport_ and port_, which WriteScript (through Where) and
  // Configure read.
  if (!u->Serve(t) || !u->Publish(Product("tqdemo-win64", "1.2.300", "demo.txt"), "pkgs/tqdemo-win64.msi"))
    return false;
  u->WriteScript("Update\n    Name tqdemo-win64\n    InstallFile {src}pkgs/tqdemo-win64.msi\n"
                 "    SignatureFile {src}pkgs/tqdemo-win64.sig\n");
  u->Configure("Prompt");
  return true;
}

void ToolOverDemoRepository::SetUpOver(Transport t) {
  // GTEST_SKIP and ASSERT here return only from this helper, so a fixture's SetUp must check
  // IsSkipped or HasFatalFailure before going on.
  if (!CanRun()) GTEST_SKIP() << "wixl/msibuild or the development key is missing";
  std::string reason;
  if (TqXvfbStart(&reason) < 0) GTEST_SKIP() << "no private X server: " << reason;
  u_ = std::make_unique<UpdateSystem>();
  ASSERT_TRUE(ServeDemoRepository(u_.get(), t));
  tool_ = std::make_unique<TqToolWindow>(&u_->sys(), TQ_BINARY_DIR);
  ASSERT_TRUE(tool_->installed());
  artefacts_ = TQ_X_TEST_ARTIFACT_DIR();
}

void ToolOverDemoRepository::TearDown() {
  // tool_ holds a pointer to u_'s system, so it is destroyed first.
  tool_.reset();
  u_.reset();
}

UpdateSystem::UpdateSystem() {
  // The worker's waits run at one millisecond per second.
  sys_.SetEnv("TQ_TEST_SECOND_MS", "1");
  // Every directory the service and tests write into exists before any configuration or server is
  // set up.
  for (const char* dir : {"home-tq/TQUpdate/Work", "home-tq/TQUpdate/Config", "home-tq/TQUpdate/Log",
                          "home-tq/TQUpdate/bin", "repo", "build"})
    std::filesystem::create_directories(sys_.path(dir));
}

UpdateSystem::~UpdateSystem() {
  // The foreground worker is killed before the server it may be fetching from goes away.
  StopForeground();
  server_.reset();
}

std::string UpdateSystem::Build(const MsiTestProduct& p, const std::string& wxs,
                                const std::map<std::string, std::string>& vars) {
  // The counter is shared by every UpdateSystem in the process, so each build's output name (p1,
  // p2, …) is unique even across tests.
  static int serial = 0;
  std::string log;
  std::string out = "p" + std::to_string(++serial);
  std::string path = MsiFixtureBuild(sys_.path("build"), MSI_FIXTURE_SOURCE(wxs), p, out, vars, &log);
  EXPECT_FALSE(path.empty()) << "wixl failed for " << p.name << ":\n" << log;
  return path;
}

bool UpdateSystem::Publish(const MsiTestProduct& p, const std::string& file, const std::string& wxs,
                           const std::map<std::string, std::string>& vars) {
  std::string built = Build(p, wxs, vars);
  if (built.empty()) return false;
  std::filesystem::path to = Repo(file);
  std::filesystem::create_directories(to.parent_path());
  std::filesystem::copy_file(built, to, std::filesystem::copy_options::overwrite_existing);
  std::string sig = Sign(to.string());
  if (sig.empty()) return false;
  std::string sig_file = to.string();
  // The last four characters are taken to be the extension: "pkgs/tqdemo-win64.msi" gets
  // "pkgs/tqdemo-win64.sig", the name the demo script's SignatureFile expects.
  sig_file.replace(sig_file.size() - 4, 4, ".sig");
  httpt::WriteAll(sig_file, sig + "\n");
  return true;
}

std::string UpdateSystem::Sign(const std::string& path) {
  // The signature's trailing newline is trimmed here; Publish writes it back with exactly one.
  return Trim(Output(kTqupdpub + " sign --key " + Quoted(DevPrivateKey()) + " " + Quoted(path)));
}

bool UpdateSystem::Serve(Transport t) {
  transport_ = t;
  if (t == Transport::kHttp) {
    // StartPythonHttp reports the chosen port through port_; a null server or a port of 0 counts
    // as failure.
    server_ = httpt::StartPythonHttp(Repo(""), &port_);
    EXPECT_TRUE(server_ && port_ > 0) << "python3 -m http.server did not start";
    return server_ && port_ > 0;
  }
  if (t == Transport::kTqfs) {
    fsd_ = std::make_unique<FsdProcess>(Repo(""));
    port_ = fsd_->port();
    EXPECT_GT(port_, 0) << "tqfsd did not start: " << fsd_->Log();
    if (port_ <= 0) return false;
    // The host key pinned for the address and port the service uses.
    std::string pin = Output(FsdProgram() + " hostkey --show " + Quoted(FsdSharedFiles().host_key) +
                             " --host 127.0.0.1 --port " + std::to_string(port_));
    // The first line of the hostkey output is dropped and the rest is stored. If there is no
    // newline, npos + 1 wraps to 0 and the whole output is kept.
    std::string line = pin.substr(pin.find('\n') + 1);
    sys_.WriteFile("home-tq/TQUpdate/Config/tqfs-known-hosts.txt", line);
    return true;
  }
  // LocalShare reads the repository directory directly, so there is no server to start.
  return true;
}

std::string UpdateSystem::Where(const std::string& relative) const {
  // With the empty path the prefix is "" for tqfs, "/" for HTTP and the repository directory for
  // LocalShare. This prefix replaces {src} in scripts.
  if (transport_ == Transport::kTqfs) return relative;
  return transport_ == Transport::kHttp ? "/" + relative : Repo(relative);
}

void UpdateSystem::WriteScript(const std::string& text, bool digest) {
  std::string script = ReplaceAll(text, "{src}", Where(""));
  // Over HTTP the digest file is named as publishers write it, relative to
  // the server's root; a LocalShare copy needs the share's path.
  std::string md_name = transport_ == Transport::kLocalShare ? Where("md.txt") : "md.txt";
  if (digest) script = "MessageDigest Filename=" + md_name + ",Type=sha256\n" + script;
  // The digest is computed from the file after it is written, so it covers the final text,
  // MessageDigest line included.
  httpt::WriteAll(Repo("updscript.txt"), script);
  if (digest) {
    std::string md = Output(kTqupdpub + " digest --type sha256 " + Quoted(Repo("updscript.txt")));
    httpt::WriteAll(Repo("md.txt"), md);
  }
}

void UpdateSystem::Configure(const std::string& install_type, const std::string& extra,
                             const std::string& tqfs_password) {
  std::string text;
  if (transport_ == Transport::kHttp) {
    text = "Protocol http\nServer 127.0.0.1:" + std::to_string(port_) + "\nScript /updscript.txt\n";
  } else if (transport_ == Transport::kTqfs) {
    const FsdFiles& f = FsdSharedFiles();
    // An empty password means the shared account's own. The plain text reaches the scrambler only
    // on its standard input, and only the scrambled form is written to the configuration.
    std::string plain = tqfs_password.empty() ? f.password : tqfs_password;
    std::string stored = Trim(Output("printf '%s\\n' " + Quoted(plain) + " | " + kTqupdpub + " scramble"));
    text = "Protocol tqfs\nServer 127.0.0.1:" + std::to_string(port_) + "\nScript updscript.txt\nUser " + f.user +
           "\nPassword " + stored + "\n";
  } else {
    text = "Protocol LocalShare\nScript \"" + Repo("updscript.txt") + "\"\n";
  }
  // DayOfMonth 32 never matches: the start-up check is the only check.
  text += "InstallType " + install_type +
          "\nLogLevel 9\nStartUpWait 0\nOnStartCheck True\nSchedule DayOfMonth=32,Interval=10M\nMaxLoopCount 1\n" + extra;
  sys_.WriteFile("home-tq/TQUpdate/Config/tqupd-cnf.txt", text);
}

int UpdateSystem::Run(const std::string& args, std::string* out) {
  // Standard input comes from /dev/null, so the service never waits on the terminal.
  return TqRunCommand(kTqupdd + " " + args + " </dev/null", out);
}

void UpdateSystem::StartForeground() {
  // Buffers are flushed before forking so the child does not write the parent's pending output a
  // second time.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Standard input and output go to /dev/null while standard error stays shared. _exit(127) ends
    // a child whose exec failed without running the parent's exit handlers.
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::execl(kTqupdd.c_str(), kTqupdd.c_str(), "--fg", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // A failed fork stores -1, which StopForeground treats as no child.
  foreground_ = pid;
}

void UpdateSystem::StopForeground() {
  if (foreground_ <= 0) return;
  ::kill(foreground_, SIGKILL);
  ::waitpid(foreground_, nullptr, 0);
  foreground_ = -1;
}

bool UpdateSystem::WaitForLog(const std::string& what, int count) {
  // 1200 polls 25 ms apart give about 30 seconds.
  for (int i = 0; i < 1200; ++i) {
    if (CountPart(what) >= count) return true;
    ::usleep(25 * 1000);
  }
  return false;
}

std::string UpdateSystem::Log() const { return sys_.ReadFile("home-tq/TQUpdate/Log/tqupd-log.txt"); }

std::vector<std::string> UpdateSystem::Texts() const {
  size_t consumed = 0;
  // The whole log is reparsed on each call, so counts always reflect the file as it is now.
  return TqLogTexts(Log(), &consumed, true);
}

int UpdateSystem::CountText(const std::string& text) const {
  std::vector<std::string> texts = Texts();
  return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

int UpdateSystem::CountPrefix(const std::string& prefix) const { return static_cast<int>(WithPrefix(prefix).size()); }

int UpdateSystem::CountPart(const std::string& part) const {
  int n = 0;
  // Each log text counts once, however often `part` occurs in it.
  for (const std::string& t : Texts()) n += t.find(part) != std::string::npos;
  return n;
}

std::vector<std::string> UpdateSystem::WithPrefix(const std::string& prefix) const {
  std::vector<std::string> found;
  for (const std::string& t : Texts())
    if (t.compare(0, prefix.size(), prefix) == 0) found.push_back(t);
  return found;
}

bool UpdateSystem::ReadWorkFile(std::string* text) {
  RVInit(nullptr);
  PlatMutex* m = PlatMutexCreate(UpdWorkMutexName().c_str(), nullptr);
  if (!m) return false;
  uint32_t r = PlatMutexWait(m, 30000);
  // An abandoned mutex, as left by a worker killed while holding it, still counts as taken. `text`
  // is written only when the mutex was held and the work file exists.
  bool held = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
  bool exists = held && Exists(WorkFilePath());
  if (exists) *text = httpt::ReadAll(WorkFilePath());
  if (held) PlatMutexRelease(m);
  PlatMutexClose(m);
  return exists;
}

// A log that is already missing is ignored.
void UpdateSystem::ClearLog() { std::remove(sys_.path("home-tq/TQUpdate/Log/tqupd-log.txt").c_str()); }

std::string UpdateSystem::RegValue(const std::string& product, const std::string& value) {
  std::string out;
  std::string key = "HKLM\\SOFTWARE\\TQ Software\\" + product;
  if (RunSplit(kTqreg + " query " + Quoted(key) + " /v " + Quoted(value), &out, nullptr) != 0) return "";
  std::istringstream lines(out);
  std::string line;
  // A matching line looks like "    Version    REG_SZ    1.2.300". The text after the next
  // four-space gap, "1.2.300", is returned. A failed query or a missing value gives "".
  std::string head = "    " + value + "    ";
  while (std::getline(lines, line)) {
    if (line.compare(0, head.size(), head) != 0) continue;
    size_t data = line.find("    ", head.size());
    return data == std::string::npos ? "" : line.substr(data + 4);
  }
  return "";
}

std::vector<std::string> UpdateSystem::InstalledCodes() {
  std::istringstream lines(Output(kTqmsi + " list"));
  std::vector<std::string> codes;
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty() && line[0] == '{') codes.push_back(line.substr(0, line.find(' ')));
  std::sort(codes.begin(), codes.end());
  return codes;
}

std::vector<std::string> UpdateSystem::WorkNames() const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(Work("")))
    if (e.path().filename() != ".keep") names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> UpdateSystem::FilesEndingIn(const std::string& suffix) const {
  std::vector<std::string> found;
  std::error_code ec;
  // The error_code forms end the walk quietly on an unreadable entry instead of throwing. Results
  // are relative to the system root and sorted.
  for (auto it = std::filesystem::recursive_directory_iterator(sys_.root(), ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      found.push_back(std::filesystem::relative(it->path(), sys_.root()).string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

bool UpdateSystem::Exists(const std::string& path) {
  std::error_code ec;
  // An error checking the path reports false rather than throwing.
  return std::filesystem::exists(path, ec);
}

}  // namespace updt
