#pragma once

#include "PlaySdk.h"
#include "YuvPicture.h"

#include <QSize>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace orvex::playsdk {

class PortView;

// Where a picture is shown and when.
struct PictureMeta
{
    std::uint32_t pts = 0;
    std::uint32_t timeSec = 0;
    std::uint32_t timeUsec = 0;
    std::int64_t arrivalUs = 0;
    // Decoded for the pictures that refer to it, never shown (kR6FrameDecodeOnly).
    bool decodeOnly = false;
    // The key picture a live port begins afresh at, frames before it lost or dropped to
    // catch up: shown however far behind the stream the port is.
    bool beginsAfresh = false;
};

// The hand-over between a port's decoding thread and the view that paints its
// pictures on the widget's thread. The decoding thread posts the newest picture; the
// view takes it when the widget paints. The view registers itself here and leaves
// before it is destroyed, under the same lock under which the decoding thread asks it
// to repaint, so no request ever reaches a destroyed view. A decoding thread that
// waits for a paint is let go once the picture is painted, the mailbox is cleared, the
// view leaves, or the window can no longer be seen.
class PictureMailbox
{
public:
    explicit PictureMailbox(int port) : m_port(port) {}

    int port() const { return m_port; }

    // Decoding side.
    // The window is known, shown, on screen, and large enough to show anything.
    bool canShow() const { return m_canShow.load(std::memory_order_acquire); }
    // The size to scale pictures to, in device pixels, and the widget's pixel ratio.
    QSize targetSize(qreal *devicePixelRatio) const;
    // Replaces the picture to show and asks the view to repaint; the picture's number.
    std::uint64_t post(const YuvPicture &picture, const PictureMeta &meta);
    // Waits until the picture numbered `serial` (or a later one) was painted, the
    // mailbox was cleared, the window could no longer be seen, or the time ran out.
    // True when it was painted.
    bool waitPainted(std::uint64_t serial, int timeoutMs);
    // Drops the picture on screen; the widget paints itself again.
    void clear();

    void setDrawCallback(R6DrawFunCallBack callback, void *user);
    // Called (on the view's thread, no lock of the mailbox held) each time the window
    // comes into sight or goes out of it, so that a decoding thread that sets frames
    // aside need not look now and then; null withdraws it, and no call runs once
    // withdrawing returned.
    void setSightListener(std::function<void()> listener);

    // The view's side.
    void setView(PortView *view);
    // The widget's visibility (shown, in a window on screen) and size, as the view sees
    // them; ignored from a view that is no longer the port's.
    void setGeometry(const PortView *from, bool shown, QSize size, qreal devicePixelRatio);
    struct Paint
    {
        YuvPicture picture;
        PictureMeta meta;
        std::uint64_t serial = 0;
        R6DrawFunCallBack draw = nullptr;
        void *user = nullptr;
    };
    // What to paint now; a null picture when there is none (or for a view that is no
    // longer the port's).
    Paint takeForPaint(const PortView *from);
    // The picture numbered `serial` reached the screen; `direct`: converted straight
    // into the window's own image rather than copied there.
    void painted(std::uint64_t serial, bool direct);
    // How many pictures were painted straight into the window's image.
    std::int64_t directPaints() const { return m_directPaints.load(std::memory_order_relaxed); }
    // How many posted pictures were replaced by the next one before any paint took them.
    std::int64_t replacedUnpainted() const { return m_replacedUnpainted.load(std::memory_order_relaxed); }
    // The view took the request to repaint; whether there is a picture to paint.
    bool refreshed(const PortView *from);
    // A port without a window presented a picture.
    void presented(const PictureMeta &meta);

    // The picture on screen, for the played times; false when none is.
    bool shown(PictureMeta *meta) const;

private:
    void requestRefreshLocked();

    const int m_port;
    mutable std::mutex m_mutex;
    std::condition_variable m_paintedCondition;
    PortView *m_view = nullptr;
    YuvPicture m_picture;
    PictureMeta m_meta;
    std::uint64_t m_serial = 0;
    std::uint64_t m_paintedSerial = 0;
    bool m_refreshPending = false;
    bool m_hasShown = false;
    PictureMeta m_shownMeta;
    R6DrawFunCallBack m_draw = nullptr;
    void *m_drawUser = nullptr;
    QSize m_size;
    qreal m_ratio = 1.0;
    std::atomic<bool> m_canShow{false};
    std::atomic<std::int64_t> m_directPaints{0};
    std::atomic<std::int64_t> m_replacedUnpainted{0};
    std::uint64_t m_takenSerial = 0; // the newest picture a paint took
    std::mutex m_listenerMutex; // held while the listener runs, taken after m_mutex only
    std::function<void()> m_sightListener;
};

} // namespace orvex::playsdk
