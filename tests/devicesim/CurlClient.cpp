/*
 * Sends digest-authenticated posts, plain gets and multipart uploads over one libcurl easy handle
 * and gathers the answer in a Reply. The request functions set their own options and then go
 * through perform(), which installs the callbacks, runs the transfer and frees the header list.
 * post() also remembers the hash headers of the last answer and adds them to later posts. get()
 * and upload() start by resetting the handle, so credentials and body options from a post do not
 * leak into them.
 */
#include "CurlClient.h"

#include <algorithm>

namespace {

size_t onBody(char *data, size_t size, size_t count, void *user)
{
    // libcurl may deliver a body in several pieces, so this appends. Returning a number other than
    // size * count would make libcurl abort the transfer.
    static_cast<CurlClient::Reply *>(user)->body.append(data, int(size * count));
    return size * count;
}

size_t onHeader(char *data, size_t size, size_t count, void *user)
{
    QByteArray line(data, int(size * count));
    // libcurl passes one full header line per call, including the blank line that ends a header
    // block, so headerLines also holds empty entries.
    line.replace("\r\n", "");
    static_cast<CurlClient::Reply *>(user)->headerLines.append(line);
    return size * count;
}

} // namespace

QByteArray CurlClient::Reply::header(const QByteArray &name) const
{
    // Walk back to the last status line, then forward through that response's headers.
    int start = 0;
    // A digest exchange records "HTTP/1.1 401 ...", its headers, then "HTTP/1.1 200 ..." and its
    // headers; the search stops at the 200 line. With no status line, start stays 0.
    for (int i = headerLines.size() - 1; i >= 0; --i) {
        if (headerLines[i].startsWith("HTTP/")) {
            start = i;
            break;
        }
    }
    for (int i = start; i < headerLines.size(); ++i) {
        const QByteArray &l = headerLines[i];
        const int colon = l.indexOf(':');
        // Status lines without a colon and blank lines are skipped. The name comparison is
        // case-sensitive, so "s-hash" is not found as "S-HASH".
        if (colon > 0 && l.left(colon) == name)
            return l.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

// libcurl splits this string at the first colon: a password may contain colons, a user name may
// not.
CurlClient::CurlClient(const QString &user, const QString &password)
    : m_curl(curl_easy_init()), m_userPwd((user + QLatin1Char(':') + password).toUtf8())
{
}

CurlClient::~CurlClient()
{
    curl_easy_cleanup(m_curl);
}

// Takes over the header list, which may be null, and frees it. The caller's URL and body must
// already be set, and the body must stay alive until this returns.
CurlClient::Reply CurlClient::perform(curl_slist *headers)
{
    Reply reply;
    curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(m_curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(m_curl, CURLOPT_HEADERDATA, &reply);
    curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT, 5L);
    curl_easy_setopt(m_curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    reply.code = curl_easy_perform(m_curl);
    curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &reply.status);
    // The handle keeps the bare list pointer, so it is detached before the list is freed.
    curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    return reply;
}

CurlClient::Reply CurlClient::post(const QString &url, const QByteArray &body, const QList<QByteArray> &extraHeaders)
{
    // No reset here: it would forget the digest nonce that the next request reuses.
    const QByteArray u = url.toUtf8();
    curl_easy_setopt(m_curl, CURLOPT_URL, u.constData());
    // libcurl does not copy this buffer; body outlives the transfer because perform() finishes
    // before post() returns.
    curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
    curl_easy_setopt(m_curl, CURLOPT_USERPWD, m_userPwd.constData());
    curl_easy_setopt(m_curl, CURLOPT_HTTPAUTH, CURLAUTH_DIGEST);
    curl_slist *headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
    bool namesHashes = false;
    for (const QByteArray &h : extraHeaders) {
        headers = curl_slist_append(headers, h.constData());
        // One named hash, in any letter case, switches off the echo of all three for this request.
        namesHashes = namesHashes || h.toUpper().contains("-HASH:");
    }
    if (m_echoHashes && !namesHashes) {
        for (const QByteArray &h : qAsConst(m_hashes))
            headers = curl_slist_append(headers, h.constData());
    }
    Reply reply = perform(headers);
    for (const char *name : {"S-HASH", "C-HASH", "X-HASH"}) {
        const QByteArray value = reply.header(name);
        if (value.isEmpty())
            continue;
        const QByteArray line = QByteArray(name) + ": " + value;
        // Replaces the line of the same name, so the list holds at most one line per hash; a
        // header missing from the answer keeps its old value.
        auto known = std::find_if(m_hashes.begin(), m_hashes.end(),
                                  [name](const QByteArray &h) { return h.startsWith(QByteArray(name) + ':'); });
        if (known == m_hashes.end())
            m_hashes.append(line);
        else
            *known = line;
    }
    return reply;
}

CurlClient::Reply CurlClient::get(const QString &url)
{
    // After a reset the method is GET and the digest state is gone, so a later post is challenged
    // again.
    curl_easy_reset(m_curl);
    const QByteArray u = url.toUtf8();
    curl_easy_setopt(m_curl, CURLOPT_URL, u.constData());
    return perform(nullptr);
}

CurlClient::Reply CurlClient::upload(const QString &url, const QString &partName, const QString &filePath,
                                     const QList<QPair<QByteArray, QByteArray>> &plainParts)
{
    curl_easy_reset(m_curl);
    const QByteArray u = url.toUtf8();
    curl_easy_setopt(m_curl, CURLOPT_URL, u.constData());
    curl_mime *mime = curl_mime_init(m_curl);
    curl_mimepart *part = curl_mime_addpart(mime);
    curl_mime_name(part, partName.toUtf8().constData());
    curl_mime_filedata(part, filePath.toUtf8().constData());
    for (const auto &p : plainParts) {
        curl_mimepart *plain = curl_mime_addpart(mime);
        curl_mime_name(plain, p.first.constData());
        curl_mime_data(plain, p.second.constData(), size_t(p.second.size()));
    }
    curl_easy_setopt(m_curl, CURLOPT_MIMEPOST, mime);
    // The way the client asks for a form upload; libcurl adds the boundary itself.
    Reply reply = perform(curl_slist_append(nullptr, "Content-Type: multipart/form-data"));
    // The transfer reads the parts from this structure, so it is freed after perform().
    curl_mime_free(mime);
    return reply;
}
