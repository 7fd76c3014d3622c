/*
 * Issues digest challenges and checks the authorization headers sent back against one user, one
 * realm and a table of nonces. challenge() puts a fresh nonce into the table; verify() looks it up
 * there and records the highest count used with it. A nonce therefore has to come from challenge()
 * on the same object and still be in the table when the request arrives. Both calls take the
 * current time as an argument and read no clock, so their times must come from the same one.
 */
#include "DigestAuth.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace {

constexpr int MaxNonces = 4096;

QByteArray md5Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

QByteArray randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    // The generator fills bytes / 4 whole 32-bit words, so bytes must be a multiple of 4 or the
    // last ones stay uninitialized. 16 bytes give four words and 32 hex characters.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), bytes / 4);
    return raw.toHex();
}

bool constantTimeEquals(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    // Differences are gathered over the full length instead of stopping at the first one, so the
    // time taken does not tell how many leading characters matched.
    unsigned char diff = 0;
    for (int i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

void DigestAuth::setCredentials(const QString &user, const QString &password)
{
    m_user = user;
    m_password = password;
}

QMap<QByteArray, QByteArray> DigestAuth::parseParams(const QByteArray &header)
{
    QMap<QByteArray, QByteArray> params;
    int i = 0;
    const int n = header.size();
    auto skipSpace = [&] {
        // Commas count as space between parameters, so empty list items such as "a=1,, b=2" are
        // passed over.
        while (i < n && (header[i] == ' ' || header[i] == '\t' || header[i] == ','))
            ++i;
    };
    skipSpace();
    while (i < n) {
        const int keyStart = i;
        while (i < n && header[i] != '=' && header[i] != ',' && header[i] != ' ')
            ++i;
        const QByteArray key = header.mid(keyStart, i - keyStart).trimmed().toLower();
        while (i < n && header[i] == ' ')
            ++i;
        QByteArray value;
        if (i < n && header[i] == '=') {
            ++i;
            while (i < n && header[i] == ' ')
                ++i;
            if (i < n && header[i] == '"') {
                ++i;
                while (i < n && header[i] != '"') {
                    // A backslash is dropped and the character after it taken literally, so \"
                    // does not end the value.
                    if (header[i] == '\\' && i + 1 < n)
                        ++i;
                    value += header[i++];
                }
                ++i; // closing quote
            } else {
                const int valueStart = i;
                while (i < n && header[i] != ',')
                    ++i;
                value = header.mid(valueStart, i - valueStart).trimmed();
            }
        }
        if (!key.isEmpty())
            params.insert(key, value);
        skipSpace();
    }
    return params;
}

void DigestAuth::prune(qint64 nowMs)
{
    for (auto it = m_nonces.begin(); it != m_nonces.end();) {
        if (nowMs - it->issuedMs > m_lifetimeMs)
            it = m_nonces.erase(it);
        else
            ++it;
    }
    // Makes room for the nonce challenge() is about to insert: pruning down to 4095 entries keeps
    // the table at 4096 at most. The oldest go first, and their holders get a stale answer.
    while (m_nonces.size() >= MaxNonces) {
        auto oldest = m_nonces.begin();
        for (auto it = m_nonces.begin(); it != m_nonces.end(); ++it) {
            if (it->issuedMs < oldest->issuedMs)
                oldest = it;
        }
        m_nonces.erase(oldest);
    }
}

QByteArray DigestAuth::challenge(bool stale, qint64 nowMs)
{
    prune(nowMs);
    // Made once and kept, so a new challenge does not invalidate the opaque value given with
    // earlier ones.
    if (m_opaque.isEmpty())
        m_opaque = randomHex(16);
    const QByteArray nonce = randomHex(16);
    m_nonces.insert(nonce, NonceState{nowMs, 0});
    QByteArray value = "Digest realm=\"" + m_realm.toUtf8() + "\", qop=\"auth\", algorithm=MD5, nonce=\""
                       + nonce + "\", opaque=\"" + m_opaque + "\"";
    if (stale)
        value += ", stale=true";
    return value;
}

DigestAuth::Verdict DigestAuth::verify(const QByteArray &method, const QByteArray &target,
                                       const QByteArray &authorization, qint64 nowMs)
{
    Verdict v;
    // The outcome stays at its default, Missing, which sets a request without credentials apart
    // from a refused one.
    if (authorization.isEmpty()) {
        v.reason = QStringLiteral("no credentials");
        return v;
    }
    if (!authorization.left(7).toLower().startsWith("digest ")) {
        v.outcome = Outcome::Rejected;
        v.reason = QStringLiteral("not a digest authorization");
        return v;
    }
    const QMap<QByteArray, QByteArray> p = parseParams(authorization.mid(7));
    v.user = QString::fromUtf8(p.value("username"));
    v.outcome = Outcome::Rejected;

    const QByteArray algorithm = p.value("algorithm", "MD5");
    if (algorithm.compare("MD5", Qt::CaseInsensitive) != 0) {
        v.reason = QStringLiteral("unsupported algorithm");
        return v;
    }
    if (p.value("qop") != "auth") {
        v.reason = QStringLiteral("qop must be auth");
        return v;
    }
    if (v.user != m_user) {
        v.reason = QStringLiteral("unknown user");
        return v;
    }
    if (QString::fromUtf8(p.value("realm")) != m_realm) {
        v.reason = QStringLiteral("wrong realm");
        return v;
    }
    if (p.value("uri") != target) {
        v.reason = QStringLiteral("uri does not match the request");
        return v;
    }
    if (p.contains("opaque") && p.value("opaque") != m_opaque) {
        v.reason = QStringLiteral("wrong opaque");
        return v;
    }
    const QByteArray nonce = p.value("nonce");
    const QByteArray ncText = p.value("nc");
    const QByteArray cnonce = p.value("cnonce");
    bool ncOk = false;
    const quint32 nc = ncText.toUInt(&ncOk, 16);
    if (nonce.isEmpty() || cnonce.isEmpty() || ncText.size() != 8 || !ncOk) {
        v.reason = QStringLiteral("incomplete digest parameters");
        return v;
    }

    const QByteArray ha1 = md5Hex(m_user.toUtf8() + ':' + m_realm.toUtf8() + ':' + m_password.toUtf8());
    const QByteArray ha2 = md5Hex(method + ':' + target);
    // The count goes into the hash as the text that was sent, leading zeros included, because the
    // client hashed those same eight characters.
    const QByteArray expected = md5Hex(ha1 + ':' + nonce + ':' + ncText + ':' + cnonce + ":auth:" + ha2);
    if (!constantTimeEquals(expected, p.value("response").toLower())) {
        v.reason = QStringLiteral("wrong password");
        return v;
    }

    // The nonce is looked up after the digest has matched, so Stale is told just to a client that
    // knows the password.
    auto it = m_nonces.find(nonce);
    if (it == m_nonces.end() || nowMs - it->issuedMs > m_lifetimeMs) {
        if (it != m_nonces.end())
            m_nonces.erase(it);
        v.outcome = Outcome::Stale;
        v.reason = QStringLiteral("stale nonce");
        return v;
    }
    // lastNc starts at 0, so the first accepted count is 1 or more. After 00000003, a late
    // 00000002 is refused too.
    if (nc <= it->lastNc) {
        v.reason = QStringLiteral("nonce count replayed");
        return v;
    }
    it->lastNc = nc;
    v.outcome = Outcome::Ok;
    return v;
}
