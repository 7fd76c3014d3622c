#pragma once

#include "AnnexB.h"
#include "Clock.h"
#include "MediaTools.h"
#include "RecordingTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <algorithm>

// A generated H.264 (or H.265) clip (one key frame a second at 25 pictures a second)
// handed to a channel's live session frame by frame, stamped with the process clock's
// time.
class ChannelFeed
{
public:
    explicit ChannelFeed(calvanetest::Codec codec = calvanetest::Codec::H264) : m_codec(codec)
    {
        calvanetest::ClipParams params;
        params.codec = codec;
        params.seconds = 2;
        const QString folder = QDir::temp().filePath(QStringLiteral("orvex-recording-clips"));
        QDir().mkpath(folder);
        QString error;
        const QByteArray clip = calvanetest::generateClip(params, folder, &error);
        units = calvanetest::splitAccessUnits(clip, codec);
        for (const calvanetest::AccessUnit &u : qAsConst(units)) {
            if (u.key)
                keyUnit = u;
            else if (deltaUnit.data.isEmpty())
                deltaUnit = u;
        }
    }

    bool valid() const { return !keyUnit.data.isEmpty() && !deltaUnit.data.isEmpty(); }

    calvanetest::FrameTime now() const
    {
        const qint64 ms = orvex::Clock::instance().now().toMSecsSinceEpoch() + m_extraMs++;
        return calvanetest::FrameTime{quint32(ms / 1000), quint32(ms % 1000) * 1000};
    }

    QByteArray video(bool key, quint32 type = 0) const
    {
        QByteArray frame = calvanetest::makeVideoFrame(key ? keyUnit : deltaUnit, now(), m_codec, 320, 240);
        if (type) {
            R6FrameHeader h = calvanetest::headerOf(frame);
            h.uiFrameType = type;
            std::memcpy(frame.data(), &h, sizeof h);
        }
        return frame;
    }
    // The clip's pictures one after the other, from its start again after its end: the
    // pictures of a real sequence, each referring to the ones before it.
    QByteArray picture(int index) const
    {
        return calvanetest::makeVideoFrame(units.at(index % units.size()), now(), m_codec, 320, 240);
    }
    QByteArray audio() const { return calvanetest::makeAudioFrame(calvanetest::audioBlock(0), now()); }

    // A camera that stamps its frames by the clock as it reads and numbers its pictures
    // one by one, as the stream library does: a key picture, or one that refers to the
    // picture before it; and a block of its sound (40 ms).
    static calvanetest::FrameTime clockTime()
    {
        const qint64 ms = orvex::Clock::instance().now().toMSecsSinceEpoch();
        return calvanetest::FrameTime{quint32(ms / 1000), quint32(ms % 1000) * 1000};
    }
    QByteArray numbered(bool key, quint32 number, calvanetest::FrameTime time = clockTime()) const
    {
        return calvanetest::makeVideoFrame(key ? keyUnit : deltaUnit, time, m_codec, 320, 240, number);
    }
    QByteArray sound(calvanetest::FrameTime time = clockTime()) const
    {
        return calvanetest::makeAudioFrame(calvanetest::audioBlock(0), time);
    }

    calvanetest::AccessUnit keyUnit;
    calvanetest::AccessUnit deltaUnit;
    QVector<calvanetest::AccessUnit> units;

private:
    calvanetest::Codec m_codec;
    mutable qint64 m_extraMs = 0;   // keeps frame times rising within one clock reading
};

// Every file below folder, relative to it, sorted.
inline QStringList filesBelow(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(QDir(folder).relativeFilePath(it.next()));
    out.sort();
    return out;
}

// What is wrong with a recorded file for a viewer: ffmpeg's complaints while decoding it
// (a picture that refers to one the file lacks), or a hole of more than a second between
// two of its pictures. Empty when it plays through whole.
inline QString unplayableOrHoled(const QString &path)
{
    QString error;
    if (!calvanetest::playsInFfmpeg(path, &error))
        return QStringLiteral("%1 does not decode: %2").arg(path, error);
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of",
                              "csv=p=0", path});
    if (!ffprobe.waitForFinished(120000) || ffprobe.exitCode() != 0)
        return QStringLiteral("%1: ffprobe failed").arg(path);
    QVector<double> times;
    for (const QByteArray &line : ffprobe.readAllStandardOutput().split('\n')) {
        bool ok = false;
        const double t = line.trimmed().toDouble(&ok);
        if (ok)
            times.append(t);
    }
    std::sort(times.begin(), times.end());
    for (int i = 1; i < times.size(); ++i) {
        if (times.at(i) - times.at(i - 1) > 1.0)
            return QStringLiteral("%1 holds a hole of %2 s after %3 s").arg(path).arg(times.at(i) - times.at(i - 1)).arg(times.at(i - 1));
    }
    return QString();
}
