#pragma once

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>

// HTTP digest authentication, server side (RFC 7616, MD5, qop=auth).
// Every challenge hands out a fresh nonce; a nonce is good for a limited time and each
// use must carry a higher nonce count than the last, so a replayed request fails.
// A request whose digest is right but whose nonce is no longer good gets a challenge
// with stale=true, and a well-behaved client retries without asking for the password.
class DigestAuth
{
public:
    enum class Outcome { Ok, Missing, Rejected, Stale };

    struct Verdict
    {
        Outcome outcome = Outcome::Missing;
        QString reason;          // for the request log: why a request was refused
        QString user;
    };

    void setRealm(const QString &realm) { m_realm = realm; }
    void setCredentials(const QString &user, const QString &password);
    void setNonceLifetimeMs(qint64 ms) { m_lifetimeMs = ms; }
    QString realm() const { return m_realm; }
    QString user() const { return m_user; }

    Verdict verify(const QByteArray &method, const QByteArray &target, const QByteArray &authorization,
                   qint64 nowMs);
    // The WWW-Authenticate value of a 401 answer; issues a new nonce.
    QByteArray challenge(bool stale, qint64 nowMs);
    // Makes every nonce handed out so far stale.
    void expireAll() { m_nonces.clear(); }

    static QMap<QByteArray, QByteArray> parseParams(const QByteArray &header);

private:
    struct NonceState
    {
        qint64 issuedMs = 0;
        quint32 lastNc = 0;
    };
    void prune(qint64 nowMs);

    QString m_realm = QStringLiteral("orvex-device");
    QString m_user;
    QString m_password;
    QByteArray m_opaque;
    qint64 m_lifetimeMs = 300000;
    QHash<QByteArray, NonceState> m_nonces;
};
