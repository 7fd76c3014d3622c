#pragma once

#include "FramePool.h"
#include "YuvPicture.h"

#include <QSize>

#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFrame;

namespace orvex::playsdk {

// Halves a picture band by band while the decoder is still writing it, for a pane at
// most half the picture's size. Read back once the picture is whole, a 1080p picture
// has long left the decoding core's cache, and halving it then waits on memory for
// most of its time; a band the decoder has just finished is still in that cache.
//
// The copy is handed out only for a picture whose every row came through in order, in
// bands the decoder gave as final, and which the decoder did not mend afterwards (error
// concealment rewrites rows it gave out before): in every other case the picture is
// halved whole as before. Lives on the decoding thread of one port, next to its decoder.
class BandHalver
{
public:
    BandHalver() = default;
    ~BandHalver();
    BandHalver(const BandHalver &) = delete;
    BandHalver &operator=(const BandHalver &) = delete;

    // Asks the decoder for its bands, where it gives them; otherwise nothing is halved
    // here. The context must not outlive this.
    void attach(AVCodecContext *context);
    // The pane the next pictures are for, in device pixels; an empty size (no pane, or
    // the pictures are not to be shown) halves nothing.
    void setPane(QSize pane) { m_pane = pane; }
    // The halved copy of `picture`, a picture the decoder has just given out, with the
    // picture's range and matrix; null when there is none or it cannot be trusted.
    YuvPicture take(const AVFrame *picture);
    // Drops every copy under way (the decoder forgot its pictures, or is closed).
    void clear();

private:
    struct Copy
    {
        const std::uint8_t *rows = nullptr; // the picture's first luma row
        std::int64_t pts = 0;
        AVFrame *halved = nullptr;
        int nextRow = 0; // the first row not yet halved
        bool intact = true;
    };

    static void band(AVCodecContext *context, const AVFrame *picture, int offset[], int y, int type, int height);
    void onBand(const AVCodecContext *context, const AVFrame *picture, int y, int type, int height);
    Copy *find(const AVFrame *picture);
    void drop(Copy *copy);

    std::vector<Copy> m_copies; // pictures decoded and not yet given out, oldest first
    FramePool m_pool;
    QSize m_pane;
};

} // namespace orvex::playsdk
