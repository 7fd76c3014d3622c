#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// A file of tests/device/data (test certificates and keys), empty when missing.
inline QByteArray readTestData(const QString &name)
{
    QFile file(QStringLiteral(ORVEX_SOURCE_DIR "/tests/device/data/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
