#pragma once

#include <QString>

// The password sent for a device found on the LAN whose answer names no user
// ("Device/foundDevicePassword" of "./config/defaults.ini"; the factory password of
// such devices when the setting is missing).
QString foundDevicePassword();
