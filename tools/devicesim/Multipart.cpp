/*
 * Cuts a multipart body into parts in one forward scan. The boundary comes from the content type,
 * and each pass of the loop starts with pos on a delimiter, reads the header lines behind it and
 * takes the bytes up to the next delimiter as data. Parts are appended as they are found, so a
 * body that fails later leaves the earlier ones in the list.
 */
#include "Multipart.h"

#include "DigestAuth.h"

namespace {

QByteArray boundaryOf(const QByteArray &contentType)
{
    const int semicolon = contentType.indexOf(';');
    // Only this copy is lowercased: the boundary is case-sensitive and is cut from the original
    // value.
    if (semicolon < 0 || !contentType.left(semicolon).trimmed().toLower().startsWith("multipart/"))
        return QByteArray();
    // The parameters share their syntax with digest parameters: key=value or key="value".
    QByteArray params = contentType.mid(semicolon + 1);
    params.replace(';', ',');
    return DigestAuth::parseParams(params).value("boundary");
}

} // namespace

bool parseMultipart(const QByteArray &contentType, const QByteArray &body, QList<MultipartPart> *parts)
{
    const QByteArray boundary = boundaryOf(contentType);
    if (boundary.isEmpty())
        return false;
    const QByteArray delimiter = "--" + boundary;
    // Bytes in front of the first delimiter are skipped.
    int pos = body.indexOf(delimiter);
    if (pos < 0)
        return false;
    while (true) {
        pos += delimiter.size();
        if (body.mid(pos, 2) == "--")
            return true; // closing delimiter
        if (body.mid(pos, 2) != "\r\n")
            return false;
        pos += 2;
        const int headEnd = body.indexOf("\r\n\r\n", pos);
        if (headEnd < 0)
            return false;
        MultipartPart part;
        for (const QByteArray &line : body.mid(pos, headEnd - pos).split('\n')) {
            const QByteArray l = line.trimmed();
            const int colon = l.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = l.left(colon).trimmed().toLower();
            const QByteArray value = l.mid(colon + 1).trimmed();
            if (name == "content-type") {
                part.contentType = value;
            } else if (name == "content-disposition") {
                part.disposition = value;
                const int semi = value.indexOf(';');
                QByteArray params = semi < 0 ? QByteArray() : value.mid(semi + 1);
                params.replace(';', ',');
                const auto p = DigestAuth::parseParams(params);
                part.name = QString::fromUtf8(p.value("name"));
                part.hasFileName = p.contains("filename");
                part.fileName = QString::fromUtf8(p.value("filename"));
            }
        }
        const int dataStart = headEnd + 4;
        // The line break before a delimiter belongs to the delimiter, so binary data keeps its
        // exact length.
        const int next = body.indexOf("\r\n" + delimiter, dataStart);
        if (next < 0)
            return false;
        part.data = body.mid(dataStart, next - dataStart);
        parts->append(part);
        // Steps over that line break only: with next at 50, pos is 52, on the dashes the loop
        // expects.
        pos = next + 2;
    }
}
