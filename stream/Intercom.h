#pragma once

#include "AudioBlockCutter.h"
#include "RtspClient.h"
#include "RtspUrlInfo.h"
#include "SoundCapture.h"
#include "StreamSession.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <mutex>

// Talk-back: the operator speaks to one device channel through the computer's
// microphone and hears the device, for one channel at a time in the whole program. The
// microphone's audio goes out in blocks of 320 bytes: over an RTSP talk connection of
// its own to a LAN device (G.711 µ-law on the back-channel), through a cloud talk
// session to a cloud device (16-bit PCM). The device's audio is played through the play
// SDK's talk-back output, which silences the pane that was heard while the talk runs.
//
// startTalk and stopTalk belong to the GUI thread. The capture callback runs on the
// capture library's thread, the receiving callbacks on the RTSP library's and the cloud
// SDK's threads; stopTalk stops the capture before it closes the connection, so no
// block goes out on a closed one.
class Intercom : public QObject
{
    Q_OBJECT

public:
    // What talk-back drives. A default-made value holds the real libraries; tests
    // replace single entries.
    struct Libraries
    {
        int (*captureInit)(int kind, int periodMs);
        int (*captureSetCb)(SoundCaptureCallback callback, void *user);
        int (*captureStart)();
        int (*captureStop)();
        int (*captureUninit)();
        int (*playSoundEx)();
        int (*stopSoundEx)();
        int (*inputAudioEx)(const void *data, int length, int codec);
        int (*rtspOpen)(const char *url, int version, int mode, RtspDataCallback callback, const char *userName,
                        const char *password, void *user);
        int (*rtspControl)(int handle, int command, int tag, void *payload, int payloadLength, int reserved1,
                           int reserved2);
        int (*rtspClose)(int handle);
        StreamSession *(*openTalk)(TalkOpenParam param);
        bool (*sendTalkData)(StreamSession *session, const char *data, int length, int time);
        void (*closeTalk)(StreamSession *session);
        // The talk-back URL of a LAN device's channel; empty when it has none.
        RtspUrlInfo (*talkUrl)(const QString &serial, int channel);

        Libraries();
    };
    static void setLibraries(const Libraries &libraries);

    static constexpr int kBlockBytes = 320;
    // The capture period asked of the sound-capture library, in milliseconds.
    static constexpr int kCapturePeriodMs = 100;

    static Intercom *instance();

    // Starts talk-back with the channel; false when a talk already runs or a step fails,
    // with the reason in *error for most failures (the cloud device that does not take
    // the talk leaves it unchanged). The pane index is not used.
    bool startTalk(QString serial, int channel, int paneIndex, QString *error);
    // Ends the talk that runs; true, also when none runs.
    bool stopTalk();
    bool isTalking() const { return !m_idle.load(); }

    static void onCaptureData(unsigned char *data, int length, int kind, void *user);
    static void onRtspTalkData(int handle, int dataType, unsigned int param, char *data, int length, void *user);
    static void onCloudTalkData(int reserved, int dataType, unsigned int param, char *data, int length, void *user);

private:
    Intercom();
    // Undoes the capture and, with output, the talk-back output: the steps of a start
    // that failed, in reverse order.
    void undoStart(const Libraries &libs, bool outputOn);

    std::atomic<int> m_rtspHandle{0};
    std::atomic<StreamSession *> m_talkSession{nullptr};
    std::atomic<bool> m_idle{true};
    std::atomic<bool> m_cloud{false}; // the talk that runs goes through the cloud
    orvex::soundcapture::AudioBlockCutter m_sendCutter;    // the capture thread's
    std::mutex m_receiveMutex;
    orvex::soundcapture::AudioBlockCutter m_receiveCutter; // cloud audio received
};
