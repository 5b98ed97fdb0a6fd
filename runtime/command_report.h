// The answers of the administrator commands that need no installation
// (tqupdpub, tqfsd): every line goes to standard error as "<program>: <text>",
// the runtime's reports included.
#pragma once

#include <string>
#include <vector>

// Names the program for every later line and sends the runtime's reports to
// standard error, never to a log. `program` lives as long as the process.
void RVCommandStart(const char* program);

// Writes "<program>: <problem>" (when given) and `usage` to standard error;
// returns the usage exit code 2.
int RVCommandUsage(const char* problem, const char* usage);

// Writes "<program>: <message>" to standard error; returns the failure exit
// code 1.
int RVCommandFail(const std::string& message);

// Whether a command line asks for help: the command "help", "--help" or
// "-h", or "--help" or "-h" among its arguments.
bool RVCommandAsksHelp(const std::string& command, const std::vector<std::string>& args);
