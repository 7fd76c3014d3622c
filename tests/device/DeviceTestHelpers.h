#pragma once

#include "DeviceR6H.h"
#include "DeviceSim.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

// Shared steps of the device tests: a running simulator, a device logged in to it, and
// the requests the simulator saw.
namespace DeviceTest {

inline std::unique_ptr<DeviceSim> startSim(const QString &profile = QStringLiteral("ipc"),
                                           const QStringList &extraArgs = QStringList())
{
    DeviceSim::Options options;
    options.profile = profile;
    options.extraArgs = extraArgs;
    auto sim = std::make_unique<DeviceSim>(options);
    if (!sim->start())
        return nullptr;
    return sim;
}

inline LoginParam loginParam(const DeviceSim &sim, const QString &name = QStringLiteral("Door"))
{
    LoginParam p;
    p.ip = sim.address();
    p.port = sim.httpPort();
    p.userName = QStringLiteral("admin");
    p.passWord = QStringLiteral("admin123");
    p.deviceName = name;
    return p;
}

inline std::shared_ptr<DeviceR6H> login(DeviceSim &sim)
{
    LoginParam p = loginParam(sim);
    auto device = DeviceR6H::login(p);
    sim.clearLog();
    return device;
}

// The JSON bodies the device received for a form, in order.
inline QList<QJsonObject> bodies(const DeviceSim &sim, const QString &form)
{
    QList<QJsonObject> out;
    const QJsonArray entries = sim.requestsFor(form);
    for (const QJsonValue &v : entries)
        out.append(QJsonDocument::fromJson(v.toObject().value(QStringLiteral("body")).toString().toUtf8()).object());
    return out;
}

inline QJsonObject lastBody(const DeviceSim &sim, const QString &form)
{
    const QList<QJsonObject> all = bodies(sim, form);
    return all.isEmpty() ? QJsonObject() : all.last();
}

inline QJsonObject lastData(const DeviceSim &sim, const QString &form)
{
    return lastBody(sim, form).value(QStringLiteral("Data")).toObject();
}

// Makes the device's next answer to a form exactly this text.
inline bool answerOnce(DeviceSim &sim, const QString &form, const QByteArray &body)
{
    return sim.setFault(form, QJsonObject{{QStringLiteral("body"), QString::fromUtf8(body)}, {QStringLiteral("count"), 1}});
}

} // namespace DeviceTest
