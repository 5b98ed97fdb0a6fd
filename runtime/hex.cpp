// Hexadecimal text of bytes.
#include "runtime/hex.h"

namespace {

// The value of one hexadecimal digit, or -1.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string RVHexEncode(const unsigned char* data, size_t len) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * len);
  for (size_t i = 0; i < len; i++) {
    // The high half comes first: the byte 0x3F gives "3f".
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
  }
  return text;
}

int RVHexDecode(const char* text, size_t len, std::vector<unsigned char>* out) {
  if (len % 2 != 0) return -1;
  // *out is sized before decoding, so after a bad digit it holds the bytes decoded so far followed
  // by zeros.
  out->assign(len / 2, 0);
  for (size_t i = 0; i < len; i += 2) {
    int hi = DigitValue(text[i]), lo = DigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) return -1;
    (*out)[i / 2] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return 0;
}
