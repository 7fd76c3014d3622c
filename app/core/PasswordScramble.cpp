#include "PasswordScramble.h"

#include <QByteArray>
#include <cstdlib>

namespace {

QChar fillerChar()
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    return QLatin1Char(alphabet[std::rand() % 62]);
}

QString wrap(const QString &text, int padLength)
{
    QString front, back;
    for (int i = 0; i < padLength; ++i) {
        front += fillerChar();
        back += fillerChar();
    }
    return front + text + back;
}

QString base64(const QString &text)
{
    return QString::fromUtf8(text.toUtf8().toBase64());
}

QString unbase64(const QString &text)
{
    return QString::fromUtf8(QByteArray::fromBase64(text.toUtf8()));
}

// Drops padLength characters at each end; a text too short for a side is kept whole
// on that side.
QString unwrap(QString t, int padLength)
{
    if (t.size() - padLength >= 0)
        t = t.left(t.size() - padLength);
    if (t.size() - padLength >= 0)
        t = t.right(t.size() - padLength);
    return t;
}

} // namespace

QString scramblePassword(const QString &password)
{
    const QString inner = base64(wrap(password, 4));
    return base64(wrap(inner, 5));
}

QString unscramblePassword(const QString &stored)
{
    if (stored.size() <= 17)
        return QString();
    QString t = unwrap(unbase64(stored), 5);
    return unwrap(unbase64(t), 4);
}
