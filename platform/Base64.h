#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding) of the WDL kit.

// Writes ((length + 2) / 3) * 4 characters and a terminating zero into out,
// which must hold that many plus one. A length of 0 or less writes "".
void wdl_base64encode(const unsigned char* in, char* out, int length);

// Decodes the zero-terminated text in into out, writing at most outLength
// bytes. Returns the number of bytes written, or -1 when the text is not
// base64 (a character outside the alphabet, padding in the middle, a length
// that is not a multiple of four) or the result does not fit in outLength.
int wdl_base64decode(const char* in, unsigned char* out, int outLength);
