// Fuzzes the listening process's reader of its connection processes'
// requests (the live logins): the input is a sequence of frame bodies
// (2-byte length and the body). Each body is decoded strictly; a taken
// request encodes back to the same bytes and is applied to a list of live
// logins, whose answers must encode and decode back to themselves.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "server/fsd_login_cache.h"
#include "server/fsd_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<FsdLiveLogin> logins;
  size_t i = 0;
  int owner = 1;
  while (i + 2 <= size) {
    size_t len = static_cast<size_t>(data[i] << 8 | data[i + 1]);
    i += 2;
    if (len > size - i) len = size - i;
    FsdBytes body(data + i, data + i + len);
    i += len;
    FsdCacheRequest q;
    if (FsdCacheDecodeRequest(body, &q) != 0) continue;
    if (FsdCacheEncodeRequest(q) != body) std::abort();
    FsdCacheAnswer a{};
    FsdCacheApply(&logins, owner, q, &a);
    FsdCacheAnswer back{};
    if (FsdCacheDecodeAnswer(FsdCacheEncodeAnswer(a), &back) != 0 || back.status != a.status || back.user != a.user)
      std::abort();
    if (a.status == FSD_CACHE_OK && q.op == FSD_CACHE_PROVE && a.user != q.user) std::abort();
    if (logins.size() > 1000) FsdCacheDropOwner(&logins, owner);
    owner = owner % 3 + 1;
  }
  return 0;
}
