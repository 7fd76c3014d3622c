// The backup of a device's recordings to MP4 files: a playback session of its own whose
// frames the writer puts into files of one folder per run.
#include "DevicePlayback.h"

#include "BackupWriter.h"
#include "DeviceBase.h"
#include "Globals.h"
#include "Hint.h"
#include "PlaybackChannel.h"
#include "R6FrameHeader.h"
#include "RtspClient.h"
#include "RecordNames.h"
#include "RecordSearchWorker.h"
#include "StreamDataCallback.h"
#include "StreamManager.h"
#include "Translate.h"
#include "TreeNode.h"
#include "ui_DevicePlayback.h"

#include <QDateTime>
#include <QDir>

#include <atomic>

namespace {

std::atomic<int> g_backupSpeed{0};

bool isBackupFrameType(uint32_t type)
{
    return type == R6_FRAME_VIDEO_KEY || type == R6_FRAME_SUB_VIDEO_KEY || type == R6_FRAME_VIDEO
           || type == R6_FRAME_SUB_VIDEO || type == R6_FRAME_AUDIO;
}

void showMessage(QWidget *parent, const QString &text)
{
    Hint *hint = new Hint(parent, false);
    hint->setText(text);
    hint->exec();
}

} // namespace

void DevicePlayback::setBackupSpeed(int speed)
{
    g_backupSpeed = speed;
}

void DevicePlayback::backupDataCallback(int, int dataType, unsigned int, char *frame, int length, void *user)
{
    if (dataType != kStreamDataFrame)
        return;
    R6FrameHeader header;
    if (!r6ReadFrameHeader(frame, length, &header) || header.uiStartId != kR6FrameStartId)
        return;
    if (!isBackupFrameType(header.uiFrameType))
        return;
    if (const std::shared_ptr<BackupWriter> writer = BackupWriter::find(user))
        writer->takeFrame(frame, length, int(header.uiTimeSec));
}

void DevicePlayback::slot_load_start()
{
    if (m_backupRunning)
        return;
    // Only a channel is backed up: a group or the device list would otherwise repeat
    // whatever channel an earlier run had.
    const TREE_PARSE_Node *node = currentNode();
    const PlaybackChannel::Ref named = PlaybackChannel::namedChannel(node);
    if (!named.valid) {
        showMessage(this, translate(QStringLiteral("DevicePlayback.SelectChannel")));
        return;
    }
    ui->btn_load_start->setEnabled(false);
    const PlaybackChannel::Ref ref = PlaybackChannel::playableChannel(node);
    if (!ref.valid) {
        ui->btn_load_start->setEnabled(true);
        return;
    }
    m_backupSerial = ref.serial;
    m_backupChannel = ref.channel;
    m_backupBegin = ui->dateTimeEdit_begin->dateTime().toSecsSinceEpoch();
    m_backupEnd = ui->dateTimeEdit_end->dateTime().toSecsSinceEpoch();

    QList<OrvexClient_SearchRecord_Param> spans;
    const std::shared_ptr<DeviceBase> device = RecordSearchWorker::findDevice(m_backupSerial);
    if (!device
        || !device->queryRecords(m_backupChannel, m_backupBegin, m_backupEnd, kAllRecordTypes, 0, spans)
        || spans.isEmpty()) {
        slot_load_failed();
        return;
    }
    PlaybackChannel::spanBounds(spans, &m_backupBegin, &m_backupEnd);

    // The serial comes from the device: it becomes a folder level only when it is one.
    if (!RecordNames::isSafeFolderName(m_backupSerial)) {
        slot_load_failed();
        return;
    }
    const QChar sep = QDir::separator();
    m_backupDir = QDir::toNativeSeparators(g_videoBackupPath) + sep + m_backupSerial + sep
                  + QStringLiteral("ch%1").arg(m_backupChannel) + sep
                  + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
    QDir().mkpath(m_backupDir);

    if (!m_backupWriter) {
        // Called on the stream library's thread, under the writer's lock, only while a
        // run goes: the page outlives every call, as it stops the writer before it goes.
        m_backupWriter = std::make_shared<BackupWriter>([this](BackupWriter::Event event, int percent) {
            switch (event) {
            case BackupWriter::Progress: emit sig_set_per(percent); break;
            case BackupWriter::Finished: emit sig_stop_load(); break;
            case BackupWriter::Failed: emit sig_load_failed(); break;
            }
        });
        BackupWriter::registerWriter(m_backupWriter);
    }
    // What the recorder holds: the times between its records are its own gaps.
    QList<QPair<qint64, qint64>> recorded;
    for (const OrvexClient_SearchRecord_Param &span : spans)
        recorded.append({qint64(span.startTime), qint64(span.endTime)});
    m_backupWriter->start(m_backupDir, m_backupBegin, m_backupEnd, recorded);
    m_backupRunning = true;
    m_backupPercent = 0;
    if (!m_backupQuietTimerId)
        m_backupQuietTimerId = startTimer(1000, Qt::CoarseTimer);

    PlaybackOpenParam request;
    request.serial = m_backupSerial;
    request.channel = m_backupChannel;
    request.startTime = m_backupBegin;
    request.stopTime = m_backupEnd;
    request.inquiryType = kAllRecordTypes;
    request.isAnd = 0;
    request.streamType = 0;
    m_backupSession = StreamManager::openPlayback(request, &DevicePlayback::backupDataCallback, m_backupWriter->key());
    if (m_backupSession && g_backupSpeed.load() != 0 && g_loginMode != LoginModeCloud) {
        int speed = g_backupSpeed.load();
        Mavo_RTSPClient_Control(m_backupSession->handle, kRtspSpeed, kRtspTagMedia, &speed, sizeof speed, 0, 0);
    }
    // A recording's stream ends with its connection: the run need not wait for the
    // device to have been quiet for long.
    // What it lost after its last picture only the library knows.
    if (m_backupSession && g_loginMode != LoginModeCloud) {
        const int handle = m_backupSession->handle;
        m_backupWriter->setStreamEnded([handle] { return Mavo_RTSPClient_Ended(handle) == 1; });
        m_backupWriter->setStreamUntold([handle] { return qMax(0, Mavo_RTSPClient_PicturesUntold(handle)); });
    }
    if (m_backupSession)
        slot_set_per(0);
    else
        slot_load_failed();
}

void DevicePlayback::slot_load_stop()
{
    if (!m_backupRunning)
        return;
    if (m_backupQuietTimerId) {
        killTimer(m_backupQuietTimerId);
        m_backupQuietTimerId = 0;
    }
    ui->btn_load_start->setEnabled(true);
    m_backupRunning = false;
    if (m_backupSession) {
        StreamManager::closePlayback(m_backupSession);
        m_backupSession = nullptr;
    }
    if (m_backupWriter)
        m_backupWriter->stop();
    // The run ended without a failure told: whether every picture reached the folder.
    showMessage(this, BackupWriter::endText(m_backupWriter ? m_backupWriter->tally() : BackupWriter::Tally{},
                                            m_backupDir));
    slot_set_per(0);
}

void DevicePlayback::slot_load_failed()
{
    // A failure the writer told just before the run ended belongs to no run any more.
    if (sender() == this && !m_backupRunning)
        return;
    if (m_backupQuietTimerId) {
        killTimer(m_backupQuietTimerId);
        m_backupQuietTimerId = 0;
    }
    m_backupRunning = false;
    if (m_backupSession) {
        StreamManager::closePlayback(m_backupSession);
        m_backupSession = nullptr;
    }
    if (m_backupWriter)
        m_backupWriter->stop();
    m_backupSerial.clear();
    m_backupChannel = 0;
    showMessage(this, translate(QStringLiteral("Hint.LoadFailed")));
    ui->btn_load_start->setEnabled(true);
}

void DevicePlayback::slot_set_per(int percent)
{
    m_backupPercent = percent;
    ui->label_progress->setText(QStringLiteral("%1%").arg(percent));
}
