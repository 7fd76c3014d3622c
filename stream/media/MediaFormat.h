#pragma once

// Everything a producer or consumer of media frames needs.
#include "R6FrameHeader.h"
#include "R6StreamHeader.h"
#include "StreamDataCallback.h"
