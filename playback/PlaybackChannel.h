#pragma once

#include "SearchRecordParam.h"

#include <QDate>
#include <QList>
#include <QString>

class TREE_PARSE_Node;

// What the playback pages share: which channel a tree node stands for, the key a
// channel's cached searches are kept under, the bounds of a day's spans, where a chosen
// time lands among them and the speed labels.
namespace PlaybackChannel {

struct Ref
{
    QString serial;
    int channel = 0;
    bool valid = false;
    QString key() const;
};

QString keyOf(const QString &serial, int channel);

// The channel a node means for a search or a playback: an online camera (channel 1) or
// an online channel of a recorder. Anything else is not valid.
Ref playableChannel(const TREE_PARSE_Node *node);
// The channel a node names, whatever its state: a device's channel 1, a channel node's
// own; other nodes are not valid.
Ref namedChannel(const TREE_PARSE_Node *node);

// The days of the month of date whose bit is set (bit 0 the 1st); bits beyond the
// month's length mark nothing.
QList<QDate> daysOfMask(const QDate &date, qint64 mask);

// Smallest start and largest end, as 64-bit values; false for no spans.
bool spanBounds(const QList<OrvexClient_SearchRecord_Param> &spans, qint64 *start, qint64 *end);

// t itself inside a span or without spans; else the next span's start, or after the
// last span the latest start.
double snapToRecord(const QList<OrvexClient_SearchRecord_Param> &spans, double t);

// "1/16X" .. "16X" for 0 .. 8; "" otherwise.
QString speedText(int index);

} // namespace PlaybackChannel
