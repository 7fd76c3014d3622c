#pragma once

#include <QDialog>
#include <QHash>
#include <QMap>
#include <QPointer>
#include <memory>

class CloudProbe;
class PageFrame;
class QTimer;
class QTreeWidgetItem;
class SharedPreview;
namespace Ui {
class DeviceConfig;
}

// The camera's remote-configuration dialog: a tree of pages in four groups on the left,
// the page of the clicked item on the right. The network status page exists from the
// start; every other page is created on the first click of its item. One live preview is
// shared by the video pages and handed to the page being opened. The cloud page is
// offered only when the camera answers the cloud-support probe, one second after the
// tree is built. Modal; deletes itself when closed.
class DeviceConfig : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kCloudCheckDelayMs = 1000;
    // Item data beside the group (0) or page (1) mark under Qt::UserRole.
    static constexpr int kPageClassRole = Qt::UserRole + 1; // page class name, empty on groups
    static constexpr int kDrawTypeRole = Qt::UserRole + 2;  // the preview's draw type, -1 without preview
    static constexpr int kCaptionKeyRole = Qt::UserRole + 3; // the translation key of the caption

    DeviceConfig(QWidget *parent, const QString &deviceId, int deviceType);
    ~DeviceConfig() override;

    // The page created for a class name, or null.
    QWidget *page(const QString &pageClass) const;
    // The item of a page class in the dialog's tree, or null (the cloud page's item comes
    // only after the cloud-support probe).
    QTreeWidgetItem *itemOfPage(const QString &pageClass) const;
    // The shared preview, null until the first click.
    SharedPreview *preview() const { return m_preview.get(); }

    void buildPageTree();
    void onTreeItemClicked(QTreeWidgetItem *item);
    void addCloudItem();

private:
    QWidget *createPage(const QString &pageClass, const QString &captionKey);
    bool cloudSupported();

    QString deviceId;
    int deviceType;
    std::unique_ptr<Ui::DeviceConfig> ui;
    QHash<QString, QPointer<QWidget>> m_pages;
    QMap<QTreeWidgetItem *, QWidget *> m_itemPages;
    std::unique_ptr<SharedPreview> m_preview;
    QTreeWidgetItem *m_networkGroup = nullptr;
    QTimer *m_cloudTimer = nullptr; // "timer_cloud"
    // Probes for cloud support when the network status page does not answer it itself.
    std::unique_ptr<PageFrame> m_probeFrame;
    std::unique_ptr<CloudProbe> m_probe;
};
