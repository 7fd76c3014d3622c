// The recorder's system information page against the simulated recorder: versions, the
// two QR pictures scaled into their labels with their names, and silence on every failure.
#include "BoundedPicture.h"
#include "LanguageConfig.h"
#include "NvrPageBench.h"
#include "NvrSystem.h"
#include "PictureClaims.h"
#include "TempProgramDir.h"

#include <QLabel>
#include <QLineEdit>

using namespace nvrbench;

namespace {

// Each name keys the simulated recorder's store, its faults and its request log. The page reads
// both forms while it opens, so a test arranges the recorder first and calls openPage() last.
const QString kFactory = QStringLiteral("GetFactoryInfo");
const QString kP2P = QStringLiteral("frmP2PInfo");

QString pngBase64(int width, int height)
{
    return QString::fromLatin1(pictureclaims::png(width, height).toBase64());
}

// The order is start(), then any setInfo() or fault, then openPage(). The lookups below search
// under page, which stays null until openPage() has run.
struct SystemBench : Bench {
    NvrSystem *page = nullptr;
    bool openPage()
    {
        page = open<NvrSystem>("SYSTEM", "SYSTEM");
        return page;
    }
    QLabel *label(const char *name) const { return child<QLabel>(page, name); }
    QLineEdit *edit(const char *name) const { return child<QLineEdit>(page, name); }
    // An invalid QSize stands for "no picture", whether the label has no pixmap or a null one, so
    // a test can compare the result directly with its expected size.
    QSize picture(const char *name) const
    {
        const QPixmap *pixmap = label(name)->pixmap();
        return pixmap && !pixmap->isNull() ? pixmap->size() : QSize();
    }
    // Visibility is asked relative to the page, so the answer doesn't depend on the page itself
    // being on screen.
    bool directionsShown() const
    {
        return label("label_direction_title")->isVisibleTo(page) && label("label_direction_1")->isVisibleTo(page)
               && label("label_direction_2")->isVisibleTo(page);
    }
    // Replaces P2PInfo as a whole and keeps the form's other members; a member left out of info is
    // then missing from the recorder's answer.
    bool setInfo(const QJsonObject &info)
    {
        QJsonObject data = sim->store(kP2P);
        data["P2PInfo"] = info;
        return sim->setStore(kP2P, data);
    }
};

} // namespace

// Every test that opens the page builds its own bench, so a changed store or a fault doesn't reach
// the next row.
class TestNvrSystem : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_dir = std::make_unique<TempProgramDir>(true);
        QVERIFY(loadLanguageTable(QStringLiteral("en-ww"), "parse error"));
    }

    void showsWhatWasRead()
    {
        SystemBench b;
        QVERIFY(b.start());
        // The count runs on from test to test, so only the difference across openPage() tells what
        // this page decoded.
        const BoundedPicture::Spent before = BoundedPicture::spent();
        QVERIFY(b.openPage());
        QCOMPARE(BoundedPicture::spent().pictures - before.pictures, qint64(2));
        // The two reads differ in channel, 1 here and 0 for the other form, and both carry Data as
        // the string "{}", not as an object.
        QCOMPARE(b.requests(kFactory), (QList<QJsonObject>{{{"Type", 0}, {"Ch", 1}, {"Data", "{}"}}}));
        QCOMPARE(b.requests(kP2P), (QList<QJsonObject>{{{"Type", 0}, {"Ch", 0}, {"Data", "{}"}}}));
        QCOMPARE(b.edit("edit_master_version")->text(), QStringLiteral("V4.8.0 build 231120"));
        QCOMPARE(b.edit("edit_hardware_version")->text(), QStringLiteral("HW1.0"));
        QCOMPARE(b.edit("edit_version_notes")->text(), QStringLiteral("8-channel recorder, H.265"));
        QVERIFY(b.edit("edit_master_version")->isReadOnly());
        QCOMPARE(b.picture("label_qr_code"), QSize(200, 200));
        QCOMPARE(b.picture("label_id_code"), QSize(200, 200));
        // Each name under its own picture.
        QCOMPARE(b.label("label_qr")->text(), QStringLiteral("Device ID"));
        QCOMPARE(b.label("label_id")->text(), QStringLiteral("Mobile app"));
        QVERIFY(b.directionsShown());
        QVERIFY(b.seam.texts().isEmpty());
    }

    // Pictures keep their shape within 200 x 200; what is not a picture, or claims more
    // than any QR code, shows none, and the names and directions show all the same. No
    // picture costs the client more than a QR code's worth of memory.
    void pictures_data()
    {
        using namespace pictureclaims;
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QSize>("shown"); // invalid: no picture
        // The longer side becomes 200 and the other follows, cut to a whole number: 100 * 200 /
        // 300 = 66.7 gives 66. The next row shows that small pictures are enlarged too, 20 x 40 by
        // five.
        QTest::newRow("wide") << pngBase64(300, 100) << QSize(200, 66);
        QTest::newRow("small and tall") << pngBase64(20, 40) << QSize(100, 200);
        QTest::newRow("not Base64") << QStringLiteral("iVBOR*not base64*") << QSize();
        QTest::newRow("Base64 of no picture") << QString::fromLatin1(QByteArray("plain text").toBase64()) << QSize();
        QTest::newRow("empty") << QString() << QSize();
        const auto base64 = [](const QByteArray &bytes) { return QString::fromLatin1(bytes.toBase64()); };
        QTest::newRow("small JPEG") << base64(jpegClaiming(16, 16)) << QSize(200, 200);
        QTest::newRow("JPEG claiming 16000 x 16000") << base64(jpegClaiming(16000, 16000)) << QSize();
        // Only 1.04 million pixels, about 4 MB at four bytes each, so the memory bound in
        // pictures() wouldn't notice this one being decoded; the expected size and the decode
        // count do.
        QTest::newRow("JPEG claiming 65000 x 16") << base64(jpegClaiming(65000, 16)) << QSize();
        // Pictures whose decoding costs far more than their headers say.
        QTest::newRow("GIF of a 16 x 16 frame on a 16000 x 16000 screen")
            << base64(gifClaiming(16000, 16000, 16, 16)) << QSize();
        // At four bytes a pixel this decodes to 4096 * 4096 * 4 = 67108864 bytes, exactly the 64
        // MB that pictures() requires every allocation to stay below.
        const QByteArray large = png(4096, 4096);
        QTest::newRow("ICO of 256 x 256 holding a 4096 x 4096 PNG") << base64(iconHolding(large, false)) << QSize();
        QTest::newRow("CUR of 256 x 256 holding a 4096 x 4096 PNG") << base64(iconHolding(large, true)) << QSize();
        // The pixels alone would take about 16 MB; what makes this one costly is the thousand
        // passes over them.
        QTest::newRow("2048 x 2048 JPEG of 1000 scans") << base64(jpegOfScans(2048, 2048, 1000)) << QSize();
        QTest::newRow("PNG of 30 x 20 with 4 texts of 7 MB")
            << base64(pngWithTexts(png(30, 20), 4, 7000000)) << QSize(200, 133);
    }

    void pictures()
    {
        QFETCH(QString, picture);
        QFETCH(QSize, shown);
        SystemBench b;
        QVERIFY(b.start());
        // Markup in one name and nothing in the other: the first must appear literally, the second
        // must leave its label empty.
        QVERIFY(b.setInfo({{"IDQrCode", picture}, {"APPQrCode", picture}, {"IDName", "<b>ID</b>"}, {"APPName", ""}}));
        const BoundedPicture::Spent before = BoundedPicture::spent();
        // Created just before the page opens, so that building the bench and the sample stays out
        // of the measurement.
        pictureclaims::LargestAllocation largest;
        QVERIFY(b.openPage());
        if (pictureclaims::LargestAllocation::available())
            QVERIFY2(largest.bytes() < 64 * 1024 * 1024, qPrintable(QString::number(largest.bytes())));
        // The one picture sent for both is decoded once; a refused one never.
        QCOMPARE(BoundedPicture::spent().pictures - before.pictures, qint64(shown.isValid() ? 1 : 0));
        QCOMPARE(b.picture("label_qr_code"), shown);
        QCOMPARE(b.picture("label_id_code"), shown);
        QCOMPARE(b.label("label_qr")->text(), QStringLiteral("<b>ID</b>"));
        QCOMPARE(b.label("label_qr")->textFormat(), Qt::PlainText);
        QVERIFY(b.label("label_id")->text().isEmpty());
        QVERIFY(b.directionsShown());
        QVERIFY(b.seam.texts().isEmpty());
    }

    // Every failure is silent: the fields stay empty, the directions hidden, and the other
    // read runs all the same.
    void silentFailures_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("fault");
        // Two forms by six faults give twelve rows, named like "GetFactoryInfo, dropped".
        for (const QString &form : {kFactory, kP2P})
            for (const char *f : {"http error", "not JSON", "not an object", "dropped", "Result 3", "no Result"})
                QTest::addRow("%s, %s", qPrintable(form), f) << form << QString::fromLatin1(f);
    }

    void silentFailures()
    {
        QFETCH(QString, form);
        QFETCH(QString, fault);
        SystemBench b;
        QVERIFY(b.start());
        // Qualified because the local string fault hides the function of the same name.
        QVERIFY(b.sim->setFault(form, nvrbench::fault(fault)));
        QVERIFY(b.openPage());
        QVERIFY(b.seam.texts().isEmpty());
        // An answer without Result still counts as a success, so this row expects everything
        // filled in.
        const bool ok = fault == QLatin1String("no Result");
        const bool factory = form == kFactory;
        // With "dropped" on GetFactoryInfo, the version is empty while directions and picture
        // show; with the same fault on frmP2PInfo it is the other way round.
        QCOMPARE(b.edit("edit_master_version")->text().isEmpty(), factory && !ok);
        QCOMPARE(b.directionsShown(), factory || ok);
        QCOMPARE(b.picture("label_qr_code").isValid(), factory || ok);
        QCOMPARE(b.requests(factory ? kP2P : kFactory).size(), 1);
    }

private:
    std::unique_ptr<TempProgramDir> m_dir;
};

// The class is declared in this source file, so its moc output has to be included below it.
QTEST_MAIN(TestNvrSystem)
#include "tst_nvrsystem.moc"
