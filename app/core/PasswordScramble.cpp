/*
 * Packs a password into two layers, each adding filler at both ends and then encoding as Base64,
 * and unpacks it again. Filler is removed purely by position, so the widths 4 (inner) and 5
 * (outer) must stay the same in packing and in both ways back. unscramblePassword takes whatever
 * comes out, while tryUnscramblePassword checks each layer.
 */
#include "PasswordScramble.h"

#include <QByteArray>
#include <QTextCodec>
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
    // The second check sees the already shortened text: 7 characters with padLength 5 become 2,
    // which then stay.
    if (t.size() - padLength >= 0)
        t = t.left(t.size() - padLength);
    if (t.size() - padLength >= 0)
        t = t.right(t.size() - padLength);
    return t;
}

// The bytes of text when it is Base64 exactly as toBase64() writes it.
bool strictUnbase64(const QString &text, QByteArray *bytes)
{
    const QByteArray raw = text.toUtf8();
    // fromBase64() skips characters outside the alphabet, so only encoding again and comparing
    // reveals foreign input.
    const QByteArray decoded = QByteArray::fromBase64(raw);
    if (decoded.toBase64() != raw)
        return false;
    *bytes = decoded;
    return true;
}

bool strictUtf8(const QByteArray &bytes, QString *text)
{
    QTextCodec::ConverterState state;
    *text = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    // remainingChars catches a sequence cut off at the end, which invalidChars does not count.
    return state.invalidChars == 0 && state.remainingChars == 0;
}

} // namespace

QString scramblePassword(const QString &password)
{
    // An empty password gives 8 filler characters, 12 in Base64, 22 with the outer filler and 32
    // stored, well above the 17 that the readers refuse.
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

bool tryUnscramblePassword(const QString &stored, QString *password)
{
    if (stored.size() <= 17)
        return false;
    QByteArray outer, inner;
    QString outerText, innerText;
    if (!strictUnbase64(stored, &outer) || !strictUtf8(outer, &outerText) || outerText.size() < 10)
        return false;
    if (!strictUnbase64(outerText.mid(5, outerText.size() - 10), &inner) || !strictUtf8(inner, &innerText)
        || innerText.size() < 8)
        return false;
    *password = innerText.mid(4, innerText.size() - 8);
    return true;
}
