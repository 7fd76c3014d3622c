#pragma once

#include <curl/curl.h>

#include <memory>

// Owns one libcurl easy handle together with the header list and MIME form attached
// to it, so every path out of a transfer releases all three. Constructing the first
// one performs libcurl's process-wide initialisation exactly once, whatever thread
// gets there first.
class CurlEasy
{
public:
    CurlEasy();
    ~CurlEasy();
    CurlEasy(const CurlEasy &) = delete;
    CurlEasy &operator=(const CurlEasy &) = delete;

    bool isValid() const { return m_handle != nullptr; }
    CURL *handle() const { return m_handle; }

    // Appends one request header line; the list is handed to the handle at perform().
    void appendHeader(const char *line);
    // A MIME form owned by this object (created on first use).
    curl_mime *mime();

    CURLcode perform();
    long responseCode() const;

    // Runs libcurl's global initialisation once per process.
    static void ensureGlobalInit();

private:
    CURL *m_handle = nullptr;
    curl_slist *m_headers = nullptr;
    curl_mime *m_mime = nullptr;
};
