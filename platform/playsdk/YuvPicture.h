#pragma once

#include "YuvToRgb.h"

#include <QSize>

#include <memory>

struct AVFrame;

namespace orvex::playsdk {

// An 8-bit 4:2:0 picture as the window paints it, with how its values are to be read.
// Copies share the frame, which nobody writes into any more once it is wrapped here:
// the decoding thread hands it over and the window's thread paints it while the
// decoder and the converter go on with memory of their own.
class YuvPicture
{
public:
    YuvPicture() = default;
    // Takes the frame over; null (and the frame freed) unless it is 8-bit 4:2:0. A frame
    // made from `source` (a reduced copy of it) takes on how its values are to be read.
    static YuvPicture adopt(AVFrame *frame, const AVFrame *source = nullptr);
    // A new reference to the frame's memory, not a copy of it.
    static YuvPicture reference(const AVFrame *frame);

    bool isNull() const { return !m_frame; }
    QSize size() const;
    YuvPlanes planes() const;
    // The planes of an 8-bit 4:2:0 frame, as the converter reads them.
    static YuvPlanes planesOf(const AVFrame *frame);
    bool isBt709() const;
    // Values over the whole byte rather than the studio range.
    bool isFullRange() const;
    const AVFrame *frame() const { return m_frame.get(); }

private:
    std::shared_ptr<const AVFrame> m_frame;
};

} // namespace orvex::playsdk
