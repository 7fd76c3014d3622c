#pragma once

#include <QHostAddress>
#include <QString>

class DeviceSimulator;
class RtspMediaServer;

// Joins a device's RTSP server to its HTTP side: the server serves the channels,
// credentials and recordings the device has at each moment, the device reports the
// server's port as its RTSP port (so "frmGetRtspUrl" answers reachable addresses), and
// the server's test control is part of the device's.
bool startMediaServer(DeviceSimulator &simulator, RtspMediaServer &server, const QHostAddress &address, int port,
                      QString *error);
