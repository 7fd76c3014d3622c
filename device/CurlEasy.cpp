/*
 * Gathers headers and form parts beside a libcurl handle and attaches them only when the transfer
 * runs, so both must be added before perform().
 */
#include "CurlEasy.h"

#include <mutex>

void CurlEasy::ensureGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

CurlEasy::CurlEasy()
{
    ensureGlobalInit();
    m_handle = curl_easy_init();
    if (m_handle) {
        // Worker threads must never receive SIGALRM/SIGPIPE from name resolution or
        // dropped sockets.
        curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
    }
}

CurlEasy::~CurlEasy()
{
    // The handle points at the form and header list without copying them, so it is released first.
    if (m_handle)
        curl_easy_cleanup(m_handle);
    if (m_mime)
        curl_mime_free(m_mime);
    if (m_headers)
        curl_slist_free_all(m_headers);
}

void CurlEasy::appendHeader(const char *line)
{
    // A failed append returns null and leaves the old list intact; keeping the old pointer loses
    // one line, not the list.
    if (curl_slist *next = curl_slist_append(m_headers, line))
        m_headers = next;
}

curl_mime *CurlEasy::mime()
{
    if (!m_mime && m_handle)
        m_mime = curl_mime_init(m_handle);
    return m_mime;
}

CURLcode CurlEasy::perform()
{
    if (!m_handle)
        return CURLE_FAILED_INIT;
    if (m_headers)
        curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, m_headers);
    if (m_mime)
        curl_easy_setopt(m_handle, CURLOPT_MIMEPOST, m_mime);
    return curl_easy_perform(m_handle);
}

long CurlEasy::responseCode() const
{
    long code = 0;
    if (m_handle)
        curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &code);
    return code;
}
