// What it costs a recording to name its new file beside another user's files: the look
// for the channel's latest file and the making of the file under a free name
// (RecordingLayout::nextFileStart and holdNewFile, as the writer makes them, carrying the
// file it made last), for a channel whose today's and tomorrow's day folders hold
// 200,000 regular files of another user under recordings' names of the coming two
// hours, with one more put there every half second, against a channel beside none.
// Both channels lie on the same drive (the benchmark's folder) and begin their files in
// turn, 2 s of the clock apart, so that the machine's load falls on both alike.
//
// Only new files made count: a side that made fewer than it was asked for fails the run.
// The figures are the time each new file took (median and 95th percentile) and the
// entries of the folders each look read and looked up (TreeFolder's counts); the first
// file of each channel (it knows no latest file of its own yet and reads the folders,
// within their bounds) is given on its own.
//
// Another user's files are made by a process of their own under another uid, which
// takes root; run as any other user the benchmark cannot measure.
//
//   bench_names        BENCH_NAMES_OTHERS: another user's files (default 200000)
//                      BENCH_NAMES_FILES: new files of each channel (default 300)
#include "OpenRecordings.h"
#include "RecordingLayout.h"
#include "RecordingName.h"
#include "TreeFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t kOtherUid = 65534;
// A new file beside another user's files may take this much longer than one beside none
// (the median; a few names of its second the other user took are tried before a free
// one, which a file's making, some milliseconds, does not feel), and never a look at an
// entry more.
constexpr qint64 kTimeSlackNs = 100000;

int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// Names of recordings of the two hours from 08:00 on: every second's plain name, then
// every second's next number, and so on, from index first on.
std::vector<QByteArray> recordingNames(int count, int first = 0)
{
    std::vector<QByteArray> names;
    names.reserve(size_t(count));
    for (int i = first; i < first + count; ++i)
        names.push_back(QFile::encodeName(RecordingName::make(QTime(8, 0).addSecs(i % 7200), i / 7200)));
    return names;
}

// Another user: a process under kOtherUid that makes an empty file under every name given
// in the folders open on folders (half in each), then one more in the first for every
// byte written to its pipe, answering each.
class OtherUser
{
public:
    bool start(const std::vector<int> &folders, const std::vector<QByteArray> &names,
               const std::vector<QByteArray> &more)
    {
        int go[2], done[2];
        if (::pipe2(go, O_CLOEXEC) != 0 || ::pipe2(done, O_CLOEXEC) != 0)
            return false;
        m_pid = ::fork();
        if (m_pid < 0)
            return false;
        if (m_pid == 0) {
            ::close(go[1]);
            ::close(done[0]);
            if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherUid, kOtherUid, kOtherUid) != 0
                || ::setresuid(kOtherUid, kOtherUid, kOtherUid) != 0)
                ::_exit(126);
            const auto make = [](int folder, const QByteArray &name) {
                const int fd = ::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                return fd >= 0 && ::close(fd) == 0;
            };
            for (size_t i = 0; i < names.size(); ++i) {
                if (!make(folders[i % folders.size()], names[i]))
                    ::_exit(2);
            }
            char byte = 'r';
            if (::write(done[1], &byte, 1) != 1)
                ::_exit(3);
            for (size_t next = 0; ::read(go[0], &byte, 1) == 1; ++next) {
                if (next >= more.size() || !make(folders.front(), more[next]) || ::write(done[1], &byte, 1) != 1)
                    ::_exit(4);
            }
            ::_exit(0);
        }
        ::close(go[0]);
        ::close(done[1]);
        m_go = go[1];
        m_done = done[0];
        return answered();
    }
    // One file more; false when the other user did not make it.
    bool oneMore() { return ::write(m_go, "m", 1) == 1 && answered(); }
    ~OtherUser()
    {
        if (m_go >= 0)
            ::close(m_go);
        if (m_done >= 0)
            ::close(m_done);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }

private:
    bool answered()
    {
        char byte = 0;
        return ::read(m_done, &byte, 1) == 1;
    }

    pid_t m_pid = -1;
    int m_go = -1;
    int m_done = -1;
};

// One channel's device folder and what its writer carries from file to file.
struct Channel
{
    QString device;
    RecordingLayout::LatestFile latest;
    std::vector<qint64> ns;    // each new file after the first
    qint64 firstNs = 0;
    TreeFolder::Looks first;   // what the first file's look read and looked up
    TreeFolder::Looks looks;   // the same summed over the later files
    int made = 0;
};

// The channel's next file begun at now, as its writer makes it; false when none was made.
bool newFile(Channel &channel, const QDateTime &now)
{
    const bool carried = channel.latest.isValid();
    const TreeFolder::Looks before = TreeFolder::looksOnThisThread();
    QElapsedTimer timer;
    timer.start();
    const TreeFolder device = TreeFolder::openRoot(channel.device);
    qint64 firstNumber = 0;
    const QDateTime start = RecordingLayout::nextFileStart(device, now, &firstNumber, carried ? &channel.latest : nullptr);
    const TreeFolder day = device.makeChild(RecordingLayout::dayFolderName(start.date()), 0777, ::getegid());
    QString name;
    bool taken = false;
    const int fd = RecordingLayout::holdNewFile(day, start, firstNumber, &name, &taken);
    const qint64 ns = timer.nsecsElapsed();
    const TreeFolder::Looks after = TreeFolder::looksOnThisThread();
    if (fd < 0)
        return false;
    RecordingName::Parts parts;
    RecordingName::read(RecordingLayout::dayFolderName(start.date()), name, &parts);
    channel.latest = RecordingLayout::LatestFile{RecordingLayout::dayFolderName(start.date()), name, parts.start,
                                                 parts.number, {}};
    const bool identified = ::fstat(fd, &channel.latest.identity) == 0;
    OpenRecordings::release(day.pathOf(name));
    if (!identified)
        return false;
    TreeFolder::Looks &sum = carried ? channel.looks : channel.first;
    sum.entriesRead += after.entriesRead - before.entriesRead;
    sum.entriesLookedUp += after.entriesLookedUp - before.entriesLookedUp;
    if (carried)
        channel.ns.push_back(ns);
    else
        channel.firstNs = ns;
    ++channel.made;
    return true;
}

qint64 percentile(std::vector<qint64> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(share * double(values.size())))];
}

void report(const char *side, const Channel &channel)
{
    const double later = channel.ns.empty() ? 1.0 : double(channel.ns.size());
    std::printf("%-22s first file %8.3f ms (read %lld, looked up %lld); later files median %7.3f ms, p95 %7.3f ms,"
                " per file read %.1f, looked up %.1f\n",
                side, channel.firstNs / 1e6, channel.first.entriesRead, channel.first.entriesLookedUp,
                percentile(channel.ns, 0.5) / 1e6, percentile(channel.ns, 0.95) / 1e6,
                channel.looks.entriesRead / later, channel.looks.entriesLookedUp / later);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int others = envInt("BENCH_NAMES_OTHERS", 200000);
    const int files = envInt("BENCH_NAMES_FILES", 300);
    if (::geteuid() != 0) {
        std::printf("bench_names: another user's files take root to make\nverdict: could not measure\n");
        return 2;
    }
    QTemporaryDir dir;
    if (!dir.isValid() || ::chmod(QFile::encodeName(dir.path()).constData(), 0755) != 0)
        return 2;
    const QString records = dir.path() + "/ClientStorageRecords/";
    Channel clean, beside;
    clean.device = records + "10.0.0.1_CH_1";
    beside.device = records + "10.0.0.1_CH_2";
    const QDate today(2024, 3, 4);
    std::vector<int> folders;
    for (const QDate &date : {today, today.addDays(1)}) {
        const QString day = beside.device + "/" + RecordingLayout::dayFolderName(date);
        if (!QDir().mkpath(day) || ::chmod(QFile::encodeName(day).constData(), 0777) != 0)
            return 2;
        folders.push_back(::open(QFile::encodeName(day).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folders.back() < 0)
            return 2;
    }
    QDir().mkpath(clean.device);
    QElapsedTimer made;
    made.start();
    OtherUser other;
    if (!other.start(folders, recordingNames(others), recordingNames(files * 4 + 4, others))) {
        std::printf("bench_names: the other user made no files\nverdict: could not measure\n");
        return 2;
    }
    std::printf("another user's %d files made in %.1f s, in %s\n", others, made.elapsed() / 1000.0,
                qPrintable(dir.path()));

    // New files 2 s apart (a key frame's rotation), the other user putting one file more
    // there every half second.
    QDateTime now(today, QTime(8, 0));
    for (int i = 0; i < files; ++i, now = now.addSecs(2)) {
        // Which goes first changes every file.
        Channel &a = i % 2 ? clean : beside, &b = i % 2 ? beside : clean;
        if (!newFile(a, now) || !newFile(b, now))
            break;
        for (int more = 0; more < 4; ++more) {
            if (!other.oneMore())
                break;
        }
    }
    for (int fd : folders)
        ::close(fd);
    report("beside none", clean);
    report("beside another user's", beside);
    if (clean.made != files || beside.made != files) {
        std::printf("made %d and %d new files of %d\nverdict: could not measure\n", clean.made, beside.made, files);
        return 1;
    }
    const qint64 cleanMedian = percentile(clean.ns, 0.5), besideMedian = percentile(beside.ns, 0.5);
    const double ratio = double(besideMedian) / double(std::max<qint64>(cleanMedian, 1));
    std::printf("later files beside another user's files: %.2fx the median time beside none\n", ratio);
    QStringList missed;
    if (besideMedian > cleanMedian + kTimeSlackNs)
        missed.append(QString::asprintf("a new file takes %.3f ms more", (besideMedian - cleanMedian) / 1e6));
    if (beside.looks.entriesRead > clean.looks.entriesRead || beside.looks.entriesLookedUp > clean.looks.entriesLookedUp)
        missed.append(QStringLiteral("the looks read or looked up more"));
    if (missed.isEmpty())
        std::printf("verdict: met\n");
    else
        std::printf("verdict: missed (%s)\n", qPrintable(missed.join(QStringLiteral(", "))));
    return 0;
}
