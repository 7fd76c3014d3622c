/*
 * Adapts the shared account page to a recorder by giving it the widgets, the level names and two
 * rules: which levels an account may be moved to, and which accounts may be deleted. Both rules
 * rest on one list of changeable levels, so extending that list affects adding, editing and
 * deleting together.
 */
#include "AccountSetting.h"
#include "ui_AccountSetting.h"

namespace {

// The recorder's numbers, which also serve as positions in the level names below; the two must
// stay in step.
enum Level { Administrator = 0, Default = 1, Operator = 2, Guest = 3, None = 4 };

const QList<int> kChangeable{Operator, Guest, None};

} // namespace

AccountSetting::AccountSetting(QWidget *parent, const QString &deviceId, int deviceType)
    : AccountPage(parent, deviceId, deviceType), ui(std::make_unique<Ui::AccountSetting>())
{
    ui->setupUi(this);
    Widgets widgets = Widgets::of(ui.get());
    widgets.rightsFromEdit = ui->btn_permission;
    Rules rules;
    rules.listFailedKey = QStringLiteral("NvrConfig.GetUserListFailed");
    rules.administrator = Administrator;
    rules.addLevels = kChangeable;
    // The default account's level is shown by the name the recorder gives it.
    rules.levelNames = QStringList{translate(QStringLiteral("DeviceConfig.Administrator")), QStringLiteral("Default"),
                        translate(QStringLiteral("DeviceConfig.Operator")), translate(QStringLiteral("DeviceConfig.Guest")),
                        translate(QStringLiteral("NvrConfig.None"))};
    setUpAccounts(widgets, rules);
    setWindowTitle(translate(QStringLiteral("DeviceConfig.AccountSetting")));
}

AccountSetting::~AccountSetting() = default;

QList<int> AccountSetting::levelsFor(int priority) const
{
    // A list of one leaves no other level to choose.
    if (priority == Administrator || priority == Default)
        return {priority};
    if (kChangeable.contains(priority))
        return kChangeable;
    // A level the page does not name stays selectable as it is.
    return kChangeable + QList<int>{priority};
}

// Stricter than levelsFor: an account of level 7 may move to 2, 3, 4 or stay at 7, but it cannot
// be deleted while at 7.
bool AccountSetting::deletable(int priority) const
{
    return kChangeable.contains(priority);
}
