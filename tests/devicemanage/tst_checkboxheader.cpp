// The check-box header of the device tables: what a click on each part of it says,
// what the box shows, and how it stands beside rows checked by hand.
#include "SCheckBoxHeaderView.h"

#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>

namespace {

// A device table as the device page builds it: three rows checkable in column 0, the
// header's check-all signal wired to them.
struct Table
{
    QTableWidget table{3, 3};
    // The table is this header's parent and constructor argument, so it has to be declared, and
    // thereby built, first. As the parent it also deletes the header.
    SCheckBoxHeaderView *header = new SCheckBoxHeaderView(0, Qt::Horizontal, &table);

    Table()
    {
        table.setHorizontalHeader(header);
        // Three sections of 80 pixels take up 240 of the table's 400. Without stretching, the
        // space to their right belongs to no section, which clicksElsewhereNameTheColumn() relies
        // on.
        header->setStretchLastSection(false);
        for (int row = 0; row < table.rowCount(); ++row) {
            auto *item = new QTableWidgetItem;
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Unchecked);
            table.setItem(row, 0, item);
        }
        for (int column = 0; column < 3; ++column)
            table.setColumnWidth(column, 80);
        // The wiring runs one way, from the header to the rows. Nothing here reports a row's
        // change back, so a row unchecked by hand may disagree with the box.
        QObject::connect(header, &SCheckBoxHeaderView::sig_checkStausChange, &table, [this](bool checked) {
            for (int row = 0; row < table.rowCount(); ++row)
                table.item(row, 0)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
        });
        table.resize(400, 200);
        table.show();
    }

    void clickAt(int x) { QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2)); }
    // Adding 40 hits the middle of an 80-pixel section. In section 0 that is x = 40, outside the
    // 24 pixels box() grabs, so a click beside the drawn box has to toggle it too.
    void clickSection(int section) { clickAt(header->sectionViewportPosition(section) + 40); }

    // Reads the items and not the header, so a comparison shows what the signal did to the rows,
    // in row order.
    QList<Qt::CheckState> rows() const
    {
        QList<Qt::CheckState> states;
        for (int row = 0; row < table.rowCount(); ++row)
            states << table.item(row, 0)->checkState();
        return states;
    }

    // The check box as drawn, at its place at the header's left edge.
    QImage box() { return header->grab(QRect(0, 0, 24, header->height())).toImage(); }
};

const QList<Qt::CheckState> kAllChecked{Qt::Checked, Qt::Checked, Qt::Checked};
const QList<Qt::CheckState> kNoneChecked{Qt::Unchecked, Qt::Unchecked, Qt::Unchecked};

} // namespace

class TestCheckBoxHeader : public QObject
{
    Q_OBJECT

private slots:
    void clicksOnTheBoxCheckAndUncheckEveryRow()
    {
        Table t;
        QVERIFY(QTest::qWaitForWindowExposed(&t.table));
        QSignalSpy check(t.header, &SCheckBoxHeaderView::sig_checkStausChange);
        QSignalSpy column(t.header, &SCheckBoxHeaderView::sig_click_col);
        // Taken before the first click as the reference picture. The pictures are compared pixel
        // by pixel, so unchecking must bring back exactly this one.
        const QImage unchecked = t.box();

        t.clickSection(0);
        QCOMPARE(check.count(), 1);
        QCOMPARE(check.last().at(0).toBool(), true);
        QVERIFY(t.header->isChecked());
        QCOMPARE(t.rows(), kAllChecked);
        const QImage checked = t.box();
        QVERIFY(checked != unchecked);

        t.clickSection(0);
        QCOMPARE(check.last().at(0).toBool(), false);
        QCOMPARE(t.rows(), kNoneChecked);
        QCOMPARE(t.box(), unchecked);
        // Clicks on the check section are reported as check changes alone; the column signal stays
        // silent for them.
        QCOMPARE(column.count(), 0);
    }

    void aRowUncheckedByHandLeavesTheBoxChecked()
    {
        Table t;
        QVERIFY(QTest::qWaitForWindowExposed(&t.table));
        QSignalSpy check(t.header, &SCheckBoxHeaderView::sig_checkStausChange);
        const QImage unchecked = t.box();
        t.clickSection(0);
        const QImage checked = t.box();

        t.table.item(1, 0)->setCheckState(Qt::Unchecked);
        QVERIFY(t.header->isChecked());
        QCOMPARE(t.box(), checked);
        // The page may show the mixed selection; what a click does stays the same.
        t.header->setPartiallyChecked(true);
        const QImage partial = t.box();
        QVERIFY(partial != checked && partial != unchecked);

        // The box was checked before the mixed mark was put on it, so this click unchecks: the
        // signal count goes from 1 to 2, the argument is false and the mark is cleared.
        t.clickSection(0);
        QCOMPARE(check.count(), 2);
        QCOMPARE(check.last().at(0).toBool(), false);
        QCOMPARE(t.rows(), kNoneChecked);
        QVERIFY(!t.header->isPartiallyChecked());
        QCOMPARE(t.box(), unchecked);

        // Set from the page: no signal, mixed mark gone.
        t.header->setPartiallyChecked(true);
        t.header->setChecked(true);
        QCOMPARE(check.count(), 2);
        QCOMPARE(t.box(), checked);
        t.header->setChecked(false);
        QCOMPARE(t.box(), unchecked);
    }

    void clicksElsewhereNameTheColumn()
    {
        Table t;
        QVERIFY(QTest::qWaitForWindowExposed(&t.table));
        QSignalSpy check(t.header, &SCheckBoxHeaderView::sig_checkStausChange);
        QSignalSpy column(t.header, &SCheckBoxHeaderView::sig_click_col);
        t.clickSection(2);
        t.clickSection(1);
        // Right of the last section.
        t.clickAt(t.header->sectionViewportPosition(2) + t.header->sectionSize(2) + 20);
        QCOMPARE(column.count(), 3);
        QCOMPARE(column.at(0).at(0).toInt(), 2);
        QCOMPARE(column.at(1).at(0).toInt(), 1);
        // The click lands at 160 + 80 + 20 = 260, past the last section's end at 240, and is
        // reported as column -1.
        QCOMPARE(column.at(2).at(0).toInt(), -1);
        QCOMPARE(check.count(), 0);
        QCOMPARE(t.rows(), kNoneChecked);
    }

    void theBoxStaysAtTheLeftEdge()
    {
        Table t;
        QVERIFY(QTest::qWaitForWindowExposed(&t.table));
        const QImage narrow = t.box();
        // Widening the first section from 80 to 200 pixels would shift a box centred in it, and
        // the grabbed left edge would then look different.
        t.table.setColumnWidth(0, 200);
        QCOMPARE(t.box(), narrow);
    }
};

QTEST_MAIN(TestCheckBoxHeader)
#include "tst_checkboxheader.moc"
