/*
 * Supplies the generic account page with this camera's three levels, their names and the rules for
 * changing or deleting an account. The constructor builds the form first, because the widgets
 * handed to setUpAccounts are taken from it; levelsFor and deletable then answer for a single
 * account by its priority.
 */
#include "CustomSetting.h"
#include "ui_CustomSetting.h"

namespace {

// The camera's "Priority" numbers; levelNames below lists its texts in this order.
enum Level { Guest = 0, Operator = 1, Administrator = 2 };

} // namespace

CustomSetting::CustomSetting(QWidget *parent, const QString &deviceId, int deviceType)
    : AccountPage(parent, deviceId, deviceType), ui(std::make_unique<Ui::CustomSetting>())
{
    ui->setupUi(this);
    Widgets widgets = Widgets::of(ui.get());
    widgets.editTitle = ui->gbx_user;
    Rules rules;
    rules.listFailedKey = QStringLiteral("DeviceConfig.GetUserListFailed");
    rules.administrator = Administrator;
    rules.addLevels = {Guest, Operator};
    rules.levelNames = QStringList{translate(QStringLiteral("DeviceConfig.Guest")), translate(QStringLiteral("DeviceConfig.Operator")),
                        translate(QStringLiteral("DeviceConfig.Administrator"))};
    setUpAccounts(widgets, rules);

    setWindowTitle(translate(QStringLiteral("DeviceConfig.CustomSetting")));
    ui->gbx_user_list->setTitle(translate(QStringLiteral("DeviceConfig.UserList")));
    ui->gbx_user->setTitle(translate(QStringLiteral("DeviceConfig.AddUser")));
    ui->gbx_permission->setTitle(translate(QStringLiteral("DeviceConfig.PermissionAllow")));
}

CustomSetting::~CustomSetting() = default;

QList<int> CustomSetting::levelsFor(int priority) const
{
    // The administrator keeps its level, and so does a level this client does not know:
    // only the password changes.
    if (priority == Guest || priority == Operator)
        return {Guest, Operator};
    // A priority of 5, for example, offers only 5.
    return {priority};
}

bool CustomSetting::deletable(int priority) const
{
    // Accounts of an unknown level can be deleted as well; only level 2 is kept.
    return priority != Administrator;
}
