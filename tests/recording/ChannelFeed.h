#pragma once

#include "AnnexB.h"
#include "Clock.h"
#include "MediaTools.h"
#include "RecordingTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QStandardPaths>
#include <QtTest>

// A generated H.264 clip (one key frame a second at 25 pictures a second) handed to a
// channel's live session frame by frame, stamped with the process clock's time.
class ChannelFeed
{
public:
    ChannelFeed()
    {
        calvanetest::ClipParams params;
        params.seconds = 2;
        const QString folder = QDir::temp().filePath(QStringLiteral("orvex-recording-clips"));
        QDir().mkpath(folder);
        QString error;
        const QByteArray clip = calvanetest::generateClip(params, folder, &error);
        units = calvanetest::splitAccessUnits(clip, calvanetest::Codec::H264);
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
        QByteArray frame = calvanetest::makeVideoFrame(key ? keyUnit : deltaUnit, now(), calvanetest::Codec::H264, 320, 240);
        if (type) {
            R6FrameHeader h = calvanetest::headerOf(frame);
            h.uiFrameType = type;
            std::memcpy(frame.data(), &h, sizeof h);
        }
        return frame;
    }
    QByteArray audio() const { return calvanetest::makeAudioFrame(calvanetest::audioBlock(0), now()); }

    calvanetest::AccessUnit keyUnit;
    calvanetest::AccessUnit deltaUnit;
    QVector<calvanetest::AccessUnit> units;

private:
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
