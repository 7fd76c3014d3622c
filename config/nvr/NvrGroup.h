#pragma once

#include "ConfigPage.h"
#include "ControlBaseline.h"

#include <QList>
#include <functional>
#include <memory>

class QCheckBox;
class QGridLayout;
class QJsonArray;
class QLabel;
class QSpacerItem;
class QuotaItem;
namespace Ui {
class NvrGroup;
}

// The recorder's disk groups under "frmDiskGroupInfo": the mode (automatic arbitration or
// manual grouping) and the list of groups (view 0), the disks and channels of one group
// (view 1), and the quotas of its channels (view 2). The page keeps the configuration it
// last read and sends the whole of it back with each change, so members it does not know
// return as they came; it writes nothing until the configuration was read. A disk or
// channel belongs to one group: taking one from another group asks first.
class NvrGroup : public ConfigPage
{
    Q_OBJECT
public:
    enum View { GroupView = 0, ChannelView = 1, QuotaView = 2 };

    NvrGroup(QWidget *parent, const QString &deviceId, int deviceType);
    ~NvrGroup() override;

    // Reads the configuration (silently) and shows the mode and the list.
    void loadGroups();
    // Reads the space of the groups (silently) into the quota view of the group at position.
    void loadSpace(int position);

public slots:
    void slot_channel();
    void slot_delete();
    void slot_quota();
    void slot_add();
    void slot_auto_toggled();
    void slot_manual_toggled();
    void slot_save_group();
    void slot_save_channel();
    void slot_save_quota();
    void slot_back();
    void slot_disk_state_changed(int state);
    void slot_channel_state_changed(int state);

protected:
    void load() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // A grid's two spacers, made once and moved after its last row and column.
    struct GridSpacers {
        QSpacerItem *horizontal = nullptr;
        QSpacerItem *vertical = nullptr;
    };

    void initTable();
    void initConnections();
    void initTexts();
    void connectBoxes();
    void disconnectBoxes();
    void addRowButton(int row, int column, const QString &key, void (NvrGroup::*slot)());
    void applyChosenMode();

    void showDiskBoxes(const QJsonArray &disks);
    void showChannelBoxes(int count);
    void showDiskLabels(const QJsonArray &disks);
    void showQuotaRows(const QJsonArray &channels);
    void clearSpace();
    bool readSpace(QJsonObject *data);
    static void placeSpacers(QGridLayout *grid, GridSpacers &spacers, int count, int columns);

    bool takeFromOtherGroups(const QString &listKey, const QString &countKey, const QString &questionKey,
                             const std::function<bool(const QJsonValue &)> &matches);
    bool writeGroups(QJsonObject changes, const QString &successKey);
    int recorderChannels() const;

    std::unique_ptr<Ui::NvrGroup> ui;
    // Made by the views as they need them, reused by position, never deleted before the page.
    QList<QCheckBox *> diskBoxes;
    QList<QCheckBox *> channelBoxes;
    QList<QLabel *> diskLabels;
    QList<QuotaItem *> quotaItems;
    ControlBaseline m_quotaShown; // the manual switch as the group's space was read
    // How many of each the current view shows; the rest are hidden and unchecked.
    int shownDiskBoxes = 0;
    int shownChannelBoxes = 0;
    int shownQuotaRows = 0;
    GridSpacers hddSpacers, channelSpacers, hddNumberSpacers, quotaSpacers;
    // The operator chose a mode since the last read: writes send it whatever was read.
    bool m_modeChosen = false;
};
