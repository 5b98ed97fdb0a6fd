// The file service of a logged-in connection: open, read next and close of
// files beneath the served root, the record requests refused, and the test
// switches that break the service on purpose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FsdConn;
struct RVMsg;

// One file a connection has open.
struct FsdOpenFile {
  int handle = 0;      // 1 ... 0xFFFE, unique in the connection
  int fd = -1;         // read through this descriptor only
  std::string name;    // the name below the root, for logs
  int64_t bytes = 0;   // bytes sent so far
  int ended = 0;       // the end of the data was sent
  // The next block, read while the client took in the last one: `ahead` is
  // 1 when block[0, ahead_len) holds it (ahead_len -1: the read failed).
  std::vector<unsigned char> block;
  int ahead = 0;
  int64_t ahead_len = 0;
};

// Handles one message of a logged-in client when it belongs to the file
// service (the requests, 6000, 1025): 1 when it did, 0 when it is not one of
// them. The connection may be broken afterwards (a test switch, a client
// that stopped reading).
int FsdFileMessage(FsdConn* c, RVMsg* m);

// Closes every file of the connection, logging each.
void FsdFilesCloseAll(FsdConn* c);

// A text from a client fit for a log line: control characters, "\\" and
// bytes above 0x7E as \xHH, cut at 200 bytes.
std::string FsdPrintable(const std::string& text);

// 1 when the server reports a version above 443 (failures as type 32,767
// with an error code), else 0 (failures as the value 0xFFFF).
int FsdReportsErrors(const FsdConn* c);
