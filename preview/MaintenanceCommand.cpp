/*
 * Builds the form name and JSON envelope of a reboot or factory restore and judges the answer. The
 * two builders only return the pair; sending it is up to the caller, who then passes the status
 * and the reply text to accepted.
 */
#include "MaintenanceCommand.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString text(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Indented));
}

} // namespace

MaintenanceCommand MaintenanceCommand::reboot(bool camera)
{
    // A camera gets Type 0, Ch 1, an empty Data object and Dev 1; for a recorder Dev is left out,
    // not set to 0.
    QJsonObject o{{QStringLiteral("Type"), 0}, {QStringLiteral("Ch"), 1}, {QStringLiteral("Data"), QJsonObject()}};
    if (camera)
        o.insert(QStringLiteral("Dev"), 1);
    return {QStringLiteral("frmDeviceReboot"), text(o)};
}

MaintenanceCommand MaintenanceCommand::restore(bool camera)
{
    // Camera and recorder differ in form name, Type and the sections listed in Data, so the flag
    // must match the device.
    if (camera) {
        const QJsonObject data{{QStringLiteral("Network"), 1},
                               {QStringLiteral("Alarm"), 1},
                               {QStringLiteral("Account"), 1},
                               {QStringLiteral("OtherCfg"), 1}};
        return {QStringLiteral("frmParaSysRestore"),
                text({{QStringLiteral("Type"), 1}, {QStringLiteral("Dev"), 1}, {QStringLiteral("Ch"), 1},
                      {QStringLiteral("Data"), data}})};
    }
    const QJsonObject data{{QStringLiteral("Network"), 1},   {QStringLiteral("Alarm"), 1},
                           {QStringLiteral("RecordCfg"), 1}, {QStringLiteral("SystemCfg"), 1},
                           {QStringLiteral("ChannelCfg"), 1}, {QStringLiteral("EventCfg"), 1},
                           {QStringLiteral("HdCfg"), 1},     {QStringLiteral("UserCfg"), 1}};
    return {QStringLiteral("frmSysConfigRestore"),
            text({{QStringLiteral("Type"), 0}, {QStringLiteral("Ch"), 1}, {QStringLiteral("Data"), data}})};
}

bool MaintenanceCommand::accepted(int status, const QString &reply)
{
    if (status != 0)
        return false;
    const QJsonDocument doc = QJsonDocument::fromJson(reply.toUtf8());
    // A missing or non-numeric Result reads as -1, so {} and {"Result":"0"} both count as refused,
    // as does text that is not a JSON object.
    return doc.isObject() && doc.object().value(QStringLiteral("Result")).toInt(-1) == 0;
}
