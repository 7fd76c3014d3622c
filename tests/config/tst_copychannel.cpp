// The copy-to-channels dialog: the preset it is given, the All box, the height per row
// of eight boxes, and what it hands back.
#include "CopyChannel.h"

#include "LanguageConfig.h"
#include "TempProgramDir.h"
#include "Translate.h"

#include <QGridLayout>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

namespace {

// Finds the box by object name. findChild returns null when no child has that name, and the
// callers dereference the result directly, so renaming chx_all in the dialog crashes these tests
// instead of failing a comparison.
QCheckBox *allBox(CopyChannel &dialog)
{
    return dialog.findChild<QCheckBox *>(QStringLiteral("chx_all"));
}

// The All box is a QCheckBox too, so it has to be taken out of the search result. What remains is
// indexed by channel: element 0 is CAM1, element 1 is CAM2, an order that rows() checks and
// allBoxFollowsNothingBack() relies on.
QList<QCheckBox *> channelBoxes(CopyChannel &dialog)
{
    QList<QCheckBox *> boxes = dialog.findChildren<QCheckBox *>();
    boxes.removeOne(allBox(dialog));
    return boxes;
}

} // namespace

class TestCopyChannel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The directory is set up before the language table is loaded, and holding it in a member
        // keeps it in place for the test functions that follow.
        m_dir = std::make_unique<TempProgramDir>(true);
        QVERIFY(loadLanguageTable(QStringLiteral("en-ww"), "parse error"));
    }

    // A box is checked only for a 1; All only when every box is marked 1. Missing
    // elements read 0 and elements past the last box are ignored.
    void preset_data()
    {
        QTest::addColumn<QJsonArray>("preset");
        QTest::addColumn<QJsonArray>("result");
        QTest::addColumn<bool>("all");
        QTest::newRow("zeros") << QJsonArray{0, 0, 0, 0} << QJsonArray{0, 0, 0, 0} << false;
        QTest::newRow("ones") << QJsonArray{1, 1, 1, 1} << QJsonArray{1, 1, 1, 1} << true;
        QTest::newRow("some") << QJsonArray{1, 0, 1, 0} << QJsonArray{1, 0, 1, 0} << false;
        // The 2 reads back as 0, not as a checked box, and that one element is enough to keep All
        // clear.
        QTest::newRow("with a 2") << QJsonArray{1, 2, 1, 1} << QJsonArray{1, 0, 1, 1} << false;
        // Type matters as well as value: true and the string "1" both read back as 0.
        QTest::newRow("not numbers") << QJsonArray{true, "1", 1, 1} << QJsonArray{0, 0, 1, 1} << false;
        QTest::newRow("short") << QJsonArray{1, 1} << QJsonArray{1, 1, 0, 0} << false;
        // With four boxes the fifth element is never considered, so its 0 does not keep All from
        // being checked.
        QTest::newRow("long") << QJsonArray{1, 1, 1, 1, 0, 1} << QJsonArray{1, 1, 1, 1} << true;
        QTest::newRow("empty") << QJsonArray() << QJsonArray{0, 0, 0, 0} << false;
    }

    void preset()
    {
        QFETCH(QJsonArray, preset);
        QFETCH(QJsonArray, result);
        QFETCH(bool, all);
        CopyChannel dialog(nullptr);
        // The preset is applied to boxes that already exist, so the channel count goes in first.
        dialog.initChannels(4);
        dialog.setCopyChannels(preset);
        QCOMPARE(allBox(dialog)->isChecked(), all);
        QCOMPARE(dialog.copyChannels(), result);
        for (const QJsonValue &v : dialog.copyChannels())
            QVERIFY(v.isDouble()); // integers, not booleans
    }

    // Eight boxes to a row, CAM1 first; 40 pixels per row plus 100.
    void rows_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("height");
        QTest::newRow("4") << 4 << 140;
        QTest::newRow("8") << 8 << 140;
        // The ninth box opens a second row: 2 * 40 + 100 = 180. Sixteen boxes still fit in those
        // two rows.
        QTest::newRow("9") << 9 << 180;
        QTest::newRow("16") << 16 << 180;
        QTest::newRow("32") << 32 << 260;
        // No channels still gets the height of one row, 40 + 100 = 140, not a bare 100.
        QTest::newRow("0") << 0 << 140;
    }

    void rows()
    {
        QFETCH(int, channels);
        QFETCH(int, height);
        CopyChannel dialog(nullptr);
        QCOMPARE(dialog.width(), 468);
        dialog.initChannels(channels);
        // Equal minimum and maximum pin the height, so the user cannot resize the dialog
        // vertically.
        QCOMPARE(dialog.minimumHeight(), height);
        QCOMPARE(dialog.maximumHeight(), height);
        auto *grid = dialog.findChild<QGridLayout *>(QStringLiteral("gl_channel"));
        const QList<QCheckBox *> boxes = channelBoxes(dialog);
        QCOMPARE(boxes.size(), channels);
        for (int i = 0; i < channels; ++i) {
            QCOMPARE(boxes.at(i)->text(), QStringLiteral("CAM%1").arg(i + 1));
            int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
            // The layout gives positions by item index, hence the indexOf step. For i = 8, CAM9,
            // the expected cell is row 1, column 0.
            grid->getItemPosition(grid->indexOf(boxes.at(i)), &row, &column, &rowSpan, &columnSpan);
            QCOMPARE(row, i / 8);
            QCOMPARE(column, i % 8);
        }
        // An empty preset must not shrink the answer: the result has one element per box, whatever
        // the length of the array passed in.
        dialog.setCopyChannels(QJsonArray());
        QCOMPARE(dialog.copyChannels().size(), channels);
    }

    // All sets or clears every box; a single box never changes All.
    void allBoxFollowsNothingBack()
    {
        CopyChannel dialog(nullptr);
        dialog.initChannels(3);
        dialog.setCopyChannels(QJsonArray{0, 0, 0});
        // click() toggles the box and emits clicked as a user's press would, whereas setChecked()
        // would not emit clicked.
        allBox(dialog)->click();
        QCOMPARE(dialog.copyChannels(), (QJsonArray{1, 1, 1}));
        channelBoxes(dialog).at(1)->click();
        QVERIFY(allBox(dialog)->isChecked());
        QCOMPARE(dialog.copyChannels(), (QJsonArray{1, 0, 1}));
        // All is still checked although CAM2 was cleared by hand, so this click unchecks it and
        // clears the other two boxes, giving 0, 0, 0 and not a return to 1, 1, 1.
        allBox(dialog)->click();
        QCOMPARE(dialog.copyChannels(), (QJsonArray{0, 0, 0}));
        // Starting from three clear boxes, one click on each leaves them all checked, the state in
        // which a preset would have checked All.
        for (QCheckBox *box : channelBoxes(dialog))
            box->click();
        QVERIFY(!allBox(dialog)->isChecked());
    }

    // Save accepts (exec() 1); closing rejects (0). Texts are translated; the title bar
    // has a close button and no help button.
    void saveAndClose()
    {
        CopyChannel dialog(nullptr);
        QCOMPARE(dialog.windowTitle(), translate(QStringLiteral("NvrConfig.CopyChannels")));
        QCOMPARE(allBox(dialog)->text(), translate(QStringLiteral("DeviceConfig.All")));
        auto *save = dialog.findChild<QPushButton *>(QStringLiteral("btn_save"));
        QCOMPARE(save->text(), translate(QStringLiteral("Public.Save")));
        QVERIFY(dialog.windowFlags() & Qt::WindowCloseButtonHint);
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        dialog.initChannels(2);
        // exec() blocks in its own event loop, so the click must be queued beforehand. The zero
        // timer fires once that loop runs; without it the test would wait forever.
        QTimer::singleShot(0, save, &QPushButton::click);
        QCOMPARE(dialog.exec(), 1);
        // The same dialog is run a second time, which also shows that an earlier accept does not
        // leak into the result of a later close.
        QTimer::singleShot(0, &dialog, &QDialog::close);
        QCOMPARE(dialog.exec(), 0);
    }

private:
    std::unique_ptr<TempProgramDir> m_dir;
};

// Widgets need a QApplication, which QTEST_MAIN creates here. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestCopyChannel)
#include "tst_copychannel.moc"
