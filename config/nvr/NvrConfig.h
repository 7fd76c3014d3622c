#pragma once

#include "PageFrame.h"

#include <QDialog>
#include <QMap>
#include <QPointer>
#include <QVector>
#include <memory>

class MyTab;
class QBoxLayout;
class QStackedWidget;
namespace Ui {
class NvrConfig;
}

// The recorder's remote-configuration dialog: five top tabs, each with a column of side
// tabs and a stack of pages. Tabs switch when the pointer enters them. A page is created
// the first time its side tab is entered and lives as long as the dialog. While it is
// built the dialog asks the recorder, silently, how many disks it has: the disk-group tab
// exists only for more than one. Modal; deletes itself when closed.
class NvrConfig : public QDialog, private PageFrame
{
    Q_OBJECT
public:
    NvrConfig(QWidget *parent, const QString &deviceId, int deviceType);
    ~NvrConfig() override;

    MyTab *mainTab(const QString &key) const { return mainTabs.value(key); }
    // The side tab of that key in any group, or null.
    MyTab *sideTab(const QString &key) const;
    // The page created for a side tab, or null.
    QWidget *page(const QString &sideKey) const;
    QString currentMainTabKey() const { return currentMainTab; }

public slots:
    void slot_tab_enter(QString key);
    void slot_routine_tab_enter(QString key);
    void slot_channel_tab_enter(QString key);
    void slot_network_tab_enter(QString key);
    void slot_system_tab_enter(QString key);
    void slot_peripheral_tab_enter(QString key);

private:
    enum GroupIndex { Routine = 0, Channel, Network, System, Peripheral, GroupCount };
    struct SideTab {
        QString key;
        QString captionKey;
        QString pageClass;
    };
    struct Group {
        QMap<QString, MyTab *> *tabs;
        QString *current;
        QStackedWidget *stack;
        QVector<SideTab> sideTabs;
        QVector<QPointer<QWidget>> pages; // by side-tab index
    };

    void initMainTabs();
    void initRoutineTabs();
    void initChannelTabs();
    void initNetworkTabs();
    void initSystemTabs();
    void initPeripheralTabs();
    void initGroup(GroupIndex index, QWidget *column, QBoxLayout *layout, const QVector<SideTab> &sideTabs);
    void connectTabs();
    int diskCount();
    void enterSideTab(GroupIndex index, const QString &key);

    std::unique_ptr<Ui::NvrConfig> ui;
    QMap<QString, MyTab *> mainTabs;
    QString currentMainTab;
    QMap<QString, MyTab *> routineTabs, channelTabs, networkTabs, systemTabs, peripheralTabs;
    QString currentRoutineTab, currentChannelTab, currentNetworkTab, currentSystemTab, currentPeripheralTab;
    Group m_groups[GroupCount];
};
