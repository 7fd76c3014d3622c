#pragma once

#include "OvernightFiles.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <thread>
#include <mutex>

class QWidget;
class TreeFolder;

// A file of a day to play: its name in the day folder it was listed in, whose handle it
// is read through (the folder's path may lead elsewhere by then: another user of a shared
// drive may have made it a link).
struct PlayerFile
{
    std::shared_ptr<const TreeFolder> folder;
    QString name;
    // A file of the day before that runs on into the player's day (OvernightFiles), as the
    // look at the day before found it: it plays from the day's first moment up to its end
    // there, never the day before's seconds. Left empty for the day's own files, whose
    // start the player reads from their names.
    OvernightFiles::File dayBefore;
};

// One file of a player's day.
struct PlayerFileEntry
{
    qint64 startTime = 0;   // where it plays from, in seconds since the epoch
    qint64 endTime = 0;     // the end of the second its last moment falls in
    QString filePath;       // where it was when listed, for the operator
    PlayerFile file;
    // Where the file itself begins (the demuxer's base): its start time but for a file
    // of the day before, which plays from the day's first moment on.
    qint64 fileStart = 0;
};

// Plays one channel-day of local recordings into a widget: the day's files in time
// order, read by a thread of its own through Calvane's demuxer and handed to a play
// port, with pause, seek, nine speed steps (4 is normal), sound and snapshots.
class StoragePlayer : public QObject
{
    Q_OBJECT

public:
    enum PlaybackState { Idle = 0, Playing = 1, Paused = 2, Ended = 3 };

    StoragePlayer();
    ~StoragePlayer() override;

    // Takes the files of the day named dayText ("yyyyMMdd"), the start and order of each
    // read from its name by the recordings' grammar (RecordingName; a name outside it
    // sorts after every recording), and opens a play port drawing into videoWidget.
    // Nothing is read before play but the files' lengths. Files of the day before that run
    // on into the day come first, each played from the day's first moment: the pictures
    // before it that those after refer to are decoded, not shown, and its sound before it
    // is not heard.
    void open(const QList<PlayerFile> &files, const QString &dayText, QWidget *videoWidget);

    void play();
    void pause();
    void stop();
    void seek(qint64 time);
    void fast();
    void slow();
    void setSound(bool on);
    // Writes a JPEG of the next picture shown; false for an empty path or when none is
    // shown within 3 s (the snapshot is then still taken with the next picture).
    bool capture(const QString &path);

    qint64 currentTime() const { return m_currentTime.load(); }
    QString currentFilePath() const;
    int state() const { return m_state.load(); }
    int speed() const { return m_speed.load(); }
    int port() const { return m_port; }
    int currentIndex() const;
    bool keyFramesOnly() const;
    QList<PlayerFileEntry> files() const { return m_files; }

    // A demuxer (Calvane) on the file name of folder, opened inside the folder's handle
    // and never through a link, its frames stamped from baseSeconds on; null when it is
    // no regular file or does not open.
    static void *openDemuxer(const TreeFolder &folder, const QString &name, qint64 baseSeconds);

private:
    static void onDisplayFrame(int port, char *picture, int size, int width, int height, int stamp, int type,
                               int timeSec);
    void readLoop();
    void startReader();   // under m_threadMutex
    void stopReaderThread();
    void *openDemuxer(int index) const;
    void closeDemuxer();  // under m_demuxMutex
    // Where the current file plays from: for a file of the day before, the player's day's
    // first moment; 0 for one that plays from its start. Under m_demuxMutex.
    qint64 playsFrom() const;

    QList<PlayerFileEntry> m_files;
    std::atomic<qint64> m_currentTime{0};
    int m_currentIndex = -1;              // under m_demuxMutex
    std::atomic<int> m_state{Idle};
    int m_port = -1;
    std::atomic<int> m_speed{4};
    mutable std::mutex m_demuxMutex;
    void *m_demuxer = nullptr;
    bool m_keyFramesOnly = false;
    std::mutex m_threadMutex;
    std::unique_ptr<std::thread> m_readerThread;
    std::atomic<bool> m_stopReader{false};
    qint64 m_seekTarget = 0;
    bool m_seeking = false;
    mutable std::mutex m_captureMutex;
    QString m_capturePath;
};
