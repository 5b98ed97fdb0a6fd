// Readers of the remote file requests; see fsd_requests.h.
#include "server/fsd_requests.h"

// Fields are read in wire order and any short read fails the whole request. *out is written only
// after the body has been consumed exactly, so a refused body leaves it as it was.
int FsdReadOpenRequest(const FsdBytes& body, FsdOpenRequest* out) {
  FsdReader r = FsdReaderOf(body);
  FsdOpenRequest q;
  int count = 0;
  if (FsdGetLong(&r, &q.mode) != 0 || FsdGetStr(&r, &q.file_class, kFsdClassMax) != 0 ||
      FsdGetLong(&r, &q.flags) != 0 || FsdGetStr(&r, &q.name, 0xFFFF) != 0 || FsdGetShort(&r, &count) != 0)
    return -1;
  // The count is bounded before any directory string is read, so a body cannot make the loop run
  // more than 64 times.
  if (count > kFsdSearchDirsMax) return -1;
  for (int i = 0; i < count; ++i) {
    std::string dir;
    if (FsdGetStr(&r, &dir, 0xFFFF) != 0) return -1;
    q.dirs.push_back(std::move(dir));
  }
  if (!FsdReaderDone(r)) return -1;
  *out = std::move(q);
  return 0;
}

int FsdReadReadNextRequest(const FsdBytes& body, FsdReadNextRequest* out) {
  FsdReader r = FsdReaderOf(body);
  FsdReadNextRequest q{};
  if (FsdGetShort(&r, &q.handle) != 0 || FsdGetShort(&r, &q.key) != 0 || FsdGetShort(&r, &q.batch) != 0 ||
      FsdGetLong(&r, &q.mode) != 0 || !FsdReaderDone(r))
    return -1;
  // Takes the short as signed: 0xFFFF becomes -1 and 0x8000 becomes -32768, while 0x7FFF stays
  // 32767.
  if (q.batch >= 0x8000) q.batch -= 0x10000;
  *out = q;
  return 0;
}

int FsdReadHandle(const FsdBytes& body, int exact, int* handle) {
  FsdReader r = FsdReaderOf(body);
  if (FsdGetShort(&r, handle) != 0) return -1;
  // With `exact` 0, any bytes after the handle are ignored.
  if (exact && !FsdReaderDone(r)) return -1;
  return 0;
}
