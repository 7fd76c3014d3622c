#include "DayEndGroup.h"

#include <QDateTime>

#include <algorithm>

void DayEndGroup::beganFile(const QDate &date)
{
    clear();
    // The day's end is the next day's first moment: a day whose midnight the clock skips
    // (summer time beginning at 00:00) begins at 01:00, and a QDateTime of 00:00 on it is
    // invalid.
    m_dayEndMs = date.isValid() ? date.addDays(1).startOfDay().toMSecsSinceEpoch() : 0;
}

void DayEndGroup::take(const FrameQueue::Item &item, bool key, bool audio, qint64 lineMs, qint64 ptsUs,
                       bool reordered)
{
    if (!audio && reordered)
        m_reorders = true;
    if (key) {
        clear();
        if (m_dayEndMs == 0 || lineMs < m_dayEndMs - kKeepBeforeMs || lineMs >= m_dayEndMs)
            return;
        m_frames.push_back(item);
        m_bytes = qint64(item.data.size());
        m_latestShownUs = ptsUs;
        return;
    }
    if (m_frames.empty())
        return;
    // A group past the bound is given up whole: a part of it begins no file.
    if (m_bytes + qint64(item.data.size()) > kMaxBytes) {
        clear();
        return;
    }
    m_frames.push_back(item);
    m_bytes += qint64(item.data.size());
    if (!audio)
        m_latestShownUs = std::max(m_latestShownUs, ptsUs);
}

void DayEndGroup::clear()
{
    m_frames.clear();
    m_frames.shrink_to_fit();
    m_bytes = 0;
    m_latestShownUs = 0;
}

std::vector<FrameQueue::Item> DayEndGroup::takeFrames()
{
    std::vector<FrameQueue::Item> frames;
    frames.swap(m_frames);
    m_bytes = 0;
    m_latestShownUs = 0;
    return frames;
}
