#include "ShownPictures.h"

#include "ClipPictures.h"

#include <PlaySdk.h>
#include <R6FrameHeader.h>


namespace playtest {

namespace {

QMutex g_instanceMutex;
ShownPictures *g_instance = nullptr;

} // namespace

ShownPictures::ShownPictures()
{
    QMutexLocker lock(&g_instanceMutex);
    g_instance = this;
}

ShownPictures::~ShownPictures()
{
    QMutexLocker lock(&g_instanceMutex);
    g_instance = nullptr;
}

bool ShownPictures::load(ClipFrames *clip, bool h265, QString *error)
{
    QVector<QByteArray> units;
    for (const QByteArray &frame : qAsConst(clip->frames))
        units << frame.mid(kR6FrameHeaderSize);
    const QVector<DecodedPicture> pictures = decodeUnits(units, h265, true, error);
    if (pictures.size() != units.size()) {
        if (error->isEmpty())
            *error = QStringLiteral("%1 of %2 pictures decoded").arg(pictures.size()).arg(units.size());
        return false;
    }
    QMutexLocker lock(&m_mutex);
    m_md5 = QVector<QByteArray>(units.size());
    m_frameOfPts.clear();
    // Pictures come out of the decoder in the order they are shown.
    const std::uint32_t step = clip->pts.size() > 1 ? clip->pts[1] - clip->pts[0] : 3600;
    for (int shownAt = 0; shownAt < pictures.size(); ++shownAt) {
        const int frame = pictures[shownAt].unit;
        m_md5[frame] = pictures[shownAt].md5;
        const std::uint32_t pts = std::uint32_t(shownAt) * step;
        reinterpret_cast<R6FrameHeader *>(clip->frames[frame].data())->uiPts = pts;
        clip->pts[frame] = pts;
        m_frameOfPts.insert(pts, frame);
    }
    return true;
}

void ShownPictures::watch(int port)
{
    {
        QMutexLocker lock(&m_mutex);
        m_shown[port].clear();
    }
    R6_MP4Play_SetDisplayCallBack(port, &ShownPictures::onPicture);
}

QStringList ShownPictures::faults() const
{
    QMutexLocker lock(&m_mutex);
    return m_faults;
}

int ShownPictures::shown(int port) const
{
    QMutexLocker lock(&m_mutex);
    return m_shown.value(port).size();
}

int ShownPictures::lastShown(int port) const
{
    QMutexLocker lock(&m_mutex);
    const QVector<int> frames = m_shown.value(port);
    return frames.isEmpty() ? -1 : frames.last();
}

QVector<int> ShownPictures::shownFrames(int port) const
{
    QMutexLocker lock(&m_mutex);
    return m_shown.value(port);
}

void ShownPictures::onPicture(int port, char *picture, int size, int, int, int stamp, int, int)
{
    QMutexLocker lock(&g_instanceMutex);
    if (g_instance)
        g_instance->record(port, picture, size, stamp);
}

void ShownPictures::record(int port, const char *picture, int size, int stamp)
{
    const QByteArray md5 = i420Md5(picture, size);
    QMutexLocker lock(&m_mutex);
    const int frame = m_frameOfPts.value(std::uint32_t(stamp), -1);
    if (frame < 0)
        m_faults << QStringLiteral("port %1: a picture stamped %2, of no frame of the clip").arg(port).arg(stamp);
    else if (md5 != m_md5[frame])
        m_faults << QStringLiteral("port %1: frame %2 shown decoded without what it refers to").arg(port).arg(frame);
    m_shown[port] << frame;
}

} // namespace playtest
