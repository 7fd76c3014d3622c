#pragma once

#include <QString>

// Reports a device going offline (0) or online (1). Called on whatever thread noticed
// the change; the receiver hands it over to its own thread.
using DeviceStatusCallback = void (*)(QString serialNumber, int online);
