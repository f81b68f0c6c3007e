#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding) of the WDL kit, and the
// lenient decoder that page data needs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Writes ((length + 2) / 3) * 4 characters and a terminating zero into out,
// which must hold that many plus one. A length of 0 or less writes "".
void wdl_base64encode(const unsigned char* in, char* out, int length);

// Decodes the zero-terminated text in into out, writing at most outLength
// bytes. Returns the number of bytes written, or -1 when the text is not
// base64 (a character outside the alphabet, padding in the middle, a length
// that is not a multiple of four) or the result does not fit in outLength.
int wdl_base64decode(const char* in, unsigned char* out, int outLength);

namespace orl {

// Base64 of n bytes with "=" padding and no line breaks.
std::string Base64Encode(const uint8_t* bytes, size_t n);

// Lenient decode for page data: out is emptied first; blanks, CR, LF and "=" are
// skipped wherever they stand; every complete byte is appended and bits left over at
// the end are dropped. Any other character outside the alphabet returns false, with
// the bytes decoded before it left in out. An empty text gives true and no bytes.
bool Base64DecodeLenient(std::string_view text, std::vector<uint8_t>& out);

} // namespace orl
