#include "ChannelWriter.h"

#include "Calvane.h"
#include "Clock.h"
#include "DriveCallStart.h"
#include "DriveFolders.h"
#include "OpenRecordings.h"
#include "PictureOrder.h"
#include "R6FrameHeader.h"
#include "RecordingLayout.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>

namespace {

bool isKeyFrame(uint32_t type)
{
    return type == R6_FRAME_VIDEO_KEY || type == R6_FRAME_SUB_VIDEO_KEY;
}


qint64 nowSeconds()
{
    return orvex::Clock::instance().secsSinceEpoch();
}

// Whether a frame's own time (ms since the epoch) lies on the live time line of a clock
// reading nowMs: a live stream stamps its frames by the wall clock as they came, a moment
// ahead of the clock or up to a kept group's age behind it.
bool onLiveLine(qint64 ownMs, qint64 nowMs)
{
    return ownMs <= nowMs + ChannelWriter::kPictureAheadMs && ownMs >= nowMs - ChannelWriter::kPictureBeforeMs;
}

// When the picture of header was taken, by its own time, in whole seconds, where that is
// credible for naming a file (onLiveLine); invalid otherwise.
QDateTime pictureTakenAt(qint64 ownUs)
{
    const qint64 takenMs = ownUs / 1000;
    if (!onLiveLine(takenMs, orvex::Clock::instance().msecsSinceEpoch()))
        return QDateTime();
    return QDateTime::fromSecsSinceEpoch(takenMs / 1000);
}

QDateTime pictureTaken(const R6FrameHeader &header)
{
    return pictureTakenAt(qint64(header.uiTimeSec) * 1000000 + header.uiTimeUsec);
}

// Where a frame lies on the stream's live time line (ms since the epoch): its own time
// where that lies on the clock's time line (onLiveLine), else the clock's now. The day a
// picture was taken is that of this time: files are named after it where it is the
// picture's own.
qint64 lineTimeMs(const R6FrameHeader &header, qint64 nowMs)
{
    const qint64 ownMs = qint64(header.uiTimeSec) * 1000 + header.uiTimeUsec / 1000;
    return onLiveLine(ownMs, nowMs) ? ownMs : nowMs;
}

qint64 ownTimeUs(const R6FrameHeader &header)
{
    return qint64(header.uiTimeSec) * 1000000 + header.uiTimeUsec;
}

} // namespace

ChannelWriter::ChannelWriter(const StrategyInfo &info, const QString &deviceFolder)
    : m_info(info)
    , m_deviceFolder(deviceFolder)
    // The day the recording was switched on, not the day its writer takes up its first
    // frame: a writer held up past midnight keeps the day before's pictures on their day.
    , m_beganDayStartMs(DayEndGroup::dayStartMs(orvex::Clock::instance().msecsSinceEpoch()))
{
}

void ChannelWriter::carryFailingMark(const ChannelWriter &before)
{
    m_failures.store(before.m_failures.load());
    m_retryAtMs.store(before.m_retryAtMs.load());
}

void ChannelWriter::clearFailingMark()
{
    m_failures.store(0);
    m_retryAtMs.store(0);
}

bool ChannelWriter::isHeld() const
{
    const qint64 realSince = m_driveCallRealSince.load();
    if (realSince == kNoDriveCall)
        return false;
    return DriveCallStart{m_driveCallSince.load(), realSince}.unansweredFor(kDriveAnswerMs);
}

bool ChannelWriter::isPastLetGo() const
{
    const qint64 realSince = m_driveCallRealSince.load();
    return realSince != kNoDriveCall && DriveCallStart::realNowMs() - realSince > kLetGoMs;
}

void ChannelWriter::enterDrive()
{
    const DriveCallStart start = DriveCallStart::now();
    m_driveCallSince.store(start.clockMs);
    m_driveCallRealSince.store(start.realMs);
}

void ChannelWriter::leaveDrive()
{
    m_driveCallRealSince.store(kNoDriveCall);
}

void ChannelWriter::run(Channel &channel, const std::function<bool()> &keepGoing)
{
    FrameQueue &queue = channel.queue();
    // The first file is begun at the stream's first key frame and named after it, as
    // every file is: opened now, it would be named when the recording began, and a
    // stream whose first key frame comes later (a camera with key frames up to 20 s
    // apart, a session begun within a group, a pane still waiting for its first key
    // frame) would show every picture of it that much early. Until then the recording
    // waits for a key frame as it does between two files; its drive is looked at now.
    m_newFileRequested = true;
    enterDrive();
    prepareDrive(channel);
    leaveDrive();
    // What the writer took from the queue at once, and the next of it to take up.
    std::vector<FrameQueue::Item> batch;
    size_t next = 0;
    // A stop lets the writer finish the batch it works on and take once more what
    // waited for a batch: the last frames the stream sent before the stop. A backlog
    // (more than a batch, after its drive held it) ends after the frame it is in. A
    // channel nobody holds any more (its owner let go without a stop, only writers hold
    // it) ends here too.
    bool lastTake = false;
    while ((!stop.load() || (next < batch.size() ? batch.size() <= size_t(FrameQueue::kWakeBatch) : !lastTake))
           && keepGoing()) {
        if (m_closeAsked.exchange(false) && m_file) {
            // Held in this call, it takes no frames.
            queue.notTaking(*this);
            enterDrive();
            closeFile(channel);
            leaveDrive();
            m_newFileRequested = true;
        }
        if (next == batch.size()) {
            next = 0;
            const FrameQueue::Take took = queue.take(*this, batch, stop.load(), &lastTake, m_closeAsked);
            if (took == FrameQueue::Take::End)
                break;
            if (took == FrameQueue::Take::Looked)
                continue;
        }
        FrameQueue::Item &item = batch[next++];
        inHand.fetch_sub(1);
        inHandBytes.fetch_sub(static_cast<qint64>(item.data.size()));
        if (m_newFileAsked.exchange(false))
            m_newFileRequested = true;
        // A date change the writer did not meet itself (no picture came after midnight
        // yet, and no group was kept to begin the new day with) ends the file at the next
        // key frame; a file begun on the new day goes on.
        if (m_dayChangeAsked.exchange(false) && m_file && !m_dayEnd.canBeginNewDay()
            && orvex::Clock::instance().msecsSinceEpoch() >= m_dayEnd.dayEndMs())
            m_newFileRequested = true;
        enterDrive();
        handleItem(channel, item);
        leaveDrive();
        FrameQueue::dealtWith(item);
        channel.countFrameHandled();
    }
    // Frames of its batch it did not take up (stopped within a backlog).
    FrameQueue::leaveInHand(*this);
    enterDrive();
    closeFile(channel);
    leaveDrive();
    // What it kept for a file it will not begin goes back to the process's budget now:
    // the channel keeps this writer until it is switched on again, and the next writer
    // is handed a group of its own.
    m_dayEnd.clear();
    m_restartGroup.begin();
}

TreeFolder ChannelWriter::makeFileFolder(const QString &root, const QDateTime &firstPicture, QDateTime *begin,
                                         qint64 *firstNumber) const
{
    if (root.isEmpty() || m_deviceFolder.isEmpty())
        return TreeFolder();
    // A root whose disk is no longer the one chosen (an unmounted disk leaves its
    // mount-point folder behind) is a drive that is not there: what would be written
    // there, folders included, would land on the disk below and hide under the mount
    // once the disk is back. The folders are made through a handle on the root opened
    // while it was found present, and never through a link out of the drive.
    // The channel's files are read (and those passed over marked) through the handle of
    // the device folder so made, never through its path, which another user of a shared
    // drive may have made a link out of the drive meanwhile.
    // The latest file it made there stands in for reading the folders: a rotation costs
    // no listing of a day folder another user filled, nor one they keep changing.
    const RecordingLayout::LatestFile *carried = root == m_latestRoot ? &m_latest : nullptr;
    return DriveFolders::makeFolder(root, {RecordingLayout::recordsFolderName(), m_deviceFolder},
                                    [&firstPicture, begin, firstNumber, carried](const TreeFolder &device) {
                                        *begin = RecordingLayout::nextFileStart(
                                            device, orvex::Clock::instance().now(), firstNumber, carried, firstPicture);
                                        return RecordingLayout::dayFolderName(begin->date());
                                    });
}

void ChannelWriter::prepareDrive(Channel &channel)
{
    const qint64 steady = orvex::Clock::instance().steadyMs();
    if (stop.load())
        return;
    const QString root = channel.takeRootForNextFile(*this);
    const bool made = !root.isEmpty() && !m_deviceFolder.isEmpty()
                      && DriveFolders::makeFolder(root, {RecordingLayout::recordsFolderName(), m_deviceFolder}).isValid();
    m_cannotOpen.store(!made);
    if (!made)
        noteWriteFailure(steady);
}

void ChannelWriter::closeFile(Channel &channel)
{
    if (m_file) {
        Calvane_Close(m_file);
        m_file = nullptr;
        // What the file held of a kept group is written or gone with it.
        m_inFile.begin();
        // A file that never took a frame, or whose writes failed before any frame
        // reached the disk, cannot be played: it would only clutter the search. It is
        // removed through its folder's handle, and only while its name still names it:
        // another user of a shared drive may have put something else there since.
        const bool unplayable = !m_fileHasFrames
                                || (m_fileWriteFailed && RecordingLayout::durationUs(m_folder, m_fileName) <= 0);
        if (unplayable && !m_fileName.isEmpty()) {
            m_folder.removeFile(m_fileName, &m_fileIdentity);
            // The next file finds the latest of the folder again.
            m_latest = RecordingLayout::LatestFile();
        }
    }
    if (!m_filePath.isEmpty()) {
        OpenRecordings::release(m_filePath);
        channel.publishFilePath(*this, QString());
    }
    m_filePath.clear();
    m_folder = TreeFolder();
    m_fileName.clear();
    m_fileHasFrames = false;
    m_fileWriteFailed = false;
}

ChannelWriter::Opened ChannelWriter::openNewFile(Channel &channel, const QDateTime &firstPicture)
{
    closeFile(channel);
    // A writer that is stopping writes nothing more, not even the start of a file.
    if (stop.load())
        return Opened::Failed;
    const QString root = channel.takeRootForNextFile(*this);
    // The file is made once, new, inside its day folder's handle, and written through
    // the descriptor that made it: the folders of a shared root are writable by other
    // users, and a name looked up twice may meanwhile be a link to anywhere. A name
    // another writer took (another client of the drive, or another user who put
    // something under it) is no fault of the drive: the names after it are tried, and
    // when all went, the next key frame tries again (RecordingLayout::holdNewFile).
    QDateTime begin;
    qint64 firstNumber = 0;
    TreeFolder folder = makeFileFolder(root, firstPicture, &begin, &firstNumber);
    if (!folder.isValid()) {
        m_cannotOpen.store(true);
        return Opened::Failed;
    }
    // From here on the folder is there, and the channel records.
    m_cannotOpen.store(false);
    QString name;
    bool taken = false;
    const int held = RecordingLayout::holdNewFile(folder, begin, firstNumber, &name, &taken);
    if (held < 0)
        return taken ? Opened::NamesTaken : Opened::Failed;
    const QString path = folder.pathOf(name);
    struct stat identity {};
    m_file = ::fstat(held, &identity) == 0
                 ? Calvane_OpenAt(folder.fd(), QFile::encodeName(name).constData(), held)
                 : nullptr;
    if (!m_file) {
        folder.removeFile(name, &identity);
        OpenRecordings::release(path);
        return Opened::Failed;
    }
    RecordingName::Parts parts;
    RecordingName::read(RecordingLayout::dayFolderName(begin.date()), name, &parts);
    m_latest = RecordingLayout::LatestFile{RecordingLayout::dayFolderName(begin.date()), name, parts.start,
                                           parts.number, identity};
    m_latestRoot = root;
    m_folder = std::move(folder);
    m_fileName = name;
    m_fileIdentity = identity;
    m_filePath = path;
    channel.publishFilePath(*this, path);
    m_fileStartTime = nowSeconds();
    m_fileFrom = firstPicture.isValid() ? firstPicture.toSecsSinceEpoch() : m_fileStartTime;
    m_begunAFile = true;
    m_dayEnd.beganFile(begin.date());
    channel.countFileBegun();
    m_fileHasFrames = false;
    m_fileWriteFailed = false;
    return Opened::Yes;
}

ChannelWriter::MediaStep ChannelWriter::mediaStep(const FrameQueue::Item &item, const R6FrameHeader &header,
                                                  calvane::PictureOrder::Step order, bool picture) const
{
    MediaStep step;
    step.audio = header.uiFrameType == R6_FRAME_AUDIO;
    step.picture = picture;
    step.order = order;
    step.mediaMs = qint64(header.uiTimeSec) * 1000 + header.uiTimeUsec / 1000;
    // A video frame that is no picture steps from nothing: it is weighed against the frame
    // before it of any kind, as sound without a block before it is.
    if (!step.audio && !picture)
        return step;
    // The stream numbers its pictures one by one and keeps the numbers of those it lost
    // (sound carries the next picture's): a gap is pictures the camera sent that never
    // came. Only numbers that went one by one before are believed. The frames it handed
    // on that were no picture took numbers too, and are none lost.
    step.picturesLost = picture && m_numbersRunOn && m_pictures.numberShown(header.uiFrameId) != m_lastNumber + 1;
    const TrackTime &track = m_lastTrack[step.audio ? 1 : 0];
    if (!track.have)
        return step;
    step.had = true;
    step.stepMs = step.mediaMs - track.mediaMs;
    step.passedMs = item.arrivalSteadyMs - track.steadyMs;
    // Pictures come in decode order: one that presents before the latest ran on only as
    // far as its stream declares it reorders (a B-picture); sound comes in the order it
    // plays. A step forward runs on up to the stream's stall bound, which follows its own
    // pace: a camera sending a picture every 10 s steps 10 s from one to the next.
    const bool reordered = !step.audio && order == calvane::PictureOrder::Step::Reordered;
    step.ranOn = (step.stepMs >= 0 || reordered) && step.stepMs <= m_stallMs.load();
    return step;
}

bool ChannelWriter::clockJumped(qint64 wallSeconds, qint64 steadyMs, const MediaStep &step) const
{
    const qint64 wallMs = (wallSeconds - m_lastWallSeconds) * 1000;
    const qint64 passedMs = steadyMs - m_lastSteadyMs;
    // The wall clock is read in whole seconds: one second of slack on top.
    const qint64 limitMs = kClockJumpSeconds * 1000LL;
    const bool wallJumped = m_haveLastFrame && qAbs(wallMs - passedMs) > limitMs + 1000;
    // A frame whose own time fell behind the time that passed (a camera clock set back:
    // a new time line the file cannot go on with) ends the file before it, so that the
    // next file may begin at it. A frame that came later than its own time says, that
    // time running on from the frame before, is the backlog of a client held up (or the
    // next picture of a slow camera late on its way): no jump. Cameras this meets: a
    // clock set back by more than kClockJumpSeconds. Not B-frames (a reordered picture
    // runs on), not a client held up, not a camera sending a picture every 10 s whose
    // picture comes late, not a clock that sticks. A frame whose own time ran ahead of
    // its arrival is no jump at all: it leaves out nothing by that alone (a slow camera's
    // backlog comes at once, a camera clock set forward skips time it never filmed);
    // pictures the stream lost, which it tells, end the file in handleItem.
    const bool cameLate = step.ranOn && step.passedMs > step.stepMs;
    const bool fellBehind = step.had && step.passedMs - step.stepMs > limitMs && !cameLate;
    return wallJumped || fellBehind;
}

void ChannelWriter::noteFrame(const FrameQueue::Item &item, const R6FrameHeader &header, const MediaStep &step)
{
    m_haveLastFrame = true;
    m_lastWallSeconds = item.arrivalWallSeconds;
    m_lastSteadyMs = item.arrivalSteadyMs;
    // A video frame that is no picture moves no time line and paces nothing.
    if (!step.audio && !step.picture)
        return;
    // Pictures are weighed against the latest time of their time line, which a B-picture
    // does not move on; sound against the block before.
    const int t = step.audio ? 1 : 0;
    TrackTime &track = m_lastTrack[t];
    const bool newLine = !step.had || step.audio || step.order == calvane::PictureOrder::Step::Back;
    track = TrackTime{true, newLine ? step.mediaMs : qMax(track.mediaMs, step.mediaMs), item.arrivalSteadyMs};
    if (step.picture) {
        const quint32 number = m_pictures.numberShown(header.uiFrameId);
        m_numbersRunOn = m_haveNumber && number == m_lastNumber + 1;
        m_haveNumber = true;
        m_lastNumber = number;
        // The pictures pace the stream by their own times and numbers; a picture of the
        // group the stream kept for this recording came with the group's burst, not at the
        // camera's pace, and its arrival is not counted.
        m_pace.picture(qint64(header.uiTimeSec) * 1000000 + header.uiTimeUsec, number, item.arrivalSteadyMs * 1000,
                       item.burst);
    }
    m_stallMs.store(stallBoundMs());
}

qint64 ChannelWriter::stallBoundMs() const
{
    // The pictures' pace alone (kStallSeconds says why sound does not count). Cameras
    // this meets: one that stopped sending pictures for three of its intervals, and over
    // kStallSeconds (the rule's own case), whether or not its sound goes on. Not a camera
    // sending a picture every 1 to 10 s, nor one whose pictures come a few seconds late
    // now and then (the median of its steps paces it), nor one with B-frames (its steps
    // are taken in the order shown), nor a recording that joins a slow camera's stream
    // and is handed its kept group at once, across however many ticks of the clock (the
    // group's own times pace it).
    return m_pace.stallUs(kStallSeconds * 1000000LL) / 1000;
}

bool ChannelWriter::notOpened(Opened opened, qint64 steadyMs)
{
    if (opened == Opened::Yes)
        return false;
    // Every name tried taken is a failing write like any other: a name taken now and
    // then by another writer is passed by the tries themselves, so only names put in the
    // way of every try (another user who may write the day folder, or this user's own
    // files leaving no number after them in the second) come here, and they would stop
    // the channel for as long as they are there. The channel shows it, pauses as after
    // a failed write, and its strategy moves it to another drive.
    if (opened == Opened::NamesTaken)
        m_cannotOpen.store(true);
    noteWriteFailure(steadyMs);
    return true;
}

void ChannelWriter::noteWriteFailure(qint64 steadyMs)
{
    m_newFileRequested = true;
    // A writer told to stop (let go while its drive held it, perhaps with the channel
    // recording on another drive by now) counts nothing against the channel.
    if (stop.load())
        return;
    const int failures = m_failures.load() + 1;
    m_failures.store(failures);
    m_retryAtMs.store(steadyMs + retryPauseMs(failures));
}

qint64 ChannelWriter::retryPauseMs(int failures)
{
    qint64 pause = kFirstRetrySeconds;
    for (int i = 1; i < failures && pause < kLastRetrySeconds; ++i)
        pause *= 2;
    return qMin<qint64>(pause, kLastRetrySeconds) * 1000;
}

void ChannelWriter::handleItem(Channel &channel, FrameQueue::Item &item)
{
    // The wall clock is read once a frame, as a count: what day it is, which takes a
    // local date, is asked only where a day can end (DayEndGroup keeps the day's end).
    orvex::Clock &clock = orvex::Clock::instance();
    const qint64 nowMs = clock.msecsSinceEpoch();
    const qint64 now = nowMs >= 0 ? nowMs / 1000 : (nowMs - 999) / 1000;
    const qint64 steady = clock.steadyMs();
    tookAtMs.store(steady);
    R6FrameHeader header;
    r6ReadFrameHeader(item.data.data(), static_cast<int>(item.data.size()), &header);
    // Only a picture that can be shown paces the stream, holds its file open for the
    // schedule's stall look (kStallSeconds) and takes a number, as its pane judges it
    // (calvane::DecodablePictures). A frame of parameter sets or SEI alone, or of slices
    // naming sets never sent, is written where the file needs it, but a dead camera that
    // still sends its sets once a second stalls, and a still scene whose every picture
    // comes after its sets in a frame of their own is paced by its pictures.
    const bool video = header.uiFrameType != R6_FRAME_AUDIO;
    const uint8_t *payload = reinterpret_cast<const uint8_t *>(item.data.data()) + kR6FrameHeaderSize;
    const size_t payloadSize = item.data.size() - size_t(kR6FrameHeaderSize);
    const bool h265 = r6IsH265CodecTag(header.ucCodec);
    const bool picture
        = video && m_pictures.take(h265, payload, payloadSize) == calvane::DecodablePictures::Frame::Picture;
    if (picture)
        m_lastFrameTime.store(now);

    // Pictures after a drop refer to pictures the file would lack: the file ends, and
    // the next begins at a key frame (this one, when it is).
    if (item.afterDrop && m_file) {
        closeFile(channel);
        m_newFileRequested = true;
    }
    // The schedule ends the file of a stream that falls silent (checkStall); a silence
    // the writer learns of only from the frames (from its backlog, as the drive held it
    // meanwhile, or as the schedule's looks were held up too) ends the file here. A
    // camera that sent nothing for a stall stamps its next frame that much later; a frame
    // that only came that much later, its time running on from its track's last one, was
    // sent in time to a client held up (by a busy machine), which receives the stream's
    // backlog at once afterwards: that is recorded whole. The stall follows the stream's
    // pictures' pace (stallBoundMs): a picture is weighed against the picture before it,
    // sound (and a video frame that is no picture) against the frame before it. Cameras
    // this meets: one that stopped sending for longer (the rule's own case), or whose
    // pictures stopped while its sound (or its sets) went on (its next picture ends the
    // file, as the schedule's look would have). Not a camera
    // sending a picture every 1 to 10 s, with sound or without, nor its sound pausing
    // while its pictures go on; not the backlog of a client held up longer than the
    // stall, of any camera, B-frames first or not; not a clock that sticks (its frames
    // step by nothing, which runs on); not a slow camera's kept group handed over at once
    // to a recording that joins it, and its next picture a whole interval later.
    calvane::PictureOrder::Step order = calvane::PictureOrder::Step::Ahead;
    if (picture)
        order = m_pictureOrder.take(qint64(header.uiTimeSec) * 1000000 + header.uiTimeUsec, payload, payloadSize, h265);
    else if (video)
        m_pictureOrder.read(payload, payloadSize, h265);
    const MediaStep step = mediaStep(item, header, order, picture);
    const qint64 stallMs = m_stallMs.load();
    const qint64 lastArrivalMs = picture ? m_lastTrack[0].steadyMs : m_lastSteadyMs;
    const bool hadBefore = picture ? m_lastTrack[0].have : m_haveLastFrame;
    const bool silent = hadBefore && item.arrivalSteadyMs - lastArrivalMs > stallMs && !step.ranOn;
    // Pictures the stream lost over a time as long as a stall leave the file a hole as
    // a silence would: the file ends before them, and the next begins at the key frame
    // the stream goes on with after a loss. The stream says what it lost (its pictures'
    // numbers). Cameras this meets: a link that lost pictures for that long. Not a
    // camera sending a picture every 10 s, nor one whose clock was set forward: their
    // pictures' own time steps as far, their numbers run on; not a stream whose numbers
    // never go one by one; not a shorter loss (a hole shorter than a stall, in the file
    // as a slow camera's spacing would be).
    const bool holed = step.picturesLost && step.stepMs > stallMs;
    // A file spans the time its frames span: after a jump of the clock (or a step back
    // of the frames' times) the file ends, and the next begins under the new time.
    const bool jumped = clockJumped(item.arrivalWallSeconds, item.arrivalSteadyMs, step);
    noteFrame(item, header, step);
    if ((jumped || silent || holed) && m_file) {
        closeFile(channel);
        m_newFileRequested = true;
    }

    // The first picture taken after midnight ends the open file's day: the day before's
    // file ends with the last picture before it, the new day's file shows from it. It
    // begins at the group's key frame, kept from shortly before midnight, or at this
    // picture when that is a key frame. Pictures this meets: the first of a new day from
    // any camera, by its own time where that lies on the clock's time line (else by the
    // clock as it is handled), also when it comes a moment before the clock reaches
    // midnight (live pictures are stamped up to kPictureAheadMs ahead of it): key frames
    // 1-20 s apart, a picture every 1-10 s, B-pictures (the first after midnight in the
    // order they come; the new day's file shows from just after the last picture shown by
    // the day before's, which a B-picture taken a moment before midnight that came after
    // it is shown from), a recording that joins or begins just before midnight, a backlog
    // worked off after it. A key frame kept further back than DayEndGroup keeps, or none
    // at all, begins the new file at the next key frame, as a date change did before.
    const qint64 lineMs = lineTimeMs(header, nowMs);
    if (m_file && step.picture && m_dayEnd.pastDayEnd(lineMs)) {
        const bool key = isKeyFrame(header.uiFrameType);
        if (key || !m_fileHasFrames || !m_dayEnd.canBeginNewDay()) {
            m_newFileRequested = true;
            // The day before's file runs on to the next key frame.
            if (!key && m_fileHasFrames)
                tellDroppedDayEnd();
        } else if (!beginNewDay(channel, header, steady)) {
            return;
        }
    }
    // What waited for a restart's first new picture lacks the frames a drop or a silence
    // took: the file begins at the next key frame.
    if (item.afterDrop || jumped || silent || holed)
        m_restartGroup.begin();
    // The verdict on the frame was taken once, above: every judge below goes by it.
    if (holdForRestart(channel, item, header, step.picture, lineMs, order == calvane::PictureOrder::Step::Reordered,
                       steady))
        return;
    // What the file took is kept for a new day's file while midnight is near.
    if (writeFrame(channel, item, header, step.picture, now, steady))
        m_dayEnd.take(item, isKeyFrame(header.uiFrameType), step.picture, lineMs, ownTimeUs(header),
                      order == calvane::PictureOrder::Step::Reordered);
}

bool ChannelWriter::writeFrame(Channel &channel, const FrameQueue::Item &item, const R6FrameHeader &header,
                               bool picture, qint64 now, qint64 steady)
{
    const bool key = isKeyFrame(header.uiFrameType);
    const bool fileIsDue = m_file && now - m_fileStartTime > static_cast<qint64>(m_info.fileDuration);
    // When the key frame was taken, as a name: asked only where a file may begin at it (a
    // local date costs more than the rest of a frame's handling).
    QDateTime taken;
    bool takenKnown = false;
    for (bool retried = false;; retried = true) {
        if (key && !takenKnown && (m_newFileRequested || fileIsDue || !m_file || !m_fileHasFrames)) {
            taken = pictureTaken(header);
            takenKnown = true;
        }
        // A file that holds no picture yet (its key frame was left out or refused) and
        // was named more than a second away from when the key frame it would begin with
        // was taken begins again, named after that picture: every file is named after its
        // first picture, within a second. Frames this meets: a key frame waiting for
        // parameter sets the stream sends with a later one, a key frame no file takes
        // followed by one 2 s or more later (key frames a second apart go on in the file
        // as it is, rather than a file made and removed for each).
        const bool namedApart = m_file && !m_fileHasFrames && key
                                && qAbs((taken.isValid() ? taken.toSecsSinceEpoch() : now) - m_fileFrom) > 1;
        if (key && (m_newFileRequested || fileIsDue || namedApart)) {
            // A failing drive is tried again after its pause, not at every key frame; a
            // file open meanwhile goes on.
            if (m_failures.load() == 0 || steady >= m_retryAtMs.load()) {
                if (notOpened(openNewFile(channel, taken), steady))
                    return false;
                m_newFileRequested = false;
            }
        }
        if (!m_file)
            return false;
        const bool saved = Calvane_SavePacket(m_file, item.data.data(), static_cast<int>(item.data.size()));
        const int savedErrno = errno;
        m_inFile.fileWrote(m_file);
        errno = savedErrno;
        if (saved)
            break;
        // Left out (sound before the file's first picture, a key frame waiting for its
        // parameter sets): the file took nothing and lacks nothing. Held back for a picture
        // the file shows (one begun to show from a later time): in no file yet; nothing
        // against the drive either.
        if (errno == ENODATA || errno == EINPROGRESS)
            return false;
        const bool refused = errno == EINVAL;
        if (refused) {
            // The file took all but this frame (its time did not rise, say): nothing
            // against the drive. What follows it in the file would lack a picture it
            // refers to, so the file ends here. A file that holds nothing yet waits for a
            // key frame it can begin with.
            if (!m_fileHasFrames)
                return false;
            closeFile(channel);
            m_newFileRequested = true;
            // A key frame refused begins the next file at once: the pictures after it
            // refer to it alone, and a picture is lost only where the camera lost it.
            // Frames this meets: a key frame stamped no later than the picture before it
            // (a camera clock set back by less than a jump, a recorded stream replayed),
            // one of a camera that switched codecs, one with parameter sets the file's
            // track cannot go on with. The next file tries it once: one that refuses it
            // too (a picture no file takes) holds nothing, and waits for the next key
            // frame as a file does that a stream begins with such a picture.
            if (key && !retried)
                continue;
            return false;
        }
        m_fileWriteFailed = true;
        closeFile(channel);
        noteWriteFailure(steady);
        return false;
    }
    // A frame in the file follows a key frame in it: the file holds a picture.
    m_fileHasFrames = true;
    tookFrame(header, picture);
    if (m_failures.load() > 0 && now - m_fileStartTime >= kRecoveredSeconds)
        m_failures.store(0);
    return true;
}

bool ChannelWriter::beginNewDay(Channel &channel, const R6FrameHeader &header, qint64 steadyMs)
{
    // The new day's file shows from this picture, the first taken after midnight. A
    // stream that reorders may still send B-pictures taken before it, a moment before
    // midnight, which refer to it: none of them is in the day before's file, so the new
    // one shows from the picture after the last one that file shows.
    const qint64 pictureUs = ownTimeUs(header);
    const qint64 showFromUs = m_dayEnd.reorders() ? qMin(pictureUs, m_dayEnd.nextShownUs()) : pictureUs;
    // Named after the first picture shown, where its time is of the live time line, yet
    // no earlier than the new day's first moment: it goes into the new day's folder, also
    // when a B-picture of the moment before shows first, and when the clock still reads
    // the day before (live pictures are stamped a moment ahead of it). Else after now.
    const bool ownTimeOnLine = lineTimeMs(header, orvex::Clock::instance().msecsSinceEpoch()) == pictureUs / 1000;
    const qint64 namedUs = qMax(qMin(pictureUs, showFromUs), m_dayEnd.dayEndMs() * 1000);
    const QDateTime named = ownTimeOnLine ? QDateTime::fromSecsSinceEpoch(namedUs / 1000000) : QDateTime();
    // Its bytes stay held for as long as it is anywhere: here, then in the new file.
    KeptGroup group = m_dayEnd.takeGroup();
    if (notOpened(openNewFile(channel, named), steadyMs))
        return false;
    m_newFileRequested = false;
    // A file that could not be told where to show from shows the group's pictures of the
    // day before too: a moment shown twice rather than lost.
    return writeKept(channel, group, showFromUs, steadyMs);
}

bool ChannelWriter::writeKept(Channel &channel, KeptGroup &group, qint64 showFromUs, qint64 steadyMs)
{
    const bool written = group.handTo(m_file, showFromUs, [&](const char *frame, int length, bool picture) {
        R6FrameHeader h;
        r6ReadFrameHeader(frame, length, &h);
        if (Calvane_SavePacket(m_file, frame, length)) {
            m_fileHasFrames = true;
            tookFrame(h, picture);
            return true;
        }
        // Held back until a picture shown comes (those before showFromUs, which the file
        // before it or the day before shows), left out or refused: the file goes on as the
        // one before did with it.
        if (errno == EINPROGRESS || errno == ENODATA || errno == EINVAL)
            return true;
        m_fileWriteFailed = true;
        closeFile(channel);
        noteWriteFailure(steadyMs);
        return false;
    });
    // Counted until the file has written them.
    if (written)
        m_inFile = std::move(group);
    return written;
}

void ChannelWriter::tellDroppedDayEnd()
{
    const KeptGroup &group = m_dayEnd.group();
    if (group.dropped() == KeptGroup::Dropped::No || m_droppedDayEndToldMs == m_dayEnd.dayEndMs())
        return;
    m_droppedDayEndToldMs = m_dayEnd.dayEndMs();
    qWarning("recording: %s: the group to begin the new day with was dropped (%s): the day before's file runs on "
             "to the next key frame",
             qPrintable(m_deviceFolder), qPrintable(droppedBecause(group)));
}

QString ChannelWriter::droppedBecause(const KeptGroup &group)
{
    const double mib = double(group.droppedBytes()) / (1 << 20);
    if (group.dropped() == KeptGroup::Dropped::Bound)
        return QStringLiteral("%1 MiB, over the %2 MiB a group may hold").arg(mib, 0, 'f', 1).arg(KeptGroup::kMaxBytes >> 20);
    return QStringLiteral("%1 MiB, no room in the %2 MiB all groups kept for later share")
        .arg(mib, 0, 'f', 1)
        .arg(ByteBudget::kHeldGroupsBytes >> 20);
}

void ChannelWriter::tookFrame(const R6FrameHeader &header, bool picture)
{
    // A frame of sets alone shows nothing: a restart after it still lacks the picture it
    // came before.
    if (picture)
        m_shownUpToUs.store(qMax(m_shownUpToUs.load(), ownTimeUs(header)));
}

bool ChannelWriter::holdForRestart(Channel &channel, const FrameQueue::Item &item, const R6FrameHeader &header,
                                   bool picture, qint64 lineMs, bool reordered, qint64 steadyMs)
{
    // A recording stopped and switched on again within a group of pictures (or joining
    // its channel's stream within the group its channel's last file ended in) is handed
    // the group its stream kept, from a key frame that file holds with the pictures after
    // it. Begun and shown there, the new file would show those pictures again and every
    // picture after them late by as much (its name and its time counted from that key
    // frame), and every later file with it. So it begins at that key frame, which the
    // pictures after it need, and shows from the first picture the last file does not
    // hold, named after it: the group waits here until that picture comes, within the
    // group or as the stream goes on. Inputs this meets: key frames 10-20 s apart (any up
    // to a kept group's LiveGroup::kMaxGroupMs), cameras sending 0.1-1 picture a second (a
    // held group of a few pictures, the first new one up to 10 s later), B-frames (shown
    // from one step after the last picture shown: a B-picture that comes after the first
    // new picture shows too), a recording that joins after another user's stop of the
    // channel's recording, sound (before the first new picture it is left out: the last
    // file holds it up to the stop; what came between the stop and that picture is not
    // kept, at most a picture's interval). Not a restart after a reconnection: the group then is the new
    // session's, taken after the last file's end, and begins the file as any group does;
    // not a group whose key frame lies more than kRestartWithinMs before the last file's
    // end (another time line, a camera clock set back) nor after it; not a live key frame
    // (no burst), nor any file but the writer's first.
    //
    // A recording begun on a day whose first file would begin at a key frame taken the day
    // before (a group kept from before midnight, joined after it; a stream running a moment
    // behind the clock just after midnight) is named in the new day's folder, which the
    // day's search reads and clips its files at: begun and shown at that key frame, every
    // picture of it would show up to a group late, and the day before's last seconds under
    // the new day. So it begins at that key frame too and shows from the first picture
    // taken at or after the day's first moment, named after it, as the file of a day change
    // does (B-frames: shown from that moment, so that a B-picture coming after that
    // picture and taken after midnight shows too). Inputs this meets: a recording switched
    // on, added or restarted up to a group after midnight, by its pictures' own times where
    // they lie on the clock's time line (a stream stamped by a clock far off begins as any
    // does, under now); with a restart after a file that held pictures of the new day, the
    // later of the two. Not a recording switched on before midnight whose first key frame
    // (of the day before) is handled after it, its writer held up: that file is the day
    // before's, named after its key frame in that day's folder, and ends at midnight as
    // every file of the day before does.
    // A camera sending its sets in a frame of their own a moment before each picture: that
    // frame is no picture (handleItem's verdict), waits in the group before the picture it
    // came for, and the file shows from and is named after that picture, not the sets.
    const bool key = isKeyFrame(header.uiFrameType);
    if (m_restartGroup.empty() && (!key || m_begunAFile))
        return false;
    const qint64 ptsUs = ownTimeUs(header);
    if (m_restartGroup.empty()) {
        const qint64 shownUs = m_carriedShownUpToUs;
        m_restartAfterShown = item.burst && shownUs != kNothingShown && ptsUs <= shownUs
                              && shownUs - ptsUs <= kRestartWithinMs * 1000;
        m_restartAfterDayBegan = lineMs < m_beganDayStartMs;
        if (!m_restartAfterShown && !m_restartAfterDayBegan)
            return false;
        m_restartHiddenUpToUs = qMax(m_restartAfterShown ? shownUs : kNothingShown,
                                     m_restartAfterDayBegan ? m_beganDayStartMs * 1000 - 1 : kNothingShown);
    }
    const bool shownBefore = ptsUs <= m_restartHiddenUpToUs;
    if (!m_restartGroup.empty() && picture && !shownBefore) {
        KeptGroup group = std::move(m_restartGroup);
        const qint64 stepUs = group.shortestStepUs();
        const bool reorders = group.reorders() || reordered;
        // A key frame begins its file as any does.
        if (key)
            return false;
        if (m_failures.load() > 0 && steadyMs < m_retryAtMs.load())
            return true;
        // A player shows the picture whose span holds the start: a stream that reorders
        // shows from one step after the last picture shown, so that a B-picture coming
        // after this one and shown before it is shown too, and never from before the day's
        // first moment.
        qint64 showFromUs = ptsUs;
        if (reorders) {
            qint64 earliestUs = kNothingShown;
            if (m_restartAfterShown && stepUs > 0)
                earliestUs = m_carriedShownUpToUs + stepUs;
            if (m_restartAfterDayBegan)
                earliestUs = qMax(earliestUs, m_beganDayStartMs * 1000);
            if (earliestUs != kNothingShown)
                showFromUs = qMin(ptsUs, earliestUs);
        }
        if (notOpened(openNewFile(channel, pictureTakenAt(showFromUs)), steadyMs))
            return true;
        m_newFileRequested = false;
        return !writeKept(channel, group, showFromUs, steadyMs);
    }
    // A group begins at its key frame: the first, or a later one the last file (or the day
    // before) holds too, where the file begins then.
    if (key)
        m_restartGroup.begin();
    // Bounded as a day's end group is, and drawn from the same process budget: one larger,
    // or one the budget has no room for, is dropped whole and begins no file; the next key
    // frame does, and the pictures from the restart up to it are in no file.
    if (!m_restartGroup.keep(item, picture, ptsUs, reordered)) {
        qWarning("recording: %s: the group a restarted recording was handed was dropped (%s): its file begins at "
                 "the next key frame",
                 qPrintable(m_deviceFolder), qPrintable(droppedBecause(m_restartGroup)));
        m_restartGroup.begin();
    }
    return true;
}
