#pragma once

#include <QMutex>
#include <QString>

#include <functional>

// The manual recording of one video pane into MP4 files. The pane's stream callback runs
// step() for every frame it accepts; the GUI thread starts and stops the recording. One
// lock keeps the writer to one thread at a time, so the pane may also finish the file
// itself when it closes: no file is left without its index because no frame follows.
//
// A file is closed when its span exceeds kMaxSpanSec seconds or its size exceeds
// kMaxFileBytes; the next frame opens the next file.
class PaneRecorder
{
public:
    static constexpr qint64 kMaxSpanSec = 1800;
    static constexpr qint64 kMaxFileBytes = 1073741824; // 1 GiB

    // How a file's size on disk is read; tests put in their own (null: the file system's).
    using SizeProbe = std::function<qint64(const QString &path)>;
    static void setSizeProbe(SizeProbe probe);

    PaneRecorder() = default;
    ~PaneRecorder();
    PaneRecorder(const PaneRecorder &) = delete;
    PaneRecorder &operator=(const PaneRecorder &) = delete;

    // Starts recording into the folder (live names or, with playback, names that start
    // with the frame's time). False when already recording or the folder is empty.
    bool start(const QString &folder, bool playback);
    // Stops recording and finishes the file being written. False when not recording.
    bool stop();
    // Finishes the file being written; recording goes on with the next frame's file.
    void finish();

    // The recording step for one whole frame; t is the time the rotation counts in
    // (now for live video, the frame's own second for playback).
    void step(const char *frame, int length, qint64 t);

    bool isRecording() const;
    bool hasWriter() const;
    QString folder() const;
    QString filePath() const;
    qint64 startTime() const;

private:
    bool admits(const char *frame, int length);
    void openFile(qint64 t);
    void closeFile();

    mutable QMutex m_mutex;
    bool m_recording = false;
    bool m_playback = false;
    QString m_folder;
    QString m_filePath;
    void *m_writer = nullptr;
    qint64 m_startTime = 0;
    bool m_awaitKey = false; // a picture was refused: the file goes on at a key frame
};
