// The recorder's routine, network and system pages, filled from the simulated recorder.
#include "Screenshot.h"

#include "NvrConfig.h"

#include <QComboBox>
#include <QPushButton>
#include <QTableWidget>

using namespace shot;

namespace {

// The recorder dialog with a page entered through its tabs, as the pointer would, and the
// steps that lead to the view to render.
bool recorderPage(const QString &mode, const QString &mainTab, const QString &side,
                  const std::function<void(NvrConfig *)> &steps = {})
{
    // Checked before the dialog exists, so a failed simulation leaves nothing behind to delete.
    if (!simulated())
        return false;
    auto *dialog = new NvrConfig(nullptr, kRecorder, 2);
    // The main tab comes first, then the side tab within it. Each main tab has its own slot for
    // the side, and a name other than the three below would leave side unused.
    dialog->slot_tab_enter(mainTab);
    if (mainTab == QLatin1String("ROUTINE"))
        dialog->slot_routine_tab_enter(side);
    else if (mainTab == QLatin1String("NETWORK"))
        dialog->slot_network_tab_enter(side);
    else if (mainTab == QLatin1String("SYSTEM"))
        dialog->slot_system_tab_enter(side);
    // Captures copies, so the pointer and the steps stay valid inside the function handed to save.
    // When there are no steps, an empty function is passed instead of a wrapper that would call an
    // empty one.
    return save(dialog, mode, true, steps ? std::function<void()>([=] { steps(dialog); }) : std::function<void()>());
}

// Presses a button by its object name, so the dialog's own click handling runs. A name that is not
// found is passed over silently, and the mode then renders the view it is already in.
void click(NvrConfig *dialog, const char *button)
{
    if (auto *b = dialog->findChild<QPushButton *>(QString::fromLatin1(button)))
        b->click();
}

// The modes with a lambda as last argument go one or more steps past the page they open; the
// others render it as entered.
const ShotModes routineModes{QStringLiteral("recorder-routine"), {
    {QStringLiteral("nvr-users"),
     [] { return recorderPage(QStringLiteral("nvr-users"), QStringLiteral("ROUTINE"), QStringLiteral("USER")); }},
    {QStringLiteral("nvr-users-add"),
     [] {
         // Opens the same page as the mode above, then presses its add button.
         return recorderPage(QStringLiteral("nvr-users-add"), QStringLiteral("ROUTINE"), QStringLiteral("USER"),
                             [](NvrConfig *dialog) { click(dialog, "btn_add"); });
     }},
    {QStringLiteral("nvr-rights"),
     [] {
         // An operator's rights, reached from its modify view.
         return recorderPage(QStringLiteral("nvr-rights"), QStringLiteral("ROUTINE"), QStringLiteral("USER"),
                             [](NvrConfig *dialog) {
                                 auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("tw_user"));
                                 // Row and column count from 0: the third user's button in the
                                 // third column. The cast gives null when the cell holds no push
                                 // button, and the click is then left out.
                                 if (auto *modify = qobject_cast<QPushButton *>(table->cellWidget(2, 2)))
                                     modify->click();
                                 // Comes after the modify click, because the permission button
                                 // belongs to the view which that click opens.
                                 click(dialog, "btn_permission");
                             });
     }},
    {QStringLiteral("nvr-datetime"),
     [] { return recorderPage(QStringLiteral("nvr-datetime"), QStringLiteral("ROUTINE"), QStringLiteral("DATETIME")); }},
    {QStringLiteral("nvr-network"),
     [] { return recorderPage(QStringLiteral("nvr-network"), QStringLiteral("NETWORK"), QStringLiteral("NETWORK")); }},
    {QStringLiteral("nvr-system"),
     [] { return recorderPage(QStringLiteral("nvr-system"), QStringLiteral("SYSTEM"), QStringLiteral("SYSTEM")); }},
    {QStringLiteral("nvr-reboot"),
     [] { return recorderPage(QStringLiteral("nvr-reboot"), QStringLiteral("SYSTEM"), QStringLiteral("REBOOT")); }},
    {QStringLiteral("nvr-reboot-monthly"),
     [] {
         // The monthly view is reached by changing the choice in the open dialog; these steps do
         // not touch the simulated recorder's stored plan.
         return recorderPage(QStringLiteral("nvr-reboot-monthly"), QStringLiteral("SYSTEM"), QStringLiteral("REBOOT"),
                             [](NvrConfig *dialog) {
                                 // Index 4 is the fifth entry, so the steps depend on the order of
                                 // the list. Setting it from code still sends currentIndexChanged
                                 // when the index changes, but not activated, which Qt keeps for
                                 // the user's own choice.
                                 if (auto *mode = dialog->findChild<QComboBox *>(QStringLiteral("cbx_mode")))
                                     mode->setCurrentIndex(4);
                             });
     }},
}};

} // namespace
