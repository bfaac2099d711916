// Web helpers of the platform.
#pragma once

// Percent-encodes in into out (size bytes, NUL-terminated): every byte outside RFC 3986's
// unreserved set (A-Z a-z 0-9 - . _ ~) becomes "%XX" with upper-case hex digits. Returns 0,
// or non-zero (-1, 0x0D00) when an argument is null or the result does not fit; out is then
// an empty string (when it has room for one).
int TaneCgiURLEncode(const char* in, char* out, int size);
