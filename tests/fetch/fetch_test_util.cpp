// Helpers of the fetch tests.
#include "tests/fetch/fetch_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

#include "crypto/crypto_runtime.h"
#include "engine/config.h"
#include "engine/work_entry.h"
#include "fetch/signing_key.h"
#include "runtime/alloc.h"

namespace {

// A file that cannot be opened reads as an empty string rather than failing.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteAll(const std::string& path, const std::string& data) {
  // Parent directories are made first, so nested names such as "sub/pkg.msi" or "pkg.msi/inside"
  // can be written; an existing file is truncated, so a shorter new text fully replaces a longer
  // old one.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

FetchSystem::FetchSystem() {
  server_ = sys().path("server");
  work_ = sys().path("work");
  std::filesystem::create_directories(server_);
  std::filesystem::create_directories(work_);
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd)) old_cwd_ = cwd;
  // The work directory becomes current, so relative destination names given to UpdFetchFile land
  // in it.
  EXPECT_EQ(::chdir(work_.c_str()), 0);
  EXPECT_EQ(RVCryptoInitLib(), 0);
  // Any earlier configuration is freed before the new LocalShare record replaces it, and
  // UpdConfigToFetch runs only after its fields are set.
  UpdFreeConfig();
  g_upd_config = RVAllocRecord<UpdConfig>();
  g_upd_config->protocol = UPD_PROTO_LOCALSHARE;
  g_upd_config->script = RVStrDup("updscript-on-server.txt");
  g_upd_config->server = RVStrDup("update-server");
  UpdConfigToFetch(g_upd_config);
  // Draining the messages here keeps setup output out of each test's first Texts() call.
  Texts();
}

FetchSystem::~FetchSystem() {
  if (g_upd_config) {
    UpdFreeWorkList(g_upd_config->work_list);
    // The pointer is cleared after freeing so later cleanup of the record does not free the list
    // again.
    g_upd_config->work_list = nullptr;
  }
  if (!old_cwd_.empty()) {
    EXPECT_EQ(::chdir(old_cwd_.c_str()), 0);
  }
}

void FetchSystem::WriteServer(const std::string& name, const std::string& data) const { WriteAll(Server(name), data); }
void FetchSystem::WriteWork(const std::string& name, const std::string& data) const { WriteAll(Work(name), data); }
std::string FetchSystem::ReadWork(const std::string& name) const { return ReadAll(Work(name)); }

bool FetchSystem::InWork(const std::string& name) const {
  std::error_code ec;
  // The error_code form returns false instead of throwing when the check itself fails.
  return std::filesystem::exists(Work(name), ec);
}

std::vector<std::string> FetchSystem::WorkNames() const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(work_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string DevPrivateKey() { return std::string(TQ_SOURCE_DIR) + "/keys/dev-signing-private.pem"; }
std::string DevPublicKey() { return std::string(TQ_SOURCE_DIR) + "/keys/dev-signing-public.pem"; }

bool DevKeyCompiledIn() { return Trimmed(ReadAll(DevPublicKey())) == UpdSigningPublicKey(); }

std::string OpensslSignature(const std::string& file, const std::string& private_key, bool over_file) {
  std::string source = over_file ? "cat " + Quoted(file) : "openssl dgst -sha1 -binary " + Quoted(file);
  std::string out;
  // Without `over_file` the file is hashed first and `-sign` hashes again, so the signature covers
  // the SHA-1 of the raw digest; base64 -w0 keeps it on one line.
  int rc = RunSplit(source + " | openssl dgst -sha1 -sign " + Quoted(private_key) + " | base64 -w0", &out, nullptr);
  EXPECT_EQ(rc, 0);
  return Trimmed(out);
}

std::string OpensslDigest(const std::string& file, const std::string& type) {
  std::string out;
  int rc = RunSplit("openssl dgst -" + type + " -binary " + Quoted(file) + " | base64 -w0", &out, nullptr);
  EXPECT_EQ(rc, 0);
  return Trimmed(out);
}

UpdEntry* NewEntry(const std::string& install_file, const std::string& signature_file) {
  UpdEntry* e = RVAllocRecord<UpdEntry>();
  e->name = RVStrDup("product");
  e->install_file = RVStrDup(install_file.c_str());
  e->signature_file = RVStrDup(signature_file.c_str());
  return e;
}

