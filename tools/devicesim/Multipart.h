#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A multipart/form-data body split into its parts.
struct MultipartPart
{
    QString name;
    QString fileName;
    bool hasFileName = false;
    QByteArray contentType;
    QByteArray disposition;     // the Content-Disposition value as sent
    QByteArray data;
};

// Returns false when the content type carries no boundary or the body is not a
// well-formed multipart body (missing closing delimiter included).
bool parseMultipart(const QByteArray &contentType, const QByteArray &body, QList<MultipartPart> *parts);
