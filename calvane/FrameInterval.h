#pragma once

#include <PictureInterval.h>

namespace calvane {

// The writer's name for the one estimate of a stream's picture interval.
using FrameInterval = PictureInterval;

} // namespace calvane
