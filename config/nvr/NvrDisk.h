#pragma once

#include "ConfigPage.h"

#include <QMap>
#include <memory>

class QCheckBox;
class QTableWidgetItem;
namespace Ui {
class NvrDisk;
}

// The recorder's disks: a table of eleven columns read once, silently, on the first show;
// a disk's SMART attributes in a second table in its place (Refresh, Confirm leads back);
// and the disk-loss alarm switches of the disks that offer one, which Save writes as one
// list in disk order. Save stays disabled until the disk list was read. Formatting and
// deleting disks are not offered: their boxes and the Format button do nothing.
class NvrDisk : public ConfigPage
{
    Q_OBJECT
public:
    NvrDisk(QWidget *parent, const QString &deviceId, int deviceType);
    ~NvrDisk() override;

    void loadDiskInfo();
    void loadSmartInfo(int diskType, int diskNo);

public slots:
    void slot_cell_clicked(int row, int column);
    void slot_refresh();
    void slot_confirm();
    void slot_format();
    void slot_save();

protected:
    void load() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void initTexts();
    void initTables();
    void showSmartView(bool smart);
    void fitColumns();
    void addDiskRow(const QJsonObject &disk);
    QCheckBox *addBoxCell(int row, int column, bool checked);

    std::unique_ptr<Ui::NvrDisk> ui;
    QMap<int, QCheckBox *> lostAlarmBoxes; // disk table row -> its loss-alarm box
    QMap<int, QCheckBox *> formatBoxes;    // disk table row -> its format box
    QMap<int, QString> smartNames;         // SMART attribute id -> name
};
