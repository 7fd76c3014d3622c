#pragma once

#include "PlaySdk.h"

#include <memory>

namespace orvex::playsdk {

// The system's default output device through Qt Multimedia, or a sink that drops
// everything when there is no device (or no application object to run it).
std::unique_ptr<SoundSink> makeSystemSoundSink();

} // namespace orvex::playsdk
