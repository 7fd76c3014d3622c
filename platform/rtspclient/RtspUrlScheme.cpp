/*
 * Reads the device address, channel, stream and start time out of RTSP URLs and writes another
 * channel into them. Every call parses the URL afresh; only the compiled patterns are kept.
 * Reading and replacing a channel share one pattern, so they agree on the path segment.
 */
#include "RtspUrlScheme.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace RtspUrlScheme {

namespace {

const QRegularExpression &channelPattern()
{
    // "/ch<N>" as a whole path segment, or followed by the stream's segment.
    static const QRegularExpression pattern(QStringLiteral("/ch(\\d+)(?=/|$)"));
    return pattern;
}

} // namespace

bool address(const QByteArray &url, Address *out)
{
    const QUrl u(QString::fromUtf8(url));
    if (!u.isValid() || u.scheme().compare(QLatin1String("rtsp"), Qt::CaseInsensitive) != 0 || u.host().isEmpty())
        return false;
    out->host = u.host().toUtf8();
    // 554 is the standard RTSP port, used when the URL names none.
    out->port = u.port(554);
    return true;
}

int channel(const QByteArray &url)
{
    const QRegularExpressionMatch m = channelPattern().match(QUrl(QString::fromUtf8(url)).path());
    // A path without a channel segment counts as channel 1.
    return m.hasMatch() ? m.captured(1).toInt() : 1;
}

QByteArray withChannel(const QByteArray &url, int channel)
{
    QUrl u(QString::fromUtf8(url));
    QString path = u.path();
    const QRegularExpressionMatch m = channelPattern().match(path);
    if (!m.hasMatch())
        return url;
    // Only the digits are replaced: "/ch1/1" with channel 4 becomes "/ch4/1" and keeps its stream.
    path.replace(m.capturedStart(1), m.capturedLength(1), QString::number(channel));
    u.setPath(path);
    return u.toEncoded();
}

bool isSubStream(const QByteArray &url)
{
    // "/ch2/1" matches, but "/ch2/0" and "/ch2/10" do not.
    static const QRegularExpression sub(QStringLiteral("/ch\\d+/1/?$"));
    return sub.match(QUrl(QString::fromUtf8(url)).path()).hasMatch();
}

qint64 spanStart(const QByteArray &url)
{
    const QUrlQuery query(QUrl(QString::fromUtf8(url)));
    QDateTime start = QDateTime::fromString(query.queryItemValue(QStringLiteral("start")), QStringLiteral("yyyyMMddHHmmss"));
    if (!start.isValid())
        return -1;
    // Relabels the parsed digits as UTC without shifting them: 19700101000100 gives 60.
    start.setTimeSpec(Qt::UTC);
    return start.toSecsSinceEpoch();
}

} // namespace RtspUrlScheme
