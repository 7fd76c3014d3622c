/*
 * Holds one picture between the decoding thread and the widget's thread, numbered by m_serial,
 * which a post or a clear raises. A post queues a refresh of the view; refreshed() marks that
 * request answered, takeForPaint() hands the picture out, and painted() records its number, wakes
 * waitPainted() and sets the played time. m_mutex guards this state, while wake-ups, played times
 * and the sight listener come after it is released. Calls that pass a view do nothing to the state
 * unless it is the registered one.
 */
#include "PictureMailbox.h"

#include "PortView.h"

#include <QMetaObject>

#include <chrono>

namespace orvex::playsdk {

namespace {
// Below this a widget shows nothing worth decoding for (a pane squeezed away).
constexpr int kSmallestShownSide = 4;
} // namespace

QSize PictureMailbox::targetSize(qreal *devicePixelRatio) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    *devicePixelRatio = m_ratio;
    return m_size * m_ratio;
}

std::uint64_t PictureMailbox::post(const YuvPicture &picture, const PictureMeta &meta)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // With 5 taken for a paint, posting 6 counts nothing; posting 7 before 6 is taken adds one.
    // After a clear there is no picture to count.
    if (!m_picture.isNull() && m_takenSerial != m_serial)
        m_replacedUnpainted.fetch_add(1, std::memory_order_relaxed);
    m_picture = picture;
    m_meta = meta;
    ++m_serial;
    requestRefreshLocked();
    return m_serial;
}

bool PictureMailbox::waitPainted(std::uint64_t serial, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A window out of sight paints nothing: waiting on would only hold playback up.
    m_paintedCondition.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return m_paintedSerial >= serial || !m_canShow.load(std::memory_order_relaxed);
    });
    return m_paintedSerial >= serial && m_hasShown;
}

void PictureMailbox::clear()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_picture = YuvPicture();
        // Clearing uses up a number too: with 5 posted, both become 6, so a waiter for 5 wakes,
        // and m_hasShown being false makes it return false. A paint of 5 still under way no longer
        // matches m_serial either.
        m_paintedSerial = ++m_serial;
        m_hasShown = false;
        requestRefreshLocked();
    }
    m_paintedCondition.notify_all();
    clearPlayedTimeStamp(m_port);
}

void PictureMailbox::setDrawCallback(R6DrawFunCallBack callback, void *user)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_draw = callback;
    m_drawUser = callback ? user : nullptr;
}

void PictureMailbox::setView(PortView *view)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_view = view;
        // A request still pending was queued to the previous view, whose refreshed() is now
        // ignored; left set, the flag would keep later posts from asking the new view.
        m_refreshPending = false;
        if (!view) {
            m_canShow.store(false, std::memory_order_release);
            m_paintedSerial = m_serial; // nobody paints what waits
        }
    }
    m_paintedCondition.notify_all();
}

void PictureMailbox::setSightListener(std::function<void()> listener)
{
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    m_sightListener = std::move(listener);
}

void PictureMailbox::setGeometry(const PortView *from, bool shown, QSize size, qreal devicePixelRatio)
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (from != m_view)
            return;
        m_size = size;
        m_ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
        const bool canShow =
            m_view && shown && size.width() >= kSmallestShownSide && size.height() >= kSmallestShownSide;
        // The exchange returns the old value, so a resize that leaves the window in sight wakes
        // nobody.
        changed = m_canShow.exchange(canShow, std::memory_order_acq_rel) != canShow;
    }
    if (changed) {
        m_paintedCondition.notify_all();
        // Held through the call, so withdrawing the listener waits for a running one; a listener
        // that called setSightListener() itself would deadlock.
        std::lock_guard<std::mutex> lock(m_listenerMutex);
        if (m_sightListener)
            m_sightListener();
    }
}

PictureMailbox::Paint PictureMailbox::takeForPaint(const PortView *from)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (from != m_view)
        return Paint{};
    m_takenSerial = m_serial;
    return Paint{m_picture, m_meta, m_serial, m_draw, m_drawUser};
}

void PictureMailbox::painted(std::uint64_t serial, bool direct)
{
    if (direct)
        m_directPaints.fetch_add(1, std::memory_order_relaxed);
    PictureMeta meta;
    {
        // If 8 is posted while 7 is being painted, painted(7) stops here, and a waiter for 7 goes
        // on until 8 is painted or something else ends its wait.
        std::lock_guard<std::mutex> lock(m_mutex);
        // A picture cleared while it was being painted is not on screen any more.
        if (serial != m_serial || m_picture.isNull())
            return;
        m_paintedSerial = serial;
        m_hasShown = true;
        m_shownMeta = m_meta;
        meta = m_meta;
    }
    m_paintedCondition.notify_all();
    setPlayedTimeStamp(m_port, meta.pts);
}

void PictureMailbox::presented(const PictureMeta &meta)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hasShown = true;
        m_shownMeta = meta;
    }
    setPlayedTimeStamp(m_port, meta.pts);
}

bool PictureMailbox::refreshed(const PortView *from)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (from != m_view)
        return false;
    m_refreshPending = false;
    return !m_picture.isNull();
}

bool PictureMailbox::shown(PictureMeta *meta) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_hasShown)
        return false;
    *meta = m_shownMeta;
    return true;
}

void PictureMailbox::requestRefreshLocked()
{
    // Needs m_mutex held. Several posts before the view answers share one queued call, which runs
    // later on the view's thread, so the decoding thread does not wait for it here.
    if (m_view && !m_refreshPending) {
        m_refreshPending = true;
        QMetaObject::invokeMethod(m_view, "refresh", Qt::QueuedConnection);
    }
}

} // namespace orvex::playsdk
