// Running shell command lines from tests.
#pragma once

#include <string>

// Runs a command through /bin/sh; standard output into *out, standard error
// into *err (each when not null). Returns the exit code (-1 when killed).
int RunSplit(const std::string& command, std::string* out, std::string* err);

// Single-quotes a text for /bin/sh.
std::string Quoted(const std::string& text);
