/*
 * Builds a camera's configuration dialog from a static table: each row becomes a tree item, and a
 * click finds or creates the page behind it, hands it the shared preview if it shows video, and
 * raises it in the stack. Pages are tracked twice, by class name in m_pages and by tree item in
 * m_itemPages, where an entry means the item has been opened before. A single-shot timer appends
 * the cloud item later, once the camera is known to support it.
 */
#include "DeviceConfig.h"
#include "ui_DeviceConfig.h"

#include "CloudSupport.h"
#include "IpcPages.h"
#include "PageFactory.h"
#include "PageFrame.h"
#include "PlayWidget.h"
#include "SharedPreview.h"
#include "Translate.h"

#include <QHeaderView>
#include <QTimer>
#include <QTreeWidgetItem>

namespace {

const QString kNetStatus = QStringLiteral("NetStatus");
const QString kCloudSetting = QStringLiteral("CloudSetting");

// The table is flat: a row with a groupKey opens a group and is also that group's first page, and
// rows with a null groupKey join the group opened last. The first row must carry a groupKey, or
// buildPageTree would add a child to a null group.
struct TreeRow {
    const char *groupKey; // set on the first row of a group
    const char *itemKey;
    const char *pageClass;
    int drawType; // -1: the page shows no preview
};

// The page tree in display order. The cloud item joins the network group later, and only
// when the camera supports the cloud.
const TreeRow kTree[] = {
    {"DeviceConfig.Network", "DeviceConfig.NetStatus", "NetStatus", -1},
    {nullptr, "DeviceConfig.EthernetSetting", "Ethernet", -1},
    {nullptr, "DeviceConfig.StreamSetting", "StreamSetting", -1},
    {"DeviceConfig.VideoAndAudio", "DeviceConfig.VideoSetting", "VideoSetting", 0},
    {nullptr, "DeviceConfig.TimeAndTitle", "TimeAndTitle", 0},
    {nullptr, "DeviceConfig.EncodeSetting", "EncodeSetting", 0},
    {nullptr, "DeviceConfig.AudioSetting", "AudioSetting", -1},
    {nullptr, "DeviceConfig.PrivacyZones", "PrivacyZones", 1},
    {nullptr, "DeviceConfig.VideoStatus", "VideoStatus", -1},
    {"DeviceConfig.Alarm", "DeviceConfig.VoiceAlert", "VoiceAlert", -1},
    {nullptr, "DeviceConfig.HumanDetect", "HumanDetect", 2},
    {nullptr, "DeviceConfig.MotionDetect", "MotionDetect", 3},
    {nullptr, "DeviceConfig.LightAlert", "LightAlert", -1},
    {"DeviceConfig.System", "DeviceConfig.CustomSetting", "CustomSetting", -1},
    {nullptr, "DeviceConfig.TimeSetting", "TimeSetting", -1},
    {nullptr, "DeviceConfig.AutoReboot", "AutoReboot", -1},
    {nullptr, "DeviceConfig.RestoreDefault", "RestoreDefault", -1},
    {nullptr, "DeviceConfig.DeviceInfo", "DeviceInformation", -1},
};

// The item comes back without a parent, so the caller must add it to a group, which then owns it.
// The caption key is stored beside the translated text because createPage wants the key.
QTreeWidgetItem *pageItem(const QString &captionKey, const QString &pageClass, int drawType)
{
    auto *item = new QTreeWidgetItem;
    item->setText(0, translate(captionKey));
    item->setData(0, Qt::UserRole, 1);
    item->setData(0, DeviceConfig::kPageClassRole, pageClass);
    item->setData(0, DeviceConfig::kDrawTypeRole, drawType);
    item->setData(0, DeviceConfig::kCaptionKeyRole, captionKey);
    return item;
}

} // namespace

DeviceConfig::DeviceConfig(QWidget *parent, const QString &deviceId, int deviceType)
    : QDialog(parent), deviceId(deviceId), deviceType(deviceType), ui(std::make_unique<Ui::DeviceConfig>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    // Closing deletes the dialog, so it must be created on the heap and not be used through a
    // plain pointer afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(translate(QStringLiteral("Preview.RemoteConfiguration")));

    registerIpcPages();
    // A factory set earlier stays in force; PlayWidget is only the default.
    if (!hasSharedPreviewFactory())
        setSharedPreviewFactory(sharedPreviewOf<PlayWidget>());
    // Must run before buildPageTree, which looks this page up to tie it to its item.
    createPage(kNetStatus, QStringLiteral("DeviceConfig.NetStatus"));
    buildPageTree();
}

DeviceConfig::~DeviceConfig()
{
    // Clearing the tree deletes the items that serve as keys in m_itemPages, so the map is emptied
    // along with it.
    ui->treeWidget_title->clear();
    m_itemPages.clear();
}

QWidget *DeviceConfig::page(const QString &pageClass) const
{
    // An unknown class yields a null QPointer, so a page not yet created and a page already
    // destroyed both come back as null.
    return m_pages.value(pageClass).data();
}

QTreeWidgetItem *DeviceConfig::itemOfPage(const QString &pageClass) const
{
    const QTreeWidget *tree = ui->treeWidget_title;
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
        QTreeWidgetItem *group = tree->topLevelItem(g);
        for (int i = 0; i < group->childCount(); ++i) {
            if (group->child(i)->data(0, kPageClassRole).toString() == pageClass)
                return group->child(i);
        }
    }
    return nullptr;
}

QWidget *DeviceConfig::createPage(const QString &pageClass, const QString &captionKey)
{
    QWidget *created = PageFactory::instance().create(pageClass, this, deviceId, deviceType, captionKey);
    // The stack becomes the page's parent and owns it; m_pages only watches it through a QPointer.
    ui->stackedWidget->addWidget(created);
    m_pages.insert(pageClass, created);
    return created;
}

void DeviceConfig::buildPageTree()
{
    QTreeWidget *tree = ui->treeWidget_title;
    tree->clear();
    m_itemPages.clear();
    tree->header()->hide();

    QTreeWidgetItem *group = nullptr;
    for (const TreeRow &row : kTree) {
        if (row.groupKey) {
            group = new QTreeWidgetItem;
            group->setText(0, translate(QString::fromLatin1(row.groupKey)));
            // A group gets no page class, so a click on it reads an empty class and creates
            // nothing.
            group->setData(0, Qt::UserRole, 0);
            group->setData(0, kCaptionKeyRole, QString::fromLatin1(row.groupKey));
            tree->addTopLevelItem(group);
            if (!m_networkGroup)
                m_networkGroup = group;
        }
        const QString pageClass = QString::fromLatin1(row.pageClass);
        QTreeWidgetItem *item = pageItem(QString::fromLatin1(row.itemKey), pageClass, row.drawType);
        group->addChild(item);
        // Only this page exists by now; the other items get their entry on their first click.
        if (pageClass == kNetStatus)
            m_itemPages.insert(item, page(kNetStatus));
        // The timeout is delivered by the event loop, after this method has returned, so
        // addCloudItem finds the group complete.
        if (pageClass == QLatin1String("StreamSetting") && !m_cloudTimer) {
            m_cloudTimer = new QTimer(this);
            m_cloudTimer->setObjectName(QStringLiteral("timer_cloud"));
            m_cloudTimer->setSingleShot(true);
            connect(m_cloudTimer, &QTimer::timeout, this, &DeviceConfig::addCloudItem);
            m_cloudTimer->start(kCloudCheckDelayMs);
        }
    }
    connect(tree, &QTreeWidget::itemClicked, this, &DeviceConfig::onTreeItemClicked, Qt::UniqueConnection);
}

// The network status page answers if it implements CloudSupportQuery. Otherwise a probe is built
// once, on a frame of its own, and kept for later calls.
bool DeviceConfig::cloudSupported()
{
    if (auto *query = dynamic_cast<CloudSupportQuery *>(page(kNetStatus)))
        return query->isCloudSupported();
    if (!m_probe) {
        m_probeFrame = std::make_unique<PageFrame>(this, deviceId, deviceType);
        m_probe = std::make_unique<CloudProbe>(*m_probeFrame);
    }
    return m_probe->isCloudSupported();
}

void DeviceConfig::addCloudItem()
{
    if (!m_networkGroup || !cloudSupported())
        return;
    // Looking for the page class first keeps a repeated call from adding the item twice.
    for (int i = 0; i < m_networkGroup->childCount(); ++i)
        if (m_networkGroup->child(i)->data(0, kPageClassRole).toString() == kCloudSetting)
            return;
    m_networkGroup->addChild(pageItem(QStringLiteral("DeviceConfig.CloudSetting"), kCloudSetting, -1));
}

void DeviceConfig::onTreeItemClicked(QTreeWidgetItem *item)
{
    if (!item)
        return;
    // Items are told apart by the page class they carry, not by their caption: two
    // captions may read alike in a language that lacks some of them.
    const QString pageClass = item->data(0, kPageClassRole).toString();
    // Support is asked again for the cloud item only, just before its page is created. If the
    // answer is no, target stays null below and the current page remains in view.
    if (!m_itemPages.contains(item) && !pageClass.isEmpty()
        && (pageClass != kCloudSetting || cloudSupported())) {
        QWidget *target = page(pageClass);
        if (!target)
            target = createPage(pageClass, item->data(0, kCaptionKeyRole).toString());
        m_itemPages.insert(item, target);
    }

    if (!m_preview) {
        // Hidden until a video page takes it: a shown preview starts its live stream.
        m_preview = createSharedPreview(this, deviceId, deviceType, 0);
        if (m_preview && m_preview->widget())
            m_preview->widget()->hide();
    }
    QWidget *target = m_itemPages.value(item);
    if (m_preview) {
        // The type drops to 0 on each click and is raised before the hand-over, because the taker
        // expects it to be set already. Human detection (2) gives setDrawType(0), setDrawType(2),
        // takePreview; Ethernet (-1) stops after the reset and leaves the preview with the page
        // that took it last.
        m_preview->setDrawType(0);
        const int drawType = item->data(0, kDrawTypeRole).toInt(); // groups: 0, but they have no page
        if (drawType >= 0 && target) {
            if (drawType > 0)
                m_preview->setDrawType(drawType);
            if (auto *taker = dynamic_cast<PreviewPage *>(target))
                taker->takePreview(m_preview->widget());
        }
    }
    if (target)
        ui->stackedWidget->setCurrentWidget(target);
}
