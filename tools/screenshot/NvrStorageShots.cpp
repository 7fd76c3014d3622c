// The recorder's storage pages, filled from the simulated recorder.
#include "Screenshot.h"

#include "NvrConfig.h"
#include "NvrDisk.h"

#include <QPushButton>
#include <QTableWidget>

using namespace shot;

namespace {

// Like a visit to the recorder's peripheral tab followed by one of its side pages. The steps
// receive that side page, not the dialog.
bool peripheral(const QString &mode, const QString &side, const std::function<void(QWidget *)> &steps = {})
{
    if (!simulated())
        return false;
    auto *dialog = new NvrConfig(nullptr, kRecorder, 2);
    dialog->slot_tab_enter(QStringLiteral("PERIPHERAL"));
    dialog->slot_peripheral_tab_enter(side);
    // Fetched after the side tab has been entered, and by the same name, so the steps work on the
    // page that is shown.
    QWidget *page = dialog->page(side);
    return save(dialog, mode, true, steps ? std::function<void()>([&] { steps(page); }) : std::function<void()>());
}

// Clicks the button in a cell of the disk-group list.
void clickGroupCell(QWidget *page, int row, int column)
{
    // A cell without a push button gives null from the cast, and nothing is clicked.
    if (auto *button = qobject_cast<QPushButton *>(
            page->findChild<QTableWidget *>(QStringLiteral("tw_group"))->cellWidget(row, column)))
        button->click();
}

// The three group modes open the same page and differ only in the cell clicked.
const ShotModes storageModes{QStringLiteral("recorder-storage"), {
    {QStringLiteral("nvr-storage"), [] { return peripheral(QStringLiteral("nvr-storage"), QStringLiteral("STORAGE")); }},
    {QStringLiteral("nvr-disk"), [] { return peripheral(QStringLiteral("nvr-disk"), QStringLiteral("DISK")); }},
    {QStringLiteral("nvr-disk-smart"),
     [] {
         // The cast is unchecked and holds only because the DISK side is an NvrDisk. The slot is
         // called directly with row 2 and column 6, counted from 0, in place of a click in the
         // table.
         return peripheral(QStringLiteral("nvr-disk-smart"), QStringLiteral("DISK"),
                           [](QWidget *page) { static_cast<NvrDisk *>(page)->slot_cell_clicked(2, 6); });
     }},
    {QStringLiteral("nvr-group"), [] { return peripheral(QStringLiteral("nvr-group"), QStringLiteral("GROUP")); }},
    {QStringLiteral("nvr-group-channel"),
     [] {
         // Row 0 is the first disk group; its button in column 1 leads to the channels, the one in
         // column 2 to the quota.
         return peripheral(QStringLiteral("nvr-group-channel"), QStringLiteral("GROUP"),
                           [](QWidget *page) { clickGroupCell(page, 0, 1); });
     }},
    {QStringLiteral("nvr-group-quota"),
     [] {
         return peripheral(QStringLiteral("nvr-group-quota"), QStringLiteral("GROUP"),
                           [](QWidget *page) { clickGroupCell(page, 0, 2); });
     }},
}};

} // namespace
