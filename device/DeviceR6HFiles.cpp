// Firmware upgrade and configuration export and import of a LAN device.
#include "DeviceR6H.h"

#include "DeviceEnvelope.h"
#include "DeviceHttpClient.h"
#include "DeviceTypes.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkRequest>
#include <QUrl>

#include <limits>

namespace {

const QString kPost = QStringLiteral("POST");

QString baseUrl(const DeviceInfo &info)
{
    return QStringLiteral("http://%1:%2").arg(info.ip).arg(info.port);
}

bool addressUsable(const DeviceInfo &info)
{
    return DeviceHttpClient::isValidIpv4(info.ip) && DeviceHttpClient::isValidPort(info.port);
}

// The device names the file it prepared; only its last component may become part of a
// local path or a URL.
QString safeFileName(const QString &deviceName)
{
    QString name = deviceName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.section(QLatin1Char('/'), -1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QString();
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c == QLatin1Char(':'))
            return QString();
    }
    return name;
}

// A file name placed inside a quoted header parameter.
QString quotedHeaderSafe(QString name)
{
    name.replace(QLatin1Char('"'), QLatin1Char('_'));
    name.remove(QLatin1Char('\r'));
    name.remove(QLatin1Char('\n'));
    return name;
}

} // namespace

bool DeviceR6H::upgradeFirmware(QString filePath)
{
    const QFileInfo file(filePath);
    if (!file.isFile())
        return false;
    if (!filePath.contains(QLatin1Char('/')))
        return false;
    const QString fileName = filePath.section(QLatin1Char('/'), -1);
    const DeviceInfo info = deviceInfo();
    if (!addressUsable(info))
        return false;

    QByteArray uploadReply;
    if (isIpcType(info.deviceType)) {
        const QJsonObject announce{{QStringLiteral("fileName"), fileName}};
        if (!requestAccepted(QStringLiteral("frmChangeFileName"), DeviceEnvelope::make(1, 1, 1, announce)))
            return false;
        if (DeviceHttpClient::instance()->uploadFile(baseUrl(info) + QStringLiteral("/digest/upload"),
                                                     QStringLiteral("selfile"), filePath, uploadReply)
            && DeviceEnvelope::accepted(uploadReply))
            return true;
        // A camera left waiting for a file it will not get must be brought back.
        request(kPost, QStringLiteral("frmDeviceReboot"), DeviceEnvelope::make(0, 1, 1));
        return false;
    }

    // The recorder takes the size as a 32-bit number; a larger file cannot be announced.
    if (file.size() > std::numeric_limits<qint32>::max())
        return false;
    QJsonObject answer;
    const QJsonObject size{{QStringLiteral("FileSize"), int(file.size())}};
    if (!requestAccepted(QStringLiteral("frmSysUpdate"), DeviceEnvelope::make(0, DeviceEnvelope::kNoDev, 1, size), &answer))
        return false;
    if (answer.value(QStringLiteral("Data")).toObject().value(QStringLiteral("PermitUpdate")).toInt() != 1)
        return false;
    return DeviceHttpClient::instance()->uploadFile(baseUrl(info) + QStringLiteral("/digest/upldForm"),
                                                    QStringLiteral("file"), filePath, uploadReply)
           && DeviceEnvelope::accepted(uploadReply);
}

int DeviceR6H::getUpgradeProgress()
{
    if (!isIpcType(deviceInfo().deviceType))
        return -1;
    const QByteArray body = request(kPost, QStringLiteral("GetProgress"), DeviceEnvelope::make(0, 1, 1));
    QJsonObject answer;
    if (DeviceEnvelope::parse(body, &answer)) {
        const int result = DeviceEnvelope::result(answer);
        if (result == 0) {
            // Only a whole number is a progress: text, a fraction or nothing read as 0 %
            // would hold a finished device at the start, and 250 would end an upgrade
            // that goes on. A number below 0 is the device reporting a failure.
            qint64 progress = 0;
            const QJsonValue value = answer.value(QStringLiteral("Data")).toObject().value(QStringLiteral("Progress"));
            if (!DeviceEnvelope::integerValue(value, &progress) || progress > 100)
                return UnreadableProgress;
            return progress < 0 ? -1 : int(progress);
        }
        qDebug().noquote() << QStringLiteral("getUpgradeProgress() result %1").arg(result);
        return -1;
    }
    // The answer itself stays out of the log: a device's answers may hold secrets.
    qDebug().noquote() << QStringLiteral("getUpgradeProgress() answer of %1 bytes is no device answer").arg(body.size());
    return NoProgressAnswer;
}

QString DeviceR6H::exportDownloadUrl(const QString &fileName) const
{
    // The device serves prepared files on its file port, not on its command port.
    const int port = exportDownloadPort();
    QString url = QStringLiteral("http://") + deviceInfo().ip;
    if (port != 80)
        url += QLatin1Char(':') + QString::number(port);
    return url + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(fileName));
}

QString DeviceR6H::exportLocalPath(const QString &saveDir, const QString &fileName) const
{
    return QDir::cleanPath(saveDir) + QLatin1Char('/') + deviceInfo().ip + fileName;
}

QString DeviceR6H::exportConfig(QString saveDir)
{
    const DeviceInfo info = deviceInfo();
    if (!addressUsable(info) || saveDir.isEmpty())
        return QString();
    QJsonObject answer;
    if (!requestAccepted(QStringLiteral("frmExportConfig"), DeviceEnvelope::make(0, 1, 1), &answer))
        return QString();
    const QString fileName =
        safeFileName(answer.value(QStringLiteral("Data")).toObject().value(QStringLiteral("FileName")).toString());
    if (fileName.isEmpty())
        return QString();

    // A later export of the same device replaces the earlier file, but only once the new
    // one has arrived whole: a failed export leaves the old file as it was.
    const QString localPath = exportLocalPath(saveDir, fileName);
    if (!DeviceHttpClient::instance()->download(exportDownloadUrl(fileName), localPath,
                                                DeviceHttpClient::kMaxConfigFileBytes))
        return QString();
    return QDir::toNativeSeparators(localPath);
}

bool DeviceR6H::importConfig(QString filePath)
{
    auto file = std::make_unique<QFile>(filePath);
    if (!file->open(QIODevice::ReadOnly))
        return false;
    if (!filePath.contains(QLatin1Char('/')))
        return false;
    const DeviceInfo info = deviceInfo();
    if (!addressUsable(info))
        return false;
    const QString fileName = filePath.section(QLatin1Char('/'), -1);

    auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart filePart;
    filePart.setRawHeader("Content-Disposition",
                          QStringLiteral("form-data; name=\"selfile\"; filename=\"%1\"")
                              .arg(quotedHeaderSafe(fileName))
                              .toUtf8());
    filePart.setBodyDevice(file.get());
    file.release()->setParent(form); // streamed from disk, closed and freed with the form
    form->append(filePart);

    QHttpPart paramPart;
    paramPart.setRawHeader("Content-Disposition", "form-data; name=\"param\";");
    paramPart.setBody(QByteArrayLiteral("{\"uploadType\":\"Config\"}"));
    form->append(paramPart);

    QNetworkRequest request(QUrl(baseUrl(info) + QStringLiteral("/digest/upload")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("multipart/form-data; boundary=") + form->boundary());

    QByteArray reply;
    if (!DeviceHttpClient::instance()->uploadMultipart(request, kPost, form, reply))
        return false;
    return DeviceEnvelope::accepted(reply);
}
