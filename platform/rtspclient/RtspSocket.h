#pragma once

#include <QByteArray>

#include <atomic>
#include <cstddef>
#include <mutex>

// The TCP connection of one RTSP session, non-blocking underneath, with a wake-up that
// lets another thread interrupt a wait. Reads belong to the session's thread; writes
// may come from any thread and are serialised.
class RtspSocket
{
public:
    enum class Wait { Readable, Woken, TimedOut, Failed };

    RtspSocket();
    ~RtspSocket();
    RtspSocket(const RtspSocket &) = delete;
    RtspSocket &operator=(const RtspSocket &) = delete;

    // False when the host cannot be reached within the time, or *cancel turned true (a
    // wake() lets it look). receiveBuffer > 0 caps the kernel's receive buffer. A
    // wake-up during the connect stays pending for the next wait.
    bool connectTo(const QByteArray &host, int port, int timeoutMs, int receiveBuffer = 0,
                   const std::atomic<bool> *cancel = nullptr);
    void close();
    bool isOpen() const;

    // Waits until data can be read, wake() is called, or the time runs out.
    Wait waitReadable(int timeoutMs);
    // Reads what is there: > 0 bytes, 0 when the peer closed, -1 on an error, -2 when
    // nothing is there yet.
    long readSome(char *buffer, size_t size);
    // Writes everything within the time; false when that fails. A message that went out
    // in part ends the connection: its reader then sees it closed.
    bool writeAll(const QByteArray &data, int timeoutMs);
    bool writeAll(const char *data, size_t size, int timeoutMs);

    void wake();

private:
    void drainWake();

    int m_fd = -1;
    int m_wakeFd = -1;
    std::mutex m_writeMutex;
};
