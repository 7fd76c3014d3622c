#pragma once

#include <QByteArray>

// Digest authentication of RTSP requests (RFC 2617, with or without qop). Basic
// authentication is never answered: it would put the password on the wire.
class RtspAuthenticator
{
public:
    void setCredentials(const QByteArray &user, const QByteArray &password);
    // Takes a server's WWW-Authenticate challenge; false when it offers no scheme this
    // client speaks.
    bool takeChallenge(const QByteArray &challenge);
    bool hasChallenge() const { return m_scheme != Scheme::None; }
    // The Authorization header for one request, empty before any challenge.
    QByteArray authorization(const QByteArray &method, const QByteArray &uri);

private:
    enum class Scheme { None, Digest };

    QByteArray m_user;
    QByteArray m_password;
    Scheme m_scheme = Scheme::None;
    QByteArray m_realm;
    QByteArray m_nonce;
    QByteArray m_opaque;
    bool m_qopAuth = false;
    int m_nonceCount = 0;
};
