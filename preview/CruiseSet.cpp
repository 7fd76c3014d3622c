/*
 * Keeps a table and the points list in step with one cruise path of a device, addressed by serial,
 * channel and cruisePath. Showing the dialog triggers refresh, which reads the path and rebuilds
 * both; slot_save and slot_delete send one change and then refresh again, so neither edits the
 * table itself. Point numbers sent to the registry start at 1, while table rows and list indexes
 * start at 0.
 */
#include "CruiseSet.h"

#include "DeviceRegistry.h"
#include "Translate.h"
#include "ui_CruiseSet.h"

#include <QHeaderView>
#include <QScrollBar>

CruiseSet::CruiseSet(QWidget *parent, QString serial, int channel, int cruisePath)
    : QDialog(parent, Qt::Dialog | Qt::WindowCloseButtonHint), ui(std::make_unique<Ui::CruiseSet>()),
      serial(serial), channel(channel), cruisePath(cruisePath)
{
    setAttribute(Qt::WA_DeleteOnClose);
    ui->setupUi(this);
    setWindowTitle(translate(QStringLiteral("Preview.Cruise")));
    points.clear();
    initTexts();
    // The entry texts are the values themselves, which slot_save turns back with toInt: presets
    // and dwell times run from 1 to 255, speeds from 1 to 7.
    for (int n = 1; n <= 255; ++n) {
        ui->comboBox_preset->addItem(QString::number(n));
        ui->comboBox_cruise_time->addItem(QString::number(n));
    }
    for (int n = 1; n <= 7; ++n)
        ui->comboBox_speed->addItem(QString::number(n));
    ui->comboBox_preset->setCurrentIndex(0);
    ui->comboBox_cruise_time->setCurrentIndex(0);
    ui->comboBox_speed->setCurrentIndex(0);
    connect(ui->btn_save, &QPushButton::clicked, this, &CruiseSet::slot_save);
    connect(ui->btn_delete, &QPushButton::clicked, this, &CruiseSet::slot_delete);
}

CruiseSet::~CruiseSet() = default;

void CruiseSet::initTexts()
{
    ui->label_preset->setText(translate(QStringLiteral("Preview.Preset")));
    ui->label_cruise_time->setText(translate(QStringLiteral("Preview.CruiseTime")));
    ui->label_cruise_speed->setText(translate(QStringLiteral("Preview.CruiseSpeed")));
    ui->btn_save->setText(translate(QStringLiteral("Public.Save")));
    ui->btn_delete->setText(translate(QStringLiteral("Public.Delete")));
    QTableWidget *table = ui->tableWidget;
    // The column count has to come first, since setHorizontalHeaderLabels labels only columns that
    // exist.
    table->setColumnCount(4);
    table->setHorizontalHeaderLabels({translate(QStringLiteral("Preview.No")),
                                      translate(QStringLiteral("Preview.PresetIndex")),
                                      translate(QStringLiteral("Preview.CruiseTime")),
                                      translate(QStringLiteral("Preview.CruiseSpeed"))});
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->horizontalHeader()->setFixedHeight(30);
    table->horizontalHeader()->setSectionsClickable(false);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells are for display; a change typed into one would never reach the device.
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->viewport()->setFocusPolicy(Qt::NoFocus);
    table->horizontalScrollBar()->setContextMenuPolicy(Qt::NoContextMenu);
    table->verticalScrollBar()->setContextMenuPolicy(Qt::NoContextMenu);
    table->setShowGrid(true);
}

void CruiseSet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    refresh();
}

void CruiseSet::refresh()
{
    QTableWidget *table = ui->tableWidget;
    const int width = (table->width() - 10) / 4;
    for (int c = 0; c < 4; ++c)
        table->setColumnWidth(c, width);
    table->clearContents();
    table->setRowCount(0);
    // Emptied before the read, so no point of an earlier read can linger in the list or in the
    // rows built from it.
    points.clear();
    DeviceRegistry::instance()->getCruisePath(serial, channel, cruisePath, points);
    for (int i = 0; i < points.size(); ++i) {
        const CruisePoint &p = points.at(i);
        // Row i always lands at the end, which keeps table row and list index equal; slot_delete
        // relies on that. The table takes ownership of the items set below.
        table->insertRow(i);
        const int values[4] = {i + 1, p.presetNo, p.dwell, p.speed};
        for (int c = 0; c < 4; ++c) {
            auto *item = new QTableWidgetItem(QString::number(values[c]));
            item->setTextAlignment(Qt::AlignCenter);
            table->setItem(i, c, item);
        }
    }
    update();
}

void CruiseSet::slot_save()
{
    // The row count matches points.size() since the last refresh. With 15 points the new one is
    // sent as number 16; with 16 the click does nothing.
    if (ui->tableWidget->rowCount() >= kMaxPoints)
        return;
    DeviceRegistry::instance()->addCruisePoint(serial, channel, cruisePath, points.size() + 1,
                                               ui->comboBox_preset->currentText().toInt(),
                                               ui->comboBox_cruise_time->currentText().toInt(),
                                               ui->comboBox_speed->currentText().toInt());
    refresh();
}

void CruiseSet::slot_delete()
{
    // The point the operator selected; the last one when no row is selected.
    const QModelIndexList selected = ui->tableWidget->selectionModel()->selectedRows();
    // Selecting row 2 gives point 3; with no selection and 5 points it is point 5. An empty path
    // gives 0, and nothing is sent.
    const int point = selected.isEmpty() ? points.size() : selected.first().row() + 1;
    if (point < 1)
        return;
    DeviceRegistry::instance()->deleteCruisePoint(serial, channel, cruisePath, point);
    refresh();
}
