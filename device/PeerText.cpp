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

} // namespace

bool isPlainToken(const QString &text)
{
    static const QRegularExpression token = whole("[A-Za-z0-9_-]{1,64}");
    return token.match(text).hasMatch();
}

bool hasNoControls(const QString &text)
{
    return std::none_of(text.cbegin(), text.cend(), isLineControl);
}

bool isPlainName(const QString &text)
{
    if (text.size() > kMaxNameLength)
        return false;
    if (!hasNoControls(text) || std::any_of(text.cbegin(), text.cend(), isDirectionControl))
        return false;
    if (text.contains(QLatin1Char('/')) || text.contains(QLatin1Char('\\')))
        return false;
    return text != QLatin1String(".") && text != QLatin1String("..");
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
