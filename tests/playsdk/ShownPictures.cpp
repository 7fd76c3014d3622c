/*
 * Records which clip frame a player shows on each port and collects faults for pictures that do
 * not match the reference. Call load or loadSimClip first to decode the reference, then watch to
 * register the callback; onPicture reaches the current object through g_instance and record does
 * the matching. load matches by stamp and then compares the MD5, loadSimClip matches by MD5 alone.
 * m_mutex guards the tables and results, since callbacks may come from another thread.
 */
#include "ShownPictures.h"

#include "ClipPictures.h"

#include <PlaySdk.h>
#include <R6FrameHeader.h>

#include <QFile>


namespace playtest {

namespace {

QMutex g_instanceMutex;
ShownPictures *g_instance = nullptr;

} // namespace

ShownPictures::ShownPictures()
{
    QMutexLocker lock(&g_instanceMutex);
    // Callbacks go to the object built last, and destroying any instance clears the pointer, so
    // only one should live at a time.
    g_instance = this;
}

ShownPictures::~ShownPictures()
{
    // onPicture holds this mutex throughout record, so destruction waits for a running callback,
    // and later ones find null.
    QMutexLocker lock(&g_instanceMutex);
    g_instance = nullptr;
}

bool ShownPictures::load(ClipFrames *clip, bool h265, QString *error)
{
    QVector<QByteArray> units;
    // The decoder takes bare access units, so the frame header is cut off.
    for (const QByteArray &frame : qAsConst(clip->frames))
        units << frame.mid(kR6FrameHeaderSize);
    const QVector<DecodedPicture> pictures = decodeUnits(units, h265, true, error);
    if (pictures.size() != units.size()) {
        if (error->isEmpty())
            *error = QStringLiteral("%1 of %2 pictures decoded").arg(pictures.size()).arg(units.size());
        return false;
    }
    // Decoding is finished before the lock is taken. Leaving m_frameOfMd5 empty below is what
    // makes record match by stamp.
    QMutexLocker lock(&m_mutex);
    m_md5 = QVector<QByteArray>(units.size());
    m_frameOfPts.clear();
    m_frameOfMd5.clear();
    // Pictures come out of the decoder in the order they are shown.
    const std::uint32_t step = clip->pts.size() > 1 ? clip->pts[1] - clip->pts[0] : 3600;
    // Frames stay in decode order but get times in shown order. If units 0, 1, 2 are shown as 0,
    // 2, 1 with a step of 3600, frame 2 is stamped 3600 and frame 1 is stamped 7200. Header,
    // clip->pts and m_frameOfPts must agree, or a stamp would lead to the wrong frame.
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

bool ShownPictures::loadSimClip(const QString &name, bool h265, QString *error)
{
    QFile file(qEnvironmentVariable("ORVEX_TOOLS_DIR") + QStringLiteral("/devicesim-media/") + name);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(file.fileName());
        return false;
    }
    QVector<QByteArray> units;
    for (const calvanetest::AccessUnit &unit :
         calvanetest::splitAccessUnits(file.readAll(), h265 ? calvanetest::Codec::H265 : calvanetest::Codec::H264))
        units << unit.data;
    // Which picture is shown when does not matter here: decoded in the order the file
    // holds them, each is decoded whole.
    const QVector<DecodedPicture> pictures = decodeUnits(units, h265, true, error);
    if (units.isEmpty() || pictures.size() != units.size()) {
        if (error->isEmpty())
            *error = QStringLiteral("%1: %2 of %3 pictures decoded").arg(name).arg(pictures.size()).arg(units.size());
        return false;
    }
    QMutexLocker lock(&m_mutex);
    m_md5.clear();
    m_frameOfPts.clear();
    m_frameOfMd5.clear();
    // Filling this table switches record to matching by content, whatever the stamps are.
    for (const DecodedPicture &picture : pictures)
        m_frameOfMd5.insert(picture.md5, picture.unit);
    return true;
}

void ShownPictures::watch(int port)
{
    {
        QMutexLocker lock(&m_mutex);
        m_shown[port].clear();
    }
    // The old list is cleared first so that no new picture is lost, and the lock is released so
    // that a callback arriving during this call can take it.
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
    // Pictures that matched no frame are counted too.
    return m_shown.value(port).size();
}

int ShownPictures::lastShown(int port) const
{
    QMutexLocker lock(&m_mutex);
    const QVector<int> frames = m_shown.value(port);
    // -1 means either that nothing was shown or that the last picture matched no frame.
    return frames.isEmpty() ? -1 : frames.last();
}

QVector<int> ShownPictures::shownFrames(int port) const
{
    QMutexLocker lock(&m_mutex);
    return m_shown.value(port);
}

void ShownPictures::onPicture(int port, char *picture, int size, int, int, int stamp, int, int)
{
    // The order is g_instanceMutex, then m_mutex inside record; code that needs both must keep it
    // to avoid a deadlock.
    QMutexLocker lock(&g_instanceMutex);
    if (g_instance)
        g_instance->record(port, picture, size, stamp);
}

void ShownPictures::record(int port, const char *picture, int size, int stamp)
{
    // Hashing comes before the lock so that readers do not wait for it.
    const QByteArray md5 = i420Md5(picture, size);
    QMutexLocker lock(&m_mutex);
    if (!m_frameOfMd5.isEmpty()) {
        const int frame = m_frameOfMd5.value(md5, -1);
        if (frame < 0)
            m_faults << QStringLiteral("port %1: a picture stamped %2 that is none of the clip's, decoded without "
                                       "what it refers to")
                            .arg(port)
                            .arg(std::uint32_t(stamp));
        m_shown[port] << frame;
        return;
    }
    // The stamp arrives signed, and the cast restores the unsigned value used as the key.
    const int frame = m_frameOfPts.value(std::uint32_t(stamp), -1);
    if (frame < 0)
        m_faults << QStringLiteral("port %1: a picture stamped %2, of no frame of the clip").arg(port).arg(stamp);
    else if (md5 != m_md5[frame])
        m_faults << QStringLiteral("port %1: frame %2 shown decoded without what it refers to").arg(port).arg(frame);
    m_shown[port] << frame;
}

} // namespace playtest
