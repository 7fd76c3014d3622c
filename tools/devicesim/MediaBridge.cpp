/*
 * Starts the RTSP server on a snapshot of the simulated device's state, then ties the two together
 * through callbacks stored in the simulator. On a reported change the snapshot is rebuilt whole
 * from the profile and settings, so nothing has to be merged into the state the server already
 * has. The callbacks hold plain references, so the server must live as long as the simulator can
 * still call them.
 */
#include "MediaBridge.h"

#include "DeviceSimulator.h"
#include "RtspMediaServer.h"

#include <QJsonArray>

namespace {

const QString kRecordsForm = QStringLiteral("frmVideoRecordsQuery");

QString loginForm(const DeviceSimulator &simulator)
{
    return simulator.profile().value(QStringLiteral("device")).toObject()
        .value(QStringLiteral("loginForm")).toString(QStringLiteral("frmUserLogin"));
}

RtspDeviceState stateOf(const DeviceSimulator &simulator)
{
    RtspDeviceState state;
    state.user = simulator.user();
    state.password = simulator.password();
    state.realm = simulator.realm();
    // A missing or non-numeric channel count gives one channel.
    state.channels = simulator.settings(loginForm(simulator)).value(QStringLiteral("ChanNum")).toInt(1);
    const QJsonObject media = simulator.profile().value(QStringLiteral("media")).toObject();
    for (const QJsonValue &ch : media.value(QStringLiteral("h265Channels")).toArray())
        state.h265Channels.append(ch.toInt());
    for (const QJsonValue &ch : media.value(QStringLiteral("fullHdChannels")).toArray())
        state.fullHdChannels.append(ch.toInt());
    for (const QJsonValue &ch : media.value(QStringLiteral("bFrameChannels")).toArray())
        state.bFrameChannels.append(ch.toInt());
    if (simulator.profile().value(QStringLiteral("forms")).toObject().contains(kRecordsForm)) {
        // Channels are numbered from 1, so with a count of 4 the recordings of channels 1 to 4 are
        // read.
        for (int ch = 1; ch <= state.channels; ++ch) {
            for (const QJsonValue &r : simulator.settings(kRecordsForm, ch).value(QStringLiteral("Records")).toArray()) {
                const QJsonArray record = r.toArray();
                state.records[ch].append({qint64(record.at(1).toDouble()), qint64(record.at(2).toDouble())});
            }
        }
    }
    return state;
}

} // namespace

bool startMediaServer(DeviceSimulator &simulator, RtspMediaServer &server, const QHostAddress &address, int port,
                      QString *error)
{
    // A failed start returns before the device is touched: its port setting and callbacks stay as
    // they were.
    if (!server.start(address, port, stateOf(simulator), error))
        return false;
    simulator.setSetting(loginForm(simulator), QStringLiteral("RTSPPort"), server.port());
    simulator.setControlExtension([&server](const HttpRequest &request, HttpResponse *response) {
        return server.handleControl(request, response);
    });
    // Installed after the port is written above, so that write does not come back through this
    // listener.
    simulator.setChangeListener([&simulator, &server] { server.setDeviceState(stateOf(simulator)); });
    return true;
}
