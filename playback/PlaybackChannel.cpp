/*
 * Functions without state that turn tree nodes into channel references and search results into
 * dates and times. A Ref stays invalid unless a branch fills it in, so valid has to be tested
 * before its serial and channel are used.
 */
#include "PlaybackChannel.h"

#include "DeviceTypes.h"
#include "TreeNode.h"

#include <limits>

namespace PlaybackChannel {

QString Ref::key() const
{
    return keyOf(serial, channel);
}

QString keyOf(const QString &serial, int channel)
{
    // Serial ABC with channel 2 gives ABC-2. The number is filled in before the serial is joined,
    // so a percent sign in the serial is not taken for a place marker.
    return serial + QStringLiteral("-%1").arg(channel);
}

Ref playableChannel(const TREE_PARSE_Node *node)
{
    Ref ref;
    if (!node)
        return ref;
    if (node->type == TREE_PARSE_Node::Device) {
        // The cast is unchecked: type must agree with the node's real class.
        const auto *device = static_cast<const TREE_PARSE_Device *>(node);
        if (!device->deviceInfo.isOnline || !isIpcType(device->deviceInfo.deviceType))
            return ref;
        return Ref{device->deviceInfo.serialNumber, 1, true};
    }
    if (node->type == TREE_PARSE_Node::Channel) {
        const auto *channel = static_cast<const TREE_PARSE_Channel *>(node);
        if (!channel->online)
            return ref;
        return Ref{channel->serialNumber, channel->channel, true};
    }
    return ref;
}

Ref namedChannel(const TREE_PARSE_Node *node)
{
    if (node && node->type == TREE_PARSE_Node::Device)
        return Ref{static_cast<const TREE_PARSE_Device *>(node)->deviceInfo.serialNumber, 1, true};
    if (node && node->type == TREE_PARSE_Node::Channel) {
        const auto *channel = static_cast<const TREE_PARSE_Channel *>(node);
        return Ref{channel->serialNumber, channel->channel, true};
    }
    return Ref();
}

QList<QDate> daysOfMask(const QDate &date, qint64 mask)
{
    QList<QDate> days;
    for (int d = 1; d <= 31; ++d) {
        // Bit d - 1 stands for day d, so a mask of 5 gives the 1st and the 3rd.
        if (!(mask & (qint64(1) << (d - 1))))
            continue;
        const QDate day(date.year(), date.month(), d);
        if (day.isValid())
            days.append(day);
    }
    return days;
}

bool spanBounds(const QList<OrvexClient_SearchRecord_Param> &spans, qint64 *start, qint64 *end)
{
    if (spans.isEmpty())
        return false;
    // Starting from the opposite extremes lets the first span set both bounds. For an empty list
    // the outputs have been left untouched.
    qint64 s = std::numeric_limits<qint64>::max();
    qint64 e = std::numeric_limits<qint64>::min();
    for (const OrvexClient_SearchRecord_Param &span : spans) {
        s = qMin(s, qint64(span.startTime));
        e = qMax(e, qint64(span.endTime));
    }
    *start = s;
    *end = e;
    return true;
}

double snapToRecord(const QList<OrvexClient_SearchRecord_Param> &spans, double t)
{
    if (spans.isEmpty())
        return t;
    // The whole list is scanned, so the spans need no order. With spans 100 to 200 and 300 to 400,
    // 250 moves on to 300, and 450, having nothing after it, goes back to 300.
    double next = std::numeric_limits<double>::max();
    double latest = std::numeric_limits<double>::lowest();
    for (const OrvexClient_SearchRecord_Param &span : spans) {
        if (span.startTime <= t && t <= span.endTime)
            return t;
        if (span.startTime > t)
            next = qMin(next, double(span.startTime));
        latest = qMax(latest, double(span.startTime));
    }
    return next != std::numeric_limits<double>::max() ? next : latest;
}

QString speedText(int index)
{
    static const char *const texts[] = {"1/16X", "1/8X", "1/4X", "1/2X", "1X", "2X", "4X", "8X", "16X"};
    return index >= 0 && index <= 8 ? QString::fromLatin1(texts[index]) : QString();
}

} // namespace PlaybackChannel
