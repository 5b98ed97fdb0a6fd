// The remote file requests a logged-in client sends, and strict readers of
// their bodies. Bodies are untrusted: a reader takes exactly the fields of
// the layout and refuses a body that ends early or carries more.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/fsd_messages.h"

// Request types.
enum : int {
  FSD_REQ_OPEN = 1,
  FSD_REQ_CLOSE = 2,
  FSD_REQ_READ_KEY = 3,
  FSD_REQ_DELETE = 5,
  FSD_REQ_WRITE = 6,
  FSD_REQ_POSITION = 7,
  FSD_REQ_READ_NEXT = 8,
  FSD_REQ_KEY_IMAGE_1 = 12,
  FSD_REQ_KEY_IMAGE_2 = 13,
  FSD_REQ_READ_RELATIVE = 15,
  FSD_MSG_NO_MAIN_SERVER = 6000,  // the client has no main server connection
  FSD_MSG_APPLICATION = 1025,     // the client's application name
};

// The failure reply type, and the error codes it carries.
enum : int {
  FSD_REPLY_FAILURE = 32767,
  FSD_ERR_FILE_NOT_FOUND = 2,
  FSD_ERR_PATH_NOT_FOUND = 3,
  FSD_ERR_TOO_MANY_OPEN = 4,
  FSD_ERR_ACCESS_DENIED = 5,
  FSD_ERR_INVALID_HANDLE = 6,
  FSD_ERR_READ_FAULT = 30,
  FSD_ERR_NOT_SUPPORTED = 50,
  FSD_ERR_INVALID_PARAMETER = 87,
  FSD_ERR_INVALID_NAME = 123,
};

// The short that means "no value": no handle, the end of the data.
constexpr int kFsdNoValue = 0xFFFF;
// Largest block of file data in one reply (its length is a short below 0xFFFF).
constexpr int kFsdBlockMax = 65534;
// The only open mode and file class served.
constexpr int32_t kFsdOpenMode = 0;
constexpr const char kFsdBinaryClass[] = "sys.t_binary";
// Search directories taken in one open request.
constexpr int kFsdSearchDirsMax = 64;
// Longest file class and search directory taken.
constexpr size_t kFsdClassMax = 255;

// Open (1): long mode, string class, long flags, string name, short count
// and that many directory strings.
struct FsdOpenRequest {
  int32_t mode;
  std::string file_class;
  int32_t flags;
  std::string name;                 // up to 65,535 bytes as received
  std::vector<std::string> dirs;
};
int FsdReadOpenRequest(const FsdBytes& body, FsdOpenRequest* out);

// Read next (8): short handle, short key, short batch, long mode. The batch
// is signed as sent (a value below 1 is the caller's to refuse).
struct FsdReadNextRequest {
  int handle;
  int key;
  int batch;
  int32_t mode;
};
int FsdReadReadNextRequest(const FsdBytes& body, FsdReadNextRequest* out);

// A request whose body starts with the short handle (close, and the record
// requests whose remaining fields are not served): the handle. 0 or -1
// (fewer than two bytes; `exact` also refuses anything after the handle).
int FsdReadHandle(const FsdBytes& body, int exact, int* handle);
