#include "DayEndGroup.h"

#include <QDateTime>

#include <algorithm>
#include <cstdlib>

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
        m_stepBeforeUs = m_stepUs;
        m_stepUs = 0;
    }
    if (!audio) {
        const qint64 step = m_havePicture ? std::abs(ptsUs - m_lastPictureUs) : 0;
        if (step > 0 && (m_stepUs == 0 || step < m_stepUs))
            m_stepUs = step;
        m_havePicture = true;
        m_lastPictureUs = ptsUs;
    }
    if (key) {
        clear();
        if (m_dayEndMs == 0 || lineMs < m_dayEndMs - kKeepBeforeMs || lineMs >= m_dayEndMs)
            return;
        if (!m_held.tryTake(qint64(item.data.size()) + kFrameShare, kMaxBytes))
            return;
        m_frames.push_back(item);
        m_shownUs.push_back(ptsUs);
        return;
    }
    if (m_frames.empty())
        return;
    // A group past the bound or the process's budget is given up whole: a part of it
    // begins no file.
    if (!m_held.tryTake(qint64(item.data.size()) + kFrameShare, kMaxBytes)) {
        clear();
        return;
    }
    m_frames.push_back(item);
    if (!audio)
        m_shownUs.push_back(ptsUs);
}

void DayEndGroup::clear()
{
    m_frames.clear();
    m_frames.shrink_to_fit();
    m_held.giveBack();
    m_shownUs.clear();
    m_shownUs.shrink_to_fit();
}

qint64 DayEndGroup::nextShownUs() const
{
    if (m_shownUs.empty())
        return 0;
    qint64 step = m_stepUs;
    if (m_stepBeforeUs > 0 && (step == 0 || m_stepBeforeUs < step))
        step = m_stepBeforeUs;
    return *std::max_element(m_shownUs.cbegin(), m_shownUs.cend()) + std::max<qint64>(step, 1);
}

std::vector<FrameQueue::Item> DayEndGroup::takeFrames()
{
    std::vector<FrameQueue::Item> frames;
    frames.swap(m_frames);
    m_held.giveBack();
    m_shownUs.clear();
    return frames;
}
