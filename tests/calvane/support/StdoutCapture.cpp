/*
 * Swaps descriptor 1 with dup2, flushing stdio before each swap so that buffered text lands on the
 * side it was written for.
 */
#include "StdoutCapture.h"

#include <cstdio>
#include <unistd.h>

StdoutCapture::StdoutCapture()
{
    std::fflush(stdout);
    if (!m_file.open())
        return;
    m_saved = ::dup(STDOUT_FILENO);
    ::dup2(m_file.handle(), STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture()
{
    restore();
}

void StdoutCapture::restore()
{
    if (m_saved < 0)
        return;
    std::fflush(stdout);
    ::dup2(m_saved, STDOUT_FILENO);
    ::close(m_saved);
    // Makes a second call, as from the destructor after text(), do nothing.
    m_saved = -1;
}

QByteArray StdoutCapture::text()
{
    restore();
    m_file.seek(0);
    return m_file.readAll();
}
