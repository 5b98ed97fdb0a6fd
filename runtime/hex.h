// Hexadecimal text of bytes: digests, salts and hashes in the programs'
// text files.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Lower-case hexadecimal of `len` bytes.
std::string RVHexEncode(const unsigned char* data, size_t len);

// Decodes hexadecimal digits (either case) into *out. 0, or -1 when `len`
// is odd or a character is no hexadecimal digit (*out then undefined).
int RVHexDecode(const char* text, size_t len, std::vector<unsigned char>* out);
