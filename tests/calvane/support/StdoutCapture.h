#pragma once

#include <QByteArray>
#include <QTemporaryFile>

// Redirects the process's standard output (file descriptor 1) into a temporary file
// while it lives; text() restores it and returns what was written meanwhile.
class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture();
    QByteArray text();

private:
    void restore();
    QTemporaryFile m_file;
    int m_saved = -1;
};
