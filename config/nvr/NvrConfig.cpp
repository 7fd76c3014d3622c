/*
 * Runs the recorder's configuration window: a row of main tabs, each opening a group with its own
 * column of side tabs and a stack of pages. The constructor ties the groups to their members and
 * stacks, registers the page classes, builds the tabs, connects them and opens the first page.
 * After that, entering a tab drives everything: slot_tab_enter switches the group, and
 * enterSideTab switches the page, creating it the first time. Tabs, side tab definitions and pages
 * are matched by position, which each tab carries in its "index" property.
 */
#include "NvrConfig.h"
#include "ui_NvrConfig.h"

#include "MyTab.h"
#include "NvrPages.h"
#include "PageFactory.h"
#include "Translate.h"

#include <QJsonArray>
#include <QStackedWidget>

namespace {

// The side value given to the tabs of the main row; the next one is for the side columns.
// Selecting and deselecting a tab use the same value as building it.
const QString kTopSide = QStringLiteral("bottom");
const QString kSideSide = QStringLiteral("right");

struct TabDef {
    QString key;
    QString captionKey;
};

// Builds one row of tabs in the column's layout, the first marked selected, and returns
// them by key.
QMap<QString, MyTab *> buildTabRow(QWidget *row, QBoxLayout *layout, const QVector<TabDef> &defs, const QString &side)
{
    QMap<QString, MyTab *> tabs;
    // The map sorts by key, so the order on screen is kept separately.
    QList<MyTab *> ordered;
    for (int i = 0; i < defs.size(); ++i) {
        auto *tab = new MyTab(row);
        tab->setObjectName(QStringLiteral("tab_") + defs.at(i).key.toLower());
        tab->setName(defs.at(i).key);
        // Read back on entry to find the group or page that belongs to the tab.
        tab->setProperty("index", i);
        tab->setText(translate(defs.at(i).captionKey));
        ordered.append(tab);
    }
    for (MyTab *tab : ordered)
        layout->addWidget(tab);
    layout->addStretch();
    for (int i = 0; i < ordered.size(); ++i)
        ordered.at(i)->setSelected(i == 0, side);
    for (MyTab *tab : ordered)
        tabs.insert(tab->name(), tab);
    return tabs;
}

} // namespace

NvrConfig::NvrConfig(QWidget *parent, const QString &deviceId, int deviceType)
    : QDialog(parent),
      PageFrame(this, deviceId, deviceType, PageFrameOptions{HintPolicy::Never, false, QueryData::Object}),
      ui(std::make_unique<Ui::NvrConfig>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    // Closing deletes the window, so it must be created with new, and pointers to it must not be
    // used after a close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(translate(QStringLiteral("Preview.RemoteConfiguration")));

    // Has to come before the tabs are built: initGroup writes through these pointers. The empty
    // lists are the side tabs and pages, which it fills in.
    m_groups[Routine] = {&routineTabs, &currentRoutineTab, ui->sw_routine_config, {}, {}};
    m_groups[Channel] = {&channelTabs, &currentChannelTab, ui->sw_channel_config, {}, {}};
    m_groups[Network] = {&networkTabs, &currentNetworkTab, ui->sw_network_config, {}, {}};
    m_groups[System] = {&systemTabs, &currentSystemTab, ui->sw_system_config, {}, {}};
    m_groups[Peripheral] = {&peripheralTabs, &currentPeripheralTab, ui->sw_peripheral_config, {}, {}};

    // Pages are created by class name, so the names must be known before the first page is opened
    // below.
    registerNvrPages();
    initMainTabs();
    // Walks the tab maps, so it has to follow their construction; a tab added later would have no
    // connection.
    connectTabs();
    // The first group is shown from the start and is left out of the first-visit step in
    // slot_tab_enter, so its first page is opened here.
    if (!page(QStringLiteral("DEVICE")))
        slot_routine_tab_enter(QStringLiteral("DEVICE"));
}

NvrConfig::~NvrConfig() = default;

// The order of the main tabs must match both GroupIndex and the pages of the outer stack, because
// one index selects in both.
void NvrConfig::initMainTabs()
{
    mainTabs = buildTabRow(ui->w_main_tab, ui->hl_tab,
                           {{QStringLiteral("ROUTINE"), QStringLiteral("NvrConfig.Routine")},
                            {QStringLiteral("CHANNEL"), QStringLiteral("NvrConfig.Channel")},
                            {QStringLiteral("NETWORK"), QStringLiteral("NvrConfig.Network")},
                            {QStringLiteral("SYSTEM"), QStringLiteral("NvrConfig.System")},
                            {QStringLiteral("PERIPHERAL"), QStringLiteral("NvrConfig.Peripheral")}},
                           kTopSide);
    currentMainTab = QStringLiteral("ROUTINE");
    ui->sw_nvr_config->setCurrentIndex(0);

    initRoutineTabs();
    initChannelTabs();
    initNetworkTabs();
    initSystemTabs();
    initPeripheralTabs();
}

// Sets up one group from its side tab list. The pages start as null entries, one per side tab, and
// are filled when entered.
void NvrConfig::initGroup(GroupIndex index, QWidget *column, QBoxLayout *layout, const QVector<SideTab> &sideTabs)
{
    Group &group = m_groups[index];
    group.sideTabs = sideTabs;
    group.pages.fill(nullptr, sideTabs.size());
    QVector<TabDef> defs;
    for (const SideTab &t : sideTabs)
        defs.append({t.key, t.captionKey});
    *group.tabs = buildTabRow(column, layout, defs, kSideSide);
    // The first tab is drawn as selected, but none counts as entered yet. Setting its key here
    // would make enterSideTab return early, and the page would never be created.
    group.current->clear();
}

void NvrConfig::initRoutineTabs()
{
    initGroup(Routine, ui->w_routine, ui->vl_routine,
              {{QStringLiteral("DEVICE"), QStringLiteral("NvrConfig.SubDevice"), QStringLiteral("NvrDeviceInfo")},
               {QStringLiteral("USER"), QStringLiteral("NvrConfig.SubUser"), QStringLiteral("AccountSetting")},
               {QStringLiteral("DATETIME"), QStringLiteral("NvrConfig.SubDateTime"), QStringLiteral("NvrDateTime")}});
}

void NvrConfig::initChannelTabs()
{
    initGroup(Channel, ui->w_channel, ui->vl_channel,
              {{QStringLiteral("STREAM"), QStringLiteral("NvrConfig.SubStream"), QStringLiteral("NvrVideoSetting")},
               {QStringLiteral("DISPLAY"), QStringLiteral("NvrConfig.SubDisplay"), QStringLiteral("NvrDisplay")}});
}

void NvrConfig::initNetworkTabs()
{
    // The key equals that of a main tab, which is no conflict: main and side tabs are held in
    // separate maps.
    initGroup(Network, ui->w_network, ui->vl_network,
              {{QStringLiteral("NETWORK"), QStringLiteral("NvrConfig.SubNetwork"), QStringLiteral("NvrNetwork")}});
}

void NvrConfig::initSystemTabs()
{
    initGroup(System, ui->w_system, ui->vl_system,
              {{QStringLiteral("SYSTEM"), QStringLiteral("NvrConfig.SubSystem"), QStringLiteral("NvrSystem")},
               {QStringLiteral("REBOOT"), QStringLiteral("NvrConfig.SubReboot"), QStringLiteral("NvrAutoReboot")}});
}

// Asks the recorder for its disks while the window is being built, so the set of tabs is fixed
// from then on. With one disk there are two tabs, with two disks three.
void NvrConfig::initPeripheralTabs()
{
    QVector<SideTab> tabs{
        {QStringLiteral("STORAGE"), QStringLiteral("NvrConfig.SubStorage"), QStringLiteral("NvrStorage")},
        {QStringLiteral("DISK"), QStringLiteral("NvrConfig.SubDisk"), QStringLiteral("NvrDisk")}};
    // Disk groups only mean something with more than one disk.
    if (diskCount() > 1)
        tabs.append({QStringLiteral("GROUP"), QStringLiteral("NvrConfig.SubGroup"), QStringLiteral("NvrGroup")});
    initGroup(Peripheral, ui->w_peripheral, ui->vl_peripheral, tabs);
}

void NvrConfig::connectTabs()
{
    for (MyTab *tab : qAsConst(mainTabs))
        connect(tab, &MyTab::sig_enter, this, &NvrConfig::slot_tab_enter);
    for (MyTab *tab : qAsConst(routineTabs))
        connect(tab, &MyTab::sig_enter, this, &NvrConfig::slot_routine_tab_enter);
    for (MyTab *tab : qAsConst(channelTabs))
        connect(tab, &MyTab::sig_enter, this, &NvrConfig::slot_channel_tab_enter);
    for (MyTab *tab : qAsConst(networkTabs))
        connect(tab, &MyTab::sig_enter, this, &NvrConfig::slot_network_tab_enter);
    for (MyTab *tab : qAsConst(systemTabs))
        connect(tab, &MyTab::sig_enter, this, &NvrConfig::slot_system_tab_enter);
    for (MyTab *tab : qAsConst(peripheralTabs))
        connect(tab, &MyTab::sig_enter, this, &NvrConfig::slot_peripheral_tab_enter);
}

// A failed request counts as no disks, which leaves out the disk group tab but not the other two.
int NvrConfig::diskCount()
{
    QJsonObject data;
    if (!exchange(QStringLiteral("frmGetHDInfo"), envelope(0, 0, QJsonObject(), false), QString(), &data, false))
        return 0;
    return data.value(QStringLiteral("HDInfoList")).toArray().size();
}

MyTab *NvrConfig::sideTab(const QString &key) const
{
    // Searches the groups in order, so if two groups shared a key, the first would win.
    for (const Group &group : m_groups)
        if (MyTab *tab = group.tabs->value(key))
            return tab;
    return nullptr;
}

// Null means either that the key is unknown or that the page has not been entered yet. The lookup
// itself creates nothing.
QWidget *NvrConfig::page(const QString &sideKey) const
{
    for (const Group &group : m_groups)
        for (int i = 0; i < group.sideTabs.size(); ++i)
            if (group.sideTabs.at(i).key == sideKey)
                return group.pages.value(i).data();
    return nullptr;
}

void NvrConfig::slot_tab_enter(QString key)
{
    // Entering the current tab again changes nothing.
    if (key == currentMainTab)
        return;
    MyTab *entered = mainTabs.value(key);
    // Checked before anything is deselected, so an unknown key leaves the present tab in place.
    if (!entered)
        return;
    if (!currentMainTab.isEmpty())
        mainTabs.value(currentMainTab)->setSelected(false, kTopSide);
    entered->setSelected(true, kTopSide);
    const int index = entered->property("index").toInt();
    ui->sw_nvr_config->setCurrentIndex(index);
    currentMainTab = key;

    // A group shown for the first time opens its first side tab; one shown before keeps
    // the side tab last entered there.
    if (index > Routine && index < GroupCount) {
        // The first page stands for the whole group: its absence means the group has not been
        // opened, since its side tabs can be entered only once it is shown.
        Group &group = m_groups[index];
        if (!group.sideTabs.isEmpty() && !group.pages.value(0))
            enterSideTab(GroupIndex(index), group.sideTabs.first().key);
    }
}

// Each group has its own slot, so a key is looked up only among the tabs of that group.
void NvrConfig::slot_routine_tab_enter(QString key)
{
    enterSideTab(Routine, key);
}

void NvrConfig::slot_channel_tab_enter(QString key)
{
    enterSideTab(Channel, key);
}

void NvrConfig::slot_network_tab_enter(QString key)
{
    enterSideTab(Network, key);
}

void NvrConfig::slot_system_tab_enter(QString key)
{
    enterSideTab(System, key);
}

void NvrConfig::slot_peripheral_tab_enter(QString key)
{
    enterSideTab(Peripheral, key);
}

// Moves the selection within one group and brings up the page, creating it if needed. A page is
// kept after its first entry, so returning to it shows the same widget and does not build it anew.
void NvrConfig::enterSideTab(GroupIndex index, const QString &key)
{
    Group &group = m_groups[index];
    if (key == *group.current)
        return;
    MyTab *entered = group.tabs->value(key);
    // As with the main tabs, an unknown key leaves the selection untouched.
    if (!entered)
        return;
    // Empty until the group's first entry, when there is no earlier tab to deselect.
    if (!group.current->isEmpty())
        group.tabs->value(*group.current)->setSelected(false, kSideSide);
    entered->setSelected(true, kSideSide);
    const int side = entered->property("index").toInt();
    // Protects the page list, which has exactly one entry per side tab.
    if (side < 0 || side >= group.sideTabs.size())
        return;
    if (!group.pages.at(side)) {
        const SideTab &def = group.sideTabs.at(side);
        QWidget *created = PageFactory::instance().create(def.pageClass, this, deviceId, deviceType, def.captionKey);
        // Stored at the side tab's position, which may differ from its position in the stack.
        group.pages[side] = created;
        group.stack->addWidget(created);
    }
    // Pages join the stack in the order they are first entered, so it switches by widget.
    group.stack->setCurrentWidget(group.pages.at(side));
    *group.current = key;
}
