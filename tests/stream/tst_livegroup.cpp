#include "LiveGroup.h"
#include "R6FrameHeader.h"

#include <QtTest>

#include <cstring>
#include <list>

namespace {

LiveGroup::Frame frameOf(bool key, int payload)
{
    R6FrameHeader header{};
    header.uiStartId = kR6FrameStartId;
    header.uiFrameType = key ? R6_FRAME_VIDEO_KEY : R6_FRAME_VIDEO;
    header.uiDataLen = uint32_t(payload);
    QByteArray bytes(kR6FrameHeaderSize + payload, '\0');
    std::memcpy(bytes.data(), &header, sizeof header);
    return std::make_shared<const QByteArray>(bytes);
}

// A group of pictures, its key frame first, each of payload bytes.
void feed(LiveGroup &group, int pictures, int payload, qint64 atMs)
{
    for (int i = 0; i < pictures; ++i)
        group.take(frameOf(i == 0, payload), atMs);
}

qint64 costOf(int pictures, int payload)
{
    return qint64(pictures) * (kR6FrameHeaderSize + payload + LiveGroup::kFrameShare);
}

} // namespace

// The groups of all live streams share one budget: those that fit are kept whole, one
// that does not is dropped whole and kept again from its next key frame once others gave
// their bytes back.
class TestLiveGroup : public QObject
{
    Q_OBJECT

private slots:
    void theGroupsShareOneBudget_data()
    {
        QTest::addColumn<QList<int>>("pictures"); // of each stream's group, in the order they come
        QTest::addColumn<int>("payload");
        QTest::addColumn<QList<bool>>("kept");
        // The live groups' share of a budget: 100 pictures of 10 KiB and their shares.
        QTest::newRow("ordinary groups, all kept") << QList<int>{25, 25, 25, 25} << 10240 << QList<bool>{true, true, true, true};
        QTest::newRow("the one past the budget dropped whole")
            << QList<int>{40, 40, 40} << 10240 << QList<bool>{true, true, false};
        QTest::newRow("a long group alone past it") << QList<int>{101} << 10240 << QList<bool>{false};
        QTest::newRow("those after a dropped one still kept")
            << QList<int>{60, 50, 30} << 10240 << QList<bool>{true, false, true};
    }
    void theGroupsShareOneBudget()
    {
        QFETCH(QList<int>, pictures);
        QFETCH(int, payload);
        QFETCH(QList<bool>, kept);
        LiveGroup::Budget budget(costOf(100, payload) * 4 / 3);
        QCOMPARE(LiveGroup::shareOf(budget), costOf(100, payload));
        std::list<LiveGroup> groups;
        qint64 held = 0;
        for (int i = 0; i < pictures.size(); ++i) {
            groups.emplace_back(budget);
            feed(groups.back(), pictures[i], payload, 0);
            QCOMPARE(int(groups.back().frames().size()), kept[i] ? pictures[i] : 0);
            held += kept[i] ? costOf(pictures[i], payload) : 0;
            QCOMPARE(budget.used(), held);
        }
        // A dropped group comes back at the next key frame once the first gave its bytes
        // back.
        const auto first = groups.begin();
        const qint64 firstHeld = first->bytes();
        first->clear();
        QCOMPARE(budget.used(), held - firstHeld);
        for (auto it = std::next(first); it != groups.end(); ++it) {
            if (!it->frames().empty())
                continue;
            // Pictures without their key frame are no group.
            it->take(frameOf(false, payload), 0);
            QVERIFY(it->frames().empty());
            feed(*it, 1, payload, 0);
            QCOMPARE(int(it->frames().size()), 1);
        }
        groups.clear();
        QCOMPARE(budget.used(), qint64(0));
    }

    // However many live groups there are, they leave the last quarter of the budget to
    // the groups recordings hold (a restart's, a midnight's): those take it whole.
    void liveGroupsLeaveTheRecordingsTheirShare()
    {
        const int payload = 10240;
        LiveGroup::Budget budget(costOf(100, payload));
        std::list<LiveGroup> groups;
        for (int i = 0; i < 8; ++i) {
            groups.emplace_back(budget);
            feed(groups.back(), 20, payload, 0);
        }
        QVERIFY(budget.used() <= LiveGroup::shareOf(budget));
        QVERIFY(budget.used() > LiveGroup::shareOf(budget) - costOf(20, payload));
        ByteBudget::Held recordings(budget);
        QVERIFY(recordings.tryTake(budget.limit() - LiveGroup::shareOf(budget)));
        QCOMPARE(recordings.bytes(), budget.limit() - LiveGroup::shareOf(budget));
        // Room the recordings gave back is the live groups' once more only within their share.
        recordings.giveBack();
        groups.emplace_back(budget);
        feed(groups.back(), 20, payload, 0);
        QVERIFY(groups.back().frames().empty());
        groups.clear();
        QCOMPARE(budget.used(), qint64(0));
    }

    // Whatever ends a group gives its bytes back: a new key frame, its time running out,
    // the group cut past its own bound, a move, its end.
    void bytesComeBack()
    {
        LiveGroup::Budget budget(qint64(1) << 30);
        {
            LiveGroup group(budget);
            feed(group, 10, 1000, 0);
            QCOMPARE(budget.used(), costOf(10, 1000));
            feed(group, 3, 1000, 10);   // a new group begins at its key frame
            QCOMPARE(budget.used(), costOf(3, 1000));
            group.expire(LiveGroup::kMaxGroupMs + 11);
            QCOMPARE(budget.used(), qint64(0));
            feed(group, 2, 1000, 0);
            LiveGroup moved(std::move(group));
            QCOMPARE(budget.used(), costOf(2, 1000));
            LiveGroup other(budget);
            feed(other, 1, 1000, 0);
            other = std::move(moved);
            QCOMPARE(budget.used(), costOf(2, 1000));
            // Past a group's own bound it goes whole.
            const int big = int(LiveGroup::kMaxBytes / 2);
            feed(other, 3, big, 0);
            QVERIFY(other.frames().empty());
            QCOMPARE(budget.used(), qint64(0));
            feed(other, 1, 1000, 0);
        }
        QCOMPARE(budget.used(), qint64(0));
    }

    // A frame goes into the group in three steps (begin under the stream manager's lock,
    // the copy with it let go, land under it again). Whatever ended the group or began
    // it anew meanwhile, the frame lands in no group but the one it was begun for, as that
    // group stood, and keeps no bytes of the budget; a group left alone takes it whole.
    void aFrameLandsOnlyInTheGroupItWasBegunFor_data()
    {
        QTest::addColumn<QString>("between");
        QTest::addColumn<bool>("keyFrame");  // the frame on its way
        QTest::addColumn<bool>("landed");
        QTest::addColumn<int>("frames");      // the group then holds, the last its newest
        QTest::addColumn<bool>("lastIsOurs"); // and the newest is the frame on its way
        QTest::newRow("nothing") << "nothing" << false << true << 4 << true;
        QTest::newRow("nothing, a key frame") << "nothing" << true << true << 1 << true;
        QTest::newRow("given up (connected again)") << "clear" << false << false << 0 << false;
        QTest::newRow("its time past") << "expire" << false << false << 0 << false;
        QTest::newRow("a key frame of another thread") << "otherKey" << false << false << 1 << false;
        QTest::newRow("a picture of another thread") << "otherPicture" << false << false << 0 << false;
        QTest::newRow("replaced, the new group's key frame on its way") << "replaced" << true << false << 1 << false;
    }
    void aFrameLandsOnlyInTheGroupItWasBegunFor()
    {
        QFETCH(QString, between);
        QFETCH(bool, keyFrame);
        QFETCH(bool, landed);
        QFETCH(int, frames);
        QFETCH(bool, lastIsOurs);
        const int payload = 1000;
        LiveGroup::Budget budget(qint64(1) << 30);
        LiveGroup group(budget);
        feed(group, 3, payload, 0);
        // The frame on its way, its bytes told apart from every other's.
        QByteArray ours = *frameOf(keyFrame, payload + 7);
        ours.replace(kR6FrameHeaderSize, 7, "ours...");
        LiveGroup::Pending pending = group.begin(keyFrame, ours.size(), 10);
        QVERIFY(pending);
        LiveGroup::Pending other;
        if (between == "clear") {
            group.clear();
        } else if (between == "expire") {
            group.expire(LiveGroup::kMaxGroupMs + 1);
        } else if (between == "otherKey") {
            other = group.begin(true, kR6FrameHeaderSize + payload, 20);
        } else if (between == "otherPicture") {
            other = group.begin(false, kR6FrameHeaderSize + payload, 20);
        } else if (between == "replaced") {
            group = LiveGroup(budget);
            other = group.begin(true, kR6FrameHeaderSize + payload, 20);
        }
        // The copy, made with the lock let go.
        pending.copy(ours.constData(), ours.size());
        if (other)
            other.copy(frameOf(true, payload)->constData(), kR6FrameHeaderSize + payload);
        QCOMPARE(group.land(pending), landed);
        if (other)
            QVERIFY(group.land(other));
        // No frame lands twice.
        QVERIFY(!group.land(pending));
        pending = LiveGroup::Pending();

        QCOMPARE(int(group.frames().size()), frames);
        if (frames > 0) {
            R6FrameHeader first;
            QVERIFY(r6ReadFrameHeader(group.frames().front()->constData(), group.frames().front()->size(), &first));
            QVERIFY(r6IsKeyFrameType(first.uiFrameType));
            QCOMPARE(*group.frames().back() == ours, lastIsOurs);
        }
        // What the group holds, and nothing more, is what it holds of the budget.
        qint64 held = 0;
        for (const LiveGroup::Frame &frame : group.frames())
            held += frame->size() + LiveGroup::kFrameShare;
        QCOMPARE(group.bytes(), held);
        QCOMPARE(budget.used(), held);
        // The group goes on from here as any other.
        feed(group, 2, payload, 30);
        QCOMPARE(int(group.frames().size()), 2);
        group.clear();
        QCOMPARE(budget.used(), qint64(0));
    }
};

QTEST_GUILESS_MAIN(TestLiveGroup)
#include "tst_livegroup.moc"
