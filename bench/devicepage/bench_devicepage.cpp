// The device page under a flood of LAN search answers. A thread of the benchmark plays
// the search thread: it hands N answers of distinct devices to a search worker with the
// page's search callback, as the worker's socket hands them over, spread evenly over the
// given time (the worst flood: a repeated answer costs the page a look-up only). No
// socket is involved, so the kernel drops none of them when the machine is busy.
// Reported: the GUI thread's CPU
// time from the first answer until the page has listed what it lists, the longest time
// the GUI thread's event loop stood still meanwhile, and what the page listed. Then every
// device listed is added, reported to the page as an add job reports it over the same
// time, with the same figures until the page lists them all as added. Exits
// non-zero only when it could not measure (see bench/README.md).
//
//   bench_devicepage [answers, default 10000] [seconds, default 1]
#include "DeviceManage.h"
#include "DeviceRecordTypes.h"
#include "LanguageConfig.h"
#include "SearchWorker.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QVector>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

namespace {

std::atomic<int> g_delivered{0};

void countAndPass(OrvexClient_SearchDeviceInfo info, void *user)
{
    ++g_delivered;
    DeviceManage::onSearchResult(std::move(info), user);
}

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// A camera's answer, as cameras word it, for device i.
QByteArray answer(int i)
{
    const QString xml = QStringLiteral(
        "<MESSAGE VERSION=\"1\"><HEADER TYPE=\"4117\"/><PARAMETERS>"
        "<SerialNo>IPC2024BENCH%1</SerialNo><DeviceType>IPC-B2</DeviceType><DeviceName>Camera %1</DeviceName>"
        "<HttpPort>80</HttpPort><RtspPort>554</RtspPort><PrivatePort>5050</PrivatePort>"
        "<Version MainVersion=\"5\" SubVersion=\"2\" DateTime=\"2024-01-15\"/>"
        "<Eth0><MacAddress>02:00:00:%2:%3:%4</MacAddress><LocalIp>10.%5.%6.%7</LocalIp>"
        "<NetMask>255.0.0.0</NetMask><GateWay>10.0.0.1</GateWay><Dns1>10.0.0.1</Dns1><Dns2></Dns2></Eth0>"
        "</PARAMETERS></MESSAGE>")
                            .arg(i)
                            .arg(i >> 16 & 0xFF, 2, 16, QLatin1Char('0'))
                            .arg(i >> 8 & 0xFF, 2, 16, QLatin1Char('0'))
                            .arg(i & 0xFF, 2, 16, QLatin1Char('0'))
                            .arg(i >> 16 & 0xFF)
                            .arg(i >> 8 & 0xFF)
                            .arg(1 + (i & 0xFF) % 254);
    return xml.toUtf8();
}

struct Result
{
    int sent = 0;
    int delivered = 0;
    int listed = 0;
    QString label;
    double guiCpuMs = 0;
    qint64 longestStallMs = 0;
    qint64 wallMs = 0;
};

Result flood(DeviceManage *page, SearchWorker *worker, int devices, int seconds)
{
    Result r;
    g_delivered = 0;
    auto *table = page->findChild<QTableWidget *>(QStringLiteral("tableWidget_search"));
    auto *count = page->findChild<QLabel *>(QStringLiteral("label_searched_num"));

    // The event loop's stalls: a timer due every 10 ms, and how late it came.
    QElapsedTimer wall;
    wall.start();
    qint64 lastTick = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = wall.elapsed();
        r.longestStallMs = std::max(r.longestStallMs, now - lastTick);
        lastTick = now;
    });
    ticker.start(10);

    QVector<QByteArray> answers;
    answers.reserve(devices);
    for (int n = 0; n < devices; ++n)
        answers.append(answer(n));
    std::atomic<bool> sending{true};
    const double cpuBefore = threadCpuMs();
    std::thread sender([&] {
        const QHostAddress lan(QStringLiteral("10.0.0.1"));
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < devices; ++n) {
            const auto due = start + std::chrono::microseconds(qint64(seconds) * 1000000 * n / devices);
            std::this_thread::sleep_until(due);
            worker->processReply(answers.at(n), lan);
            ++r.sent;
        }
        sending = false;
    });

    // Done once the sender ended, answers stopped arriving and the page listed what
    // arrived; looked at every 50 ms, which costs the GUI thread next to nothing.
    QEventLoop loop;
    int lastDelivered = -1;
    int quietLooks = 0;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        const int delivered = g_delivered;
        quietLooks = delivered == lastDelivered ? quietLooks + 1 : 0;
        lastDelivered = delivered;
        const int expected = std::min(page->foundDeviceMap().size(), DeviceManage::MaxFoundDevices);
        if (!sending && quietLooks >= 4 && table->rowCount() == expected)
            loop.quit();
        if (wall.elapsed() > 120000 + seconds * 1000)
            loop.quit();
    });
    look.start(50);
    loop.exec();
    // What the wait itself cost after the page was done: at most a few looks.
    r.guiCpuMs = threadCpuMs() - cpuBefore;
    r.wallMs = wall.elapsed();
    sender.join();
    r.delivered = g_delivered;
    r.listed = table->rowCount();
    r.label = count->text();
    return r;
}

struct AddResult
{
    int reported = 0;
    int listed = 0;
    int foundLeft = 0;
    double guiCpuMs = 0;
    qint64 longestStallMs = 0;
    qint64 wallMs = 0;
};

// Every found device added, as an add job reports them: a thread of its own hands the
// page one added device after the other, spread evenly over the given time, and the page
// lists each and takes its found row out.
AddResult addAll(DeviceManage *page, int seconds)
{
    AddResult r;
    auto *search = page->findChild<QTableWidget *>(QStringLiteral("tableWidget_search"));
    auto *devices = page->findChild<QTableWidget *>(QStringLiteral("tableWidget_device"));
    QList<DeviceInfo> added;
    for (const OrvexClient_SearchDeviceInfo &found : page->foundDeviceMap()) {
        DeviceInfo info;
        info.serialNumber = found.serialNo;
        info.ip = found.ip;
        info.deviceName = found.ip;
        info.deviceType = 3;
        info.softwareVersion = found.version;
        added.append(info);
    }
    const int expected = devices->rowCount() + added.size();

    QElapsedTimer wall;
    wall.start();
    qint64 lastTick = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = wall.elapsed();
        r.longestStallMs = std::max(r.longestStallMs, now - lastTick);
        lastTick = now;
    });
    ticker.start(10);

    const double cpuBefore = threadCpuMs();
    std::atomic<bool> reporting{true};
    std::thread job([&] {
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < added.size(); ++n) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(qint64(seconds) * 1000000 * n / added.size()));
            emit page->sig_add_finish(added.at(n));
            ++r.reported;
        }
        reporting = false;
    });
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (!reporting && devices->rowCount() == expected && search->rowCount() == 0)
            loop.quit();
        if (wall.elapsed() > 600000 + seconds * 1000)
            loop.quit();
    });
    look.start(50);
    loop.exec();
    r.guiCpuMs = threadCpuMs() - cpuBefore;
    r.wallMs = wall.elapsed();
    job.join();
    r.listed = devices->rowCount();
    r.foundLeft = search->rowCount();
    return r;
}

} // namespace

int main(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerDeviceRecordTypes(); // as at start-up: answers reach the page queued
    const int devices = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;
    const int seconds = argc > 2 ? std::max(1, atoi(argv[2])) : 1;

    // A program folder with the English texts, which the page reads from there.
    QTemporaryDir programDir;
    if (!programDir.isValid() || !QDir(programDir.path()).mkdir(QStringLiteral("language"))
        || !QFile::copy(QStringLiteral(ORVEX_LANGUAGE_DIR "/en-ww.json"), programDir.filePath(QStringLiteral("language/en-ww.json")))
        || !QDir::setCurrent(programDir.path()) || !loadLanguageTable(QStringLiteral("en-ww"), "en-ww.json"))
        return 1;

    // The search worker, with the page's callback behind a counter.
    SearchWorker worker;
    DeviceManage *page = DeviceManage::instance();
    page->resize(1200, 620);
    page->show();
    worker.setSearchCallback(&countAndPass, page);

    std::printf("%d answers of distinct devices over %d s; the page lists at most %d\n", devices, seconds,
                DeviceManage::MaxFoundDevices);
    const Result r = flood(page, &worker, devices, seconds);
    worker.setSearchCallback(nullptr, nullptr);
    std::printf("sent %d, reached the page %d, listed %d, count \"%s\"\n", r.sent, r.delivered, r.listed,
                qPrintable(r.label));
    std::printf("GUI thread CPU %.0f ms in %lld ms; longest stall of its event loop %lld ms\n", r.guiCpuMs,
                static_cast<long long>(r.wallMs), static_cast<long long>(r.longestStallMs));

    const int expected = std::min(devices, DeviceManage::MaxFoundDevices);
    if (r.delivered != r.sent || r.listed != expected) {
        std::printf("could not measure: %d of %d answers arrived, %d of %d devices listed\n", r.delivered, r.sent,
                    r.listed, expected);
        DeviceManage::destroyInstance();
        return 1;
    }

    std::printf("adding the %d devices listed, reported over %d s\n", r.listed, seconds);
    const AddResult a = addAll(page, seconds);
    std::printf("reported %d, listed as added %d, found rows left %d\n", a.reported, a.listed, a.foundLeft);
    std::printf("GUI thread CPU %.0f ms in %lld ms; longest stall of its event loop %lld ms\n", a.guiCpuMs,
                static_cast<long long>(a.wallMs), static_cast<long long>(a.longestStallMs));
    DeviceManage::destroyInstance();
    if (a.listed != r.listed || a.foundLeft != 0) {
        std::printf("could not measure: %d of %d devices listed as added, %d found rows left\n", a.listed, r.listed,
                    a.foundLeft);
        return 1;
    }

    QStringList missed;
    if (r.guiCpuMs >= 1000.0)
        missed << QStringLiteral("GUI thread CPU %1 ms for %2 answers").arg(r.guiCpuMs, 0, 'f', 0).arg(r.sent);
    if (a.guiCpuMs >= 1000.0)
        missed << QStringLiteral("GUI thread CPU %1 ms to add %2 devices").arg(a.guiCpuMs, 0, 'f', 0).arg(a.listed);
    if (missed.isEmpty())
        std::printf("verdict: met\n");
    else
        std::printf("verdict: missed (%s)\n", qPrintable(missed.join(QStringLiteral("; "))));
    return 0;
}
