#include "PeerText.h"

#include <QRegularExpression>
#include <QStringRef>
#include <QVector>

#include <algorithm>

namespace PeerText {

namespace {

// A pattern the whole text must match: one ending in '$' would also take a text with a
// line feed behind it.
QRegularExpression whole(const char *pattern)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(QLatin1String(pattern)));
}

// Characters that break a text into lines where it is shown or logged.
bool isLineControl(QChar c)
{
    const QChar::Category category = c.category();
    return category == QChar::Other_Control || category == QChar::Separator_Line
           || category == QChar::Separator_Paragraph;
}

// Characters that turn the direction of what follows, so a name would show as another
// (a file name ending "fdp.exe" reads as "exe.pdf").
bool isDirectionControl(QChar c)
{
    const ushort u = c.unicode();
    return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E)
           || (u >= 0x2066 && u <= 0x2069);
}

// Code points that show as nothing where they stand: format characters (zero-width
// space, byte-order mark, word joiner, the deprecated shaping controls U+206A-206F, the
// tag characters U+E0000-E007F) and the fillers and selectors a font draws as blank.
// The zero-width joiners stay out: they join letters (Persian, Indic scripts) and
// emoji, and a name made of nothing else is refused as blank anyway.
bool isInvisible(uint u)
{
    if (u == 0x200C || u == 0x200D)
        return false;
    if (QChar::category(u) == QChar::Other_Format)
        return true;
    return u == 0x034F || u == 0x115F || u == 0x1160 || u == 0x3164 || u == 0xFFA0 || (u >= 0x180B && u <= 0x180F)
           || (u >= 0xFFF0 && u <= 0xFFF8) || (u >= 0xE0000 && u <= 0xE00FF);
}

// Joiners and selectors: allowed beside visible characters, yet nothing of their own.
bool showsNothing(uint u)
{
    return u == 0x200C || u == 0x200D || (u >= 0xFE00 && u <= 0xFE0F) || (u >= 0xE0100 && u <= 0xE01EF)
           || QChar::isSpace(u) || u == 0x2800;
}

} // namespace

bool isShownName(const QString &text)
{
    if (text.isEmpty() || text.size() > kMaxNameLength)
        return false;
    bool shows = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        uint u = c.unicode();
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate())
                return false;
            u = QChar::surrogateToUcs4(c, text.at(++i));
        } else if (c.isLowSurrogate()) {
            return false;
        }
        if (u < 0x10000 && (isLineControl(QChar(ushort(u))) || isDirectionControl(QChar(ushort(u)))))
            return false;
        if (isInvisible(u))
            return false;
        shows = shows || !showsNothing(u);
    }
    return shows;
}

bool isPlainToken(const QString &text)
{
    static const QRegularExpression token = whole("[A-Za-z0-9_-]{1,64}");
    return token.match(text).hasMatch();
}

bool hasNoControls(const QString &text)
{
    return std::none_of(text.cbegin(), text.cend(), isLineControl);
}

// No leading zero (some readers take "010" as octal 8), no blanks, no shortened forms.
bool isDottedQuadOrEmpty(const QString &text, quint32 *value)
{
    if (text.isEmpty())
        return true;
    static const QRegularExpression dotted = whole("(0|[1-9][0-9]{0,2})(\\.(0|[1-9][0-9]{0,2})){3}");
    if (!dotted.match(text).hasMatch())
        return false;
    quint32 packed = 0;
    for (const QStringRef &part : text.splitRef(QLatin1Char('.'))) {
        const uint octet = part.toUInt();
        if (octet > 255)
            return false;
        packed = (packed << 8) | octet;
    }
    if (value)
        *value = packed;
    return true;
}

// A loopback address is this computer's own; the kernel does not deliver a datagram
// from the LAN with a loopback source, so an answer that came over loopback (a device
// simulated on this machine) is the only one that may claim it.
bool isHostAddressOrEmpty(const QString &text, bool fromLoopback)
{
    quint32 value = 0;
    if (!isDottedQuadOrEmpty(text, &value))
        return false;
    if (text.isEmpty())
        return true;
    const quint32 first = value >> 24;
    if (first == 0 || first >= 224)
        return false;
    return first != 127 || fromLoopback;
}

bool isMacOrEmpty(const QString &text)
{
    static const QRegularExpression mac = whole("[0-9A-Fa-f]{2}([:-][0-9A-Fa-f]{2}){5}");
    return text.isEmpty() || mac.match(text).hasMatch();
}

} // namespace PeerText
