/*
 * Sorts device type numbers by a fixed list; unlisted ones give false.
 */
#include "DeviceTypes.h"

bool isIpcType(int deviceType)
{
    switch (deviceType) {
    case 3: case 6: case 7: case 8: case 10: case 11: case 13: case 14: case 15: case 16:
        return true;
    default:
        return false;
    }
}
