// Fuzzes the get operations over an arbitrary message body: the first
// input bytes choose the sequence of gets and the string buffers' sizes,
// the rest is the body. Every get must stay within the body (0xFF beyond
// it) and every string buffer within its size, terminated.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "connection/ext.h"
#include "fuzz/support/wire_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || fuzz_support::WireFuzzStart() != 0) return 0;
  size_t ops = data[0] % 17;
  if (size < 1 + ops) return 0;
  RVMsg m{};
  m.type = 1;
  m.body.assign(data + 1 + ops, data + size);
  for (size_t k = 0; k < ops; ++k) {
    uint8_t op = data[1 + k];
    size_t before = m.pos;
    switch (op % 6) {
      case 0: RVMsgGetByte(&m); break;
      case 1: RVMsgGetShort(&m); break;
      case 2: RVMsgGetLong(&m); break;
      case 3: RVMsgGetInt64(&m, op & 0x80); break;
      default: {
        int room = op >> 3;  // 0 .. 31, including the sizes 0 and 1
        std::vector<char> buf(static_cast<size_t>(room) + 1, '\x7E');
        int n = RVMsgGetStr(&m, buf.data(), room);
        if (buf[static_cast<size_t>(room)] != '\x7E') std::abort();  // wrote past its size
        // n - 1 characters stored (a string may hold zero bytes), then the terminator.
        if (room > 0 && (n < 1 || n > room || buf[static_cast<size_t>(n - 1)] != '\0')) std::abort();
        break;
      }
    }
    if (m.pos < before || m.pos > m.body.size()) std::abort();
  }
  return 0;
}
