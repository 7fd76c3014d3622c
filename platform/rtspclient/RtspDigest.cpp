/*
 * Turns a server's digest challenge into Authorization headers. takeChallenge() splits the
 * challenge into parameters and stores them only if they can be answered; authorization() then
 * hashes them with the credentials, method and URI of each request. A header therefore fits one
 * request only and has to be built anew for the next. An accepted challenge replaces the former
 * one completely and restarts the nonce count.
 */
#include "RtspDigest.h"

#include <QCryptographicHash>
#include <QList>
#include <QRandomGenerator>

namespace {

QByteArray md5Hex(const QByteArray &text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

// The parameters of one challenge: name=value or name="value", separated by commas.
QList<QPair<QByteArray, QByteArray>> challengeParams(const QByteArray &text)
{
    QList<QPair<QByteArray, QByteArray>> params;
    int i = 0;
    const int n = text.size();
    while (i < n) {
        while (i < n && (text[i] == ' ' || text[i] == ','))
            ++i;
        const int eq = text.indexOf('=', i);
        // Text without a further '=' ends the list; the parameters read so far are kept.
        if (eq < 0)
            break;
        const QByteArray name = text.mid(i, eq - i).trimmed().toLower();
        i = eq + 1;
        QByteArray value;
        // Quoted values are read by character because they may hold commas: realm="a, b",
        // nonce=xyz yields "a, b" and "xyz", not three pieces.
        if (i < n && text[i] == '"') {
            ++i;
            while (i < n && text[i] != '"') {
                // The backslash is dropped and the character after it taken literally, so an
                // escaped quote does not end the value.
                if (text[i] == '\\' && i + 1 < n)
                    ++i;
                value += text[i++];
            }
            // Steps over the closing quote. If that is missing, i becomes n + 1, which still ends
            // the outer loop.
            ++i;
        } else {
            const int comma = text.indexOf(',', i);
            const int end = comma < 0 ? n : comma;
            value = text.mid(i, end - i).trimmed();
            i = end;
        }
        params.append({name, value});
    }
    return params;
}

// A value as a quoted string of the Authorization header: a '"' or '\' of the value
// goes escaped, so nothing a server put in its realm or nonce ends the string early and
// reads as a parameter of its own.
QByteArray quoted(const QByteArray &value)
{
    QByteArray out = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

} // namespace

void RtspAuthenticator::setCredentials(const QByteArray &user, const QByteArray &password)
{
    m_user = user;
    m_password = password;
}

bool RtspAuthenticator::takeChallenge(const QByteArray &challenge)
{
    const QByteArray text = challenge.trimmed();
    const int space = text.indexOf(' ');
    const QByteArray scheme = (space < 0 ? text : text.left(space)).toLower();
    if (scheme == "digest") {
        QByteArray realm;
        QByteArray nonce;
        QByteArray opaque;
        bool qopAuth = false;
        // A challenge that names no algorithm counts as MD5.
        bool md5 = true;
        for (const auto &p : challengeParams(text.mid(space + 1))) {
            if (p.first == "realm")
                realm = p.second;
            else if (p.first == "nonce")
                nonce = p.second;
            else if (p.first == "opaque")
                opaque = p.second;
            else if (p.first == "qop")
                qopAuth = p.second.split(',').contains("auth");
            else if (p.first == "algorithm")
                md5 = p.second.compare("MD5", Qt::CaseInsensitive) == 0;
        }
        // Refused before any member is written, so a challenge accepted earlier stays in use. Any
        // algorithm but MD5 is turned down because md5Hex() is the only hash here.
        if (nonce.isEmpty() || !md5)
            return false;
        m_scheme = Scheme::Digest;
        m_realm = realm;
        m_nonce = nonce;
        m_opaque = opaque;
        m_qopAuth = qopAuth;
        // The count belongs to the nonce: the first request under a new one must carry 00000001.
        m_nonceCount = 0;
        return true;
    }
    return false;
}

QByteArray RtspAuthenticator::authorization(const QByteArray &method, const QByteArray &uri)
{
    if (m_scheme != Scheme::Digest)
        return QByteArray();
    // The hashes take the raw values; quoted() applies only to the header text, where the receiver
    // undoes the escaping.
    const QByteArray ha1 = md5Hex(m_user + ':' + m_realm + ':' + m_password);
    const QByteArray ha2 = md5Hex(method + ':' + uri);
    QByteArray header = "Digest username=" + quoted(m_user) + ", realm=" + quoted(m_realm) + ", nonce="
                        + quoted(m_nonce) + ", uri=" + quoted(uri);
    if (m_qopAuth) {
        // Eight hex digits, so the tenth request under a nonce sends 0000000a. The header and the
        // hash must use this same text, or the server computes another response.
        const QByteArray nc = QByteArray::number(++m_nonceCount, 16).rightJustified(8, '0');
        const QByteArray cnonce = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        header += ", qop=auth, nc=" + nc + ", cnonce=" + quoted(cnonce) + ", response="
                  + quoted(md5Hex(ha1 + ':' + m_nonce + ':' + nc + ':' + cnonce + ":auth:" + ha2));
    } else {
        header += ", response=" + quoted(md5Hex(ha1 + ':' + m_nonce + ':' + ha2));
    }
    if (!m_opaque.isEmpty())
        header += ", opaque=" + quoted(m_opaque);
    return header;
}
