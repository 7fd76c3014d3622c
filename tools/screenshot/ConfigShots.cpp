// The configuration dialogs and the recorder's channel pages, filled from the simulated
// camera and recorder.
#include "Screenshot.h"

#include "DeviceConfig.h"
#include "NvrConfig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

using namespace shot;

namespace {

// The recorder dialog on its CHANNEL tab, the side tab entered.
NvrConfig *channelTab(const QString &side)
{
    // The tab comes first, then the side tab within it; the caller gets the dialog unshown and
    // passes it to save() or shows it itself.
    auto *dialog = new NvrConfig(nullptr, kRecorder, 2);
    dialog->slot_tab_enter(QStringLiteral("CHANNEL"));
    dialog->slot_channel_tab_enter(side);
    return dialog;
}

// Each mode pairs a name with a function that tells whether its picture was saved. simulated() is
// asked first each time, so without it no dialog is built and the mode fails.
const ShotModes configModes{QStringLiteral("recorder"), {
    {QStringLiteral("deviceconfig"),
     [] { return simulated() && save(new DeviceConfig(nullptr, kCamera, 3), QStringLiteral("deviceconfig")); }},
    {QStringLiteral("deviceconfig-video"),
     [] {
         if (!simulated())
             return false;
         auto *dialog = new DeviceConfig(nullptr, kCamera, 3);
         auto *tree = dialog->findChild<QTreeWidget *>(QStringLiteral("treeWidget_title"));
         tree->expandAll();
         // The page is found by position: the fifth child of the second top-level item. A change
         // in the tree's order would silently photograph another page or meet a null item.
         QTreeWidgetItem *item = tree->topLevelItem(1)->child(4);
         tree->setCurrentItem(item);
         dialog->onTreeItemClicked(item);
         return save(dialog, QStringLiteral("deviceconfig-video"));
     }},
    {QStringLiteral("nvrconfig"),
     [] { return simulated() && save(new NvrConfig(nullptr, kRecorder, 2), QStringLiteral("nvrconfig")); }},
    {QStringLiteral("nvrconfig-stream"),
     [] { return simulated() && save(channelTab(QStringLiteral("STREAM")), QStringLiteral("nvrconfig-stream")); }},
    // Custom chosen for the main stream's bit rate: its edit and unit show, and the sub
    // stream's column stands where it stood.
    {QStringLiteral("nvrconfig-stream-custom"),
     [] {
         if (!simulated())
             return false;
         NvrConfig *dialog = channelTab(QStringLiteral("STREAM"));
         return save(dialog, QStringLiteral("nvrconfig-stream-custom"), true, [dialog] {
             auto *bitrate = dialog->page(QStringLiteral("STREAM"))->findChild<QComboBox *>(QStringLiteral("cbx_bitrate_main"));
             // findText() gives -1 if the box has no "Custom" entry, and the box would then show
             // no choice at all.
             bitrate->setCurrentIndex(bitrate->findText(QStringLiteral("Custom")));
         });
     }},
    {QStringLiteral("nvrconfig-display"),
     [] { return simulated() && save(channelTab(QStringLiteral("DISPLAY")), QStringLiteral("nvrconfig-display")); }},
    {QStringLiteral("nvrconfig-copy"),
     [] {
         if (!simulated())
             return false;
         NvrConfig *dialog = channelTab(QStringLiteral("STREAM"));
         dialog->show();
         // The page gets time to load before its copy button is pressed.
         settle(1600);
         QWidget *page = dialog->page(QStringLiteral("STREAM"));
         // Set from inside the timer's function, which holds it by reference, and true only once
         // the capture has succeeded.
         bool ok = false;
         // The copy dialog runs modally: it is filled and grabbed from inside its run.
         QTimer::singleShot(300, page, [&] {
             for (QDialog *copy : page->findChildren<QDialog *>()) {
                 // Dialogs that exist but are not on screen are passed over.
                 if (!copy->isVisible())
                     continue;
                 const QList<QCheckBox *> boxes = copy->findChildren<QCheckBox *>();
                 // Ticks the third, sixth and seventh box, so the picture shows a mixed choice; a
                 // position beyond the last box is skipped.
                 for (int i : {2, 5, 6})
                     if (i < boxes.size())
                         boxes.at(i)->setChecked(true);
                 settle(100);
                 ok = capture(copy, QStringLiteral("nvrconfig-copy"));
                 // Ends the modal run. Without it the click() below would never return.
                 copy->reject();
             }
         });
         // Blocks until the copy dialog is closed, so the timer has to be started before it.
         page->findChild<QPushButton *>(QStringLiteral("btn_copy"))->click();
         dialog->close();
         settle(50);
         return ok;
     }},
    {QStringLiteral("nvrconfig-peripheral"),
     [] {
         if (!simulated())
             return false;
         auto *dialog = new NvrConfig(nullptr, kRecorder, 2);
         // The tab is entered before its GROUP side tab, as in channelTab().
         dialog->slot_tab_enter(QStringLiteral("PERIPHERAL"));
         dialog->slot_peripheral_tab_enter(QStringLiteral("GROUP"));
         return save(dialog, QStringLiteral("nvrconfig-peripheral"));
     }},
}};

} // namespace
