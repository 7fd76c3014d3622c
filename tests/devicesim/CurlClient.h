#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <curl/curl.h>

// A plain libcurl client with digest authentication, the way the client program talks
// to devices. One object is one easy handle, so consecutive requests reuse the digest
// state (nonce and nonce count) the way a long-lived handle would. Like the client, it
// sends back the S-HASH, C-HASH and X-HASH values the device last handed out, unless a
// request names hash headers of its own or echoing is switched off.
class CurlClient
{
public:
    struct Reply
    {
        CURLcode code = CURLE_OK;
        long status = 0;
        QByteArray body;
        QList<QByteArray> headerLines;   // of every response of the exchange, "\r\n" removed
        QByteArray header(const QByteArray &name) const;  // from the last response
    };

    CurlClient(const QString &user, const QString &password);
    ~CurlClient();
    CurlClient(const CurlClient &) = delete;
    CurlClient &operator=(const CurlClient &) = delete;

    Reply post(const QString &url, const QByteArray &body, const QList<QByteArray> &extraHeaders = {});
    void setEchoHashes(bool on) { m_echoHashes = on; }
    Reply get(const QString &url);
    // One multipart part holding a file, plus optional plain parts.
    Reply upload(const QString &url, const QString &partName, const QString &filePath,
                 const QList<QPair<QByteArray, QByteArray>> &plainParts = {});

private:
    Reply perform(curl_slist *headers);
    CURL *m_curl;
    QByteArray m_userPwd;
    bool m_echoHashes = true;
    QList<QByteArray> m_hashes;   // "NAME: value" lines, as the device wrote them
};
