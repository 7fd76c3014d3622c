/*
 * Maps device type codes to translation keys, and the type text of a found device to a code.
 */
#include "DeviceTypeNames.h"

QString deviceTypeTextKey(int deviceType)
{
    static const char *const keys[] = {
        "Device.DVR",        "Device.NVR",      "Device.IPC",         "Device.DEC",
        "Device.NVR_2",      "Device.IPC_2",    "Device.IPC_FISH",    "Device.IPC_TRAFFIC",
        "Device.NVR_AI",     "Device.IPC_AI",   "Device.IPC_Temperature", "Device.HVR",
        "Device.IPC_Dome",   "Device.IPC_NetDome", "Device.IPC_4inl", "Device.IPC_Guard",
    };
    if (deviceType < 1 || deviceType > int(sizeof(keys) / sizeof(keys[0])))
        return QString();
    // Codes count from 1 and the array from 0: code 3 reads keys[2], "Device.IPC", while 0 and 17
    // were turned away above.
    return QString::fromLatin1(keys[deviceType - 1]);
}

int deviceTypeFromText(const QString &typeText, bool *ok)
{
    int code = 0;
    // "IPC_TRAFFIC" gives 8, any other text starting with "IPC" gives 3; the match is
    // case-sensitive.
    if (typeText.startsWith(QLatin1String("IPC")))
        code = typeText.contains(QLatin1String("TRAFFIC")) ? 8 : 3;
    else if (typeText.startsWith(QLatin1String("NVR")))
        code = 2;
    if (ok)
        *ok = code != 0;
    return code;
}
