// Running shell command lines from tests, standard output and error apart.
#include "tests/support/shell.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

int RunSplit(const std::string& command, std::string* out, std::string* err) {
  std::string err_file = (std::filesystem::temp_directory_path() / "tqtest-run-XXXXXX").string();
  // mkstemp only reserves a unique name; the descriptor is closed because the shell reopens the
  // file by name.
  int fd = ::mkstemp(err_file.data());
  if (fd >= 0) ::close(fd);
  // The parentheses make the 2> redirection cover the whole command line, pipelines included.
  std::string full = "( " + command + " ) 2>" + Quoted(err_file);
  FILE* p = ::popen(full.c_str(), "r");
  if (!p) return -1;
  std::string stdout_text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) stdout_text.append(buf, n);
  int status = ::pclose(p);
  if (out) *out = stdout_text;
  if (err) {
    std::ifstream in(err_file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    *err = text.str();
  }
  ::unlink(err_file.c_str());
  // A command killed by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quoted(const std::string& text) {
  std::string q = "'";
  // Each ' becomes '\'' (close, escaped quote, reopen): it's becomes 'it'\''s'.
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}
