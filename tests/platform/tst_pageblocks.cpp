// Copies kept in blocks of pages: each holds its bytes, on a 16-byte boundary, however
// the copies fall across blocks, after its holder began anew or went, and on another
// thread; a block goes back to the system once its last copy went, a block of the usual
// size once nothing was copied for a while.
#include "PageBlocks.h"
#include "StepClock.h"

#include <QThread>
#include <QtTest>

#include <cerrno>
#include <memory>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

QByteArray bytesOf(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed * 13) & 0xff);
    return bytes;
}

// Whether the page at address is mapped in this process.
bool mapped(const void *address)
{
    const long page = ::sysconf(_SC_PAGESIZE);
    void *start = reinterpret_cast<void *>(reinterpret_cast<quintptr>(address) / quintptr(page) * quintptr(page));
    unsigned char resident = 0;
    return ::mincore(start, size_t(page), &resident) == 0 || errno != ENOMEM;
}

} // namespace

class TestPageBlocks : public QObject
{
    Q_OBJECT

private slots:
    void copiesHoldTheirBytes_data()
    {
        QTest::addColumn<QList<int>>("sizes");
        QTest::addColumn<int>("clearAt"); // the copy before which the holder begins anew, or -1
        const int block = int(PageBlocks::kBlockBytes);
        QTest::newRow("small ones across blocks") << QList<int>{block / 3, block / 3, block / 3, 1, 17, 4095, block / 2}
                                                  << -1;
        QTest::newRow("one filling a block, one past it") << QList<int>{block, 1, block + 1, 5} << -1;
        QTest::newRow("larger than a block between small ones") << QList<int>{100, 3 * block + 7, 100} << -1;
        QTest::newRow("empty ones") << QList<int>{0, 5, 0, 0, 33} << -1;
        QTest::newRow("the holder begun anew") << QList<int>{1000, 2000, 3000, 4000} << 2;
    }
    void copiesHoldTheirBytes()
    {
        QFETCH(QList<int>, sizes);
        QFETCH(int, clearAt);
        std::vector<PageBlocks::Copy> copies;
        {
            PageBlocks holder;
            for (int i = 0; i < sizes.size(); ++i) {
                if (i == clearAt)
                    holder.clear();
                const QByteArray source = bytesOf(sizes[i], i);
                copies.push_back(holder.copy(source.constData(), source.size()));
                QVERIFY(copies.back());
                QVERIFY(copies.back()->constData() != source.constData());
            }
        }
        // The holder is gone; the copies hold, each where it began.
        for (int i = 0; i < sizes.size(); ++i) {
            QCOMPARE(*copies[size_t(i)], bytesOf(sizes[i], i));
            if (sizes[i] > 0)
                QCOMPARE(reinterpret_cast<quintptr>(copies[size_t(i)]->constData()) % 16, quintptr(0));
        }
    }

    // Copies made on one thread are read and let go on another.
    void copiesGoOnAnotherThread()
    {
        std::vector<PageBlocks::Copy> copies;
        PageBlocks holder;
        for (int i = 0; i < 2000; ++i) {
            const QByteArray source = bytesOf(1000 + i % 7000, i);
            copies.push_back(holder.copy(source.constData(), source.size()));
        }
        holder.clear();
        bool whole = true;
        std::unique_ptr<QThread> reader(QThread::create([&] {
            for (int i = 0; i < int(copies.size()); ++i)
                whole = whole && *copies[size_t(i)] == bytesOf(1000 + i % 7000, i);
            copies.clear();
        }));
        reader->start();
        QVERIFY(reader->wait(60000));
        QVERIFY(whole);
    }

    // A block larger than the usual goes back with its last copy; blocks of the usual
    // size stay only while copies are made (for the next ones), and go once nothing was
    // copied for two seconds.
    void blocksGoBackToTheSystem()
    {
        ScopedStepClock clock;
        const int block = int(PageBlocks::kBlockBytes);
        PageBlocks holder;
        const QByteArray large = bytesOf(3 * block, 1);
        PageBlocks::Copy copy = holder.copy(large.constData(), large.size());
        const char *at = copy->constData();
        QVERIFY(mapped(at));
        PageBlocks::Copy second = copy;
        copy.reset();
        QVERIFY(mapped(at));
        second.reset();
        holder.clear();
        QVERIFY2(!mapped(at), "a block larger than the usual stayed after its last copy");

        std::vector<PageBlocks::Copy> copies;
        std::vector<const char *> blocks;
        const QByteArray piece = bytesOf(block / 2, 2);
        for (int i = 0; i < 8; ++i) {
            copies.push_back(holder.copy(piece.constData(), piece.size()));
            blocks.push_back(copies.back()->constData());
        }
        holder.clear();
        copies.clear();
        clock->advance(2000);
        // The next copy takes one of them again; the others go.
        const QByteArray small = bytesOf(16, 3);
        const PageBlocks::Copy after = PageBlocks().copy(small.constData(), small.size());
        QVERIFY(after);
        const char *taken = after->constData();
        for (const char *address : blocks) {
            QVERIFY2(!mapped(address) || (address >= taken && address < taken + block),
                     "a block stayed with nothing copied for two seconds");
        }
    }
};

QTEST_GUILESS_MAIN(TestPageBlocks)
#include "tst_pageblocks.moc"
