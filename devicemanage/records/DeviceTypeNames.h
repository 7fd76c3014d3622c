#pragma once

#include <QString>

// Device type codes (1-16) and the texts they are shown with.

// The translation key of a type code, such as "Device.IPC" for 3; "" for a code
// outside 1-16.
QString deviceTypeTextKey(int deviceType);

// The type code of a found device from the type text it reports: a text beginning
// with "IPC" is 3, or 8 when it also contains "TRAFFIC"; one beginning with "NVR" is 2.
// Any other text gives 0 and *ok false (when ok is given). Case-sensitive.
int deviceTypeFromText(const QString &typeText, bool *ok = nullptr);
