#pragma once

namespace orvex::gdi {

// Converts a text in the system's narrow code page (the locale's) to 16-bit
// characters. Writes at most capacity characters including the terminating zero and
// returns the number written with it, or 0 when the text does not fit or on error.
// inputLength < 0 means up to the terminating zero.
int multiByteToWide(const char *input, int inputLength, char16_t *output, int capacity);

} // namespace orvex::gdi
