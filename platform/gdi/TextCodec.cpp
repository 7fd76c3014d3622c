/*
 * Converts locale-encoded text to zero-terminated 16-bit characters by way of a QString, copying
 * only when the whole result fits.
 */
#include "TextCodec.h"

#include <QString>

#include <cstring>

namespace orvex::gdi {

int multiByteToWide(const char *input, int inputLength, char16_t *output, int capacity)
{
    if (!input || !output || capacity <= 0)
        return 0;
    const int length = inputLength < 0 ? int(std::strlen(input)) : inputLength;
    const QString text = QString::fromLocal8Bit(input, length);
    // The zero counts too: three characters need a capacity of 4.
    if (text.size() + 1 > capacity)
        return 0;
    std::memcpy(output, text.utf16(), size_t(text.size()) * sizeof(char16_t));
    output[text.size()] = 0;
    return text.size() + 1;
}

} // namespace orvex::gdi
