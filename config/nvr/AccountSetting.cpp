#include "AccountSetting.h"
#include "ui_AccountSetting.h"

#include "Hint.h"
#include "Translate.h"
#include "UserForm.h"

#include <QHeaderView>
#include <QJsonArray>

namespace {

const QString kUsers = QStringLiteral("frmUserManage");
const QString kRights = QStringLiteral("frmUserRights_V2");
const QString kUserName = QStringLiteral("UserName");
const QString kPriority = QStringLiteral("Priority");
const QString kRemoteRight = QStringLiteral("RemoteRight");

int priorityOf(const QVariantMap &entry)
{
    return QJsonObject::fromVariantMap(entry).value(kPriority).toInt();
}

} // namespace

AccountSetting::AccountSetting(QWidget *parent, const QString &deviceId, int deviceType)
    : ConfigPage(parent, deviceId, deviceType, PageFrameOptions{HintPolicy::ByFlag, false, QueryData::Object}),
      ui(std::make_unique<Ui::AccountSetting>())
{
    ui->setupUi(this);
    initTable();
    initText();
    initConnect();

    FormBinding users;
    users.form = kUsers;
    users.holder = ui->btn_add;
    users.readFailedKey = QStringLiteral("NvrConfig.GetUserListFailed");
    addForm(users);

    FormBinding rights;
    rights.form = kRights;
    rights.holder = ui->page_allow;
    rights.readFailedKey = QStringLiteral("DeviceConfig.GetPermissionFailed");
    rights.writeFailedKey = QStringLiteral("DeviceConfig.SetPermissionFailed");
    rights.writeSuccessKey = QStringLiteral("DeviceConfig.ModifySuccess");
    addForm(rights);
}

AccountSetting::~AccountSetting() = default;

void AccountSetting::initTable()
{
    QTableWidget *table = ui->tw_user;
    UserForm::setUpTable(table, 4);
    table->setHorizontalHeaderLabels({translate(QStringLiteral("DeviceConfig.UserName")),
                                      translate(QStringLiteral("DeviceConfig.UserType")), QString(), QString()});
    ui->stackedWidget->setCurrentIndex(UserView);
    UserForm::limitPasswords(ui->edit_password, ui->edit_confirm_password, this);
}

void AccountSetting::initText()
{
    setWindowTitle(translate(QStringLiteral("DeviceConfig.AccountSetting")));
    UserForm::translateCaptions(ui.get());
    ui->btn_permission->setText(translate(QStringLiteral("DeviceConfig.Permission")));
}

void AccountSetting::initConnect()
{
    connect(ui->btn_add, &QPushButton::clicked, this, &AccountSetting::slot_add_user);
    connect(ui->btn_save_user, &QPushButton::clicked, this, &AccountSetting::slot_save_user);
    connect(ui->btn_modify_user, &QPushButton::clicked, this, &AccountSetting::slot_modify_user_info);
    connect(ui->btn_permission, &QPushButton::clicked, this, &AccountSetting::slot_modify_permission);
    connect(ui->btn_cancel_user, &QPushButton::clicked, this, &AccountSetting::slot_cancel_user);
    connect(ui->btn_save_allow, &QPushButton::clicked, this, &AccountSetting::slot_save_permission);
    connect(ui->btn_cancel_allow, &QPushButton::clicked, this, &AccountSetting::slot_cancel_permission);
}

void AccountSetting::resizeEvent(QResizeEvent *event)
{
    ConfigPage::resizeEvent(event);
    levelName(0); // the names in the language of the first show
    const int width = ui->tw_user->width();
    ui->tw_user->setColumnWidth(0, (width - 220) / 2);
    ui->tw_user->setColumnWidth(1, (width - 220) / 2);
    ui->tw_user->setColumnWidth(2, 100);
    ui->tw_user->setColumnWidth(3, 100);
}

QString AccountSetting::levelName(int priority)
{
    if (m_levelNames.isEmpty()) {
        m_levelNames = QStringList{translate(QStringLiteral("DeviceConfig.Administrator")), QStringLiteral("Default"),
                                   translate(QStringLiteral("DeviceConfig.Operator")),
                                   translate(QStringLiteral("DeviceConfig.Guest")),
                                   translate(QStringLiteral("NvrConfig.None"))};
    }
    if (priority < 0 || priority >= m_levelNames.size())
        return QString::number(priority);
    return m_levelNames.at(priority);
}

void AccountSetting::load()
{
    loadUserList();
}

void AccountSetting::loadUserList()
{
    QJsonObject data;
    if (!readForm(kUsers, &data))
        return;
    ui->tw_user->clearContents();
    ui->tw_user->setRowCount(0);
    for (const QJsonValue &entry : data.value(QStringLiteral("UserInfoList")).toArray())
        addUserRow(entry.toObject());
}

void AccountSetting::addUserRow(const QJsonObject &entry)
{
    QTableWidget *table = ui->tw_user;
    const int priority = entry.value(kPriority).toInt();
    // The administrator heads the table wherever the recorder lists it.
    const int row = priority == 0 ? 0 : table->rowCount();
    table->insertRow(row);
    // Items show their text as it is: a user name is never taken for markup.
    auto *name = new QTableWidgetItem(entry.value(kUserName).toString());
    auto *level = new QTableWidgetItem(levelName(priority));
    for (QTableWidgetItem *item : {name, level})
        item->setTextAlignment(Qt::AlignCenter);
    table->setItem(row, 0, name);
    table->setItem(row, 1, level);

    const QVariantMap carried = entry.toVariantMap();
    auto *modify = new QPushButton(translate(QStringLiteral("DeviceConfig.ModifyUser")));
    modify->setObjectName(QStringLiteral("btn_modify_row"));
    modify->setProperty("data", carried);
    connect(modify, &QPushButton::clicked, this, &AccountSetting::slot_modify_user);
    table->setCellWidget(row, 2, modify);
    // Only the levels the page names below the default user may be deleted here.
    if (priority >= 2 && priority <= 4) {
        auto *remove = new QPushButton(translate(QStringLiteral("DeviceConfig.DeleteUser")));
        remove->setObjectName(QStringLiteral("btn_delete_row"));
        remove->setProperty("data", carried);
        connect(remove, &QPushButton::clicked, this, &AccountSetting::slot_delete_user);
        table->setCellWidget(row, 3, remove);
    }
}

void AccountSetting::fillLevels(const QList<int> &levels, int selected, bool enabled)
{
    QComboBox *box = ui->cbx_user_type;
    box->clear();
    for (int level : levels)
        box->addItem(levelName(level), level);
    const int index = box->findData(selected);
    box->setCurrentIndex(index >= 0 ? index : 0);
    box->setEnabled(enabled);
}

void AccountSetting::clearPasswords()
{
    ui->edit_password->clear();
    ui->edit_confirm_password->clear();
}

void AccountSetting::slot_add_user()
{
    ui->stackedWidget->setCurrentIndex(EditView);
    ui->edit_user_name->clear();
    ui->edit_user_name->setEnabled(true);
    clearPasswords();
    ui->btn_save_user->show();
    ui->btn_modify_user->hide();
    ui->btn_permission->hide();
    fillLevels({2, 3, 4}, 2, true);
}

void AccountSetting::slot_modify_user()
{
    const QVariantMap entry = sender() ? sender()->property("data").toMap() : QVariantMap();
    const int priority = priorityOf(entry);
    ui->btn_modify_user->show();
    ui->btn_save_user->hide();
    ui->btn_permission->show();
    ui->stackedWidget->setCurrentIndex(EditView);
    ui->btn_modify_user->setProperty("data", entry);
    ui->btn_permission->setProperty("data", entry);
    if (priority == 0 || priority == 1)
        fillLevels({priority}, priority, false);
    else if (priority >= 2 && priority <= 4)
        fillLevels({2, 3, 4}, priority, true);
    else // a level the page does not name stays selectable as it is
        fillLevels({2, 3, 4, priority}, priority, true);
    ui->edit_user_name->setText(entry.value(kUserName).toString());
    ui->edit_user_name->setEnabled(false);
    clearPasswords();
}

bool AccountSetting::passwordAcceptable()
{
    const QString problem = UserForm::passwordProblem(ui->edit_password->text(), ui->edit_confirm_password->text());
    if (problem.isEmpty())
        return true;
    showHint(translate(problem));
    return false;
}

void AccountSetting::slot_save_user()
{
    const QString name = ui->edit_user_name->text().trimmed();
    if (name.isEmpty()) {
        showHint(translate(QStringLiteral("DeviceConfig.UserNameIsEmpty")));
        return;
    }
    if (UserForm::nameTaken(keptData(kUsers).value(QStringLiteral("UserInfoList")).toArray(), name)) {
        showHint(translate(QStringLiteral("DeviceConfig.UserNameIsDuplicate")));
        return;
    }
    if (!passwordAcceptable())
        return;
    const QJsonObject user =
        UserForm::newUser(name, ui->cbx_user_type->currentData().toInt(), ui->edit_password->text());
    if (!command(kUsers, envelope(1, 1, user), QStringLiteral("DeviceConfig.AddUserFailed"),
                 QStringLiteral("DeviceConfig.AddSuccess")))
        return;
    clearPasswords();
    ui->stackedWidget->setCurrentIndex(UserView);
    loadUserList();
}

void AccountSetting::slot_modify_user_info()
{
    if (!passwordAcceptable())
        return;
    QJsonObject user = QJsonObject::fromVariantMap(ui->btn_modify_user->property("data").toMap());
    user.insert(kPriority, ui->cbx_user_type->currentData().toInt());
    user.insert(QStringLiteral("Password"), ui->edit_password->text());
    if (!command(kUsers, envelope(1, 1, user), QStringLiteral("DeviceConfig.ModifyUserFailed"),
                 QStringLiteral("DeviceConfig.ModifySuccess")))
        return;
    clearPasswords();
    ui->stackedWidget->setCurrentIndex(UserView);
    loadUserList();
}

void AccountSetting::slot_delete_user()
{
    const QVariantMap entry = sender() ? sender()->property("data").toMap() : QVariantMap();
    auto *question = new Hint(this, true);
    question->setText(translate(QStringLiteral("DeviceConfig.DeleteTip")));
    if (question->exec() != 1) // deletes itself
        return;
    const QJsonObject data{{kUserName, entry.value(kUserName).toString()}};
    if (!command(kUsers, envelope(2, 1, data), QStringLiteral("DeviceConfig.DeleteUserFailed"),
                 QStringLiteral("DeviceConfig.DeleteSuccess")))
        return;
    ui->stackedWidget->setCurrentIndex(UserView);
    loadUserList();
}

void AccountSetting::slot_cancel_user()
{
    clearPasswords();
    ui->stackedWidget->setCurrentIndex(UserView);
}

QList<QPair<QCheckBox *, int>> AccountSetting::rightBoxes() const
{
    return UserForm::rightBoxes(ui.get());
}

void AccountSetting::slot_modify_permission()
{
    const QVariantMap entry = sender() ? sender()->property("data").toMap() : QVariantMap();
    ui->stackedWidget->setCurrentIndex(RightsView);
    ui->btn_save_allow->setProperty("data", entry);
    // Nothing of the user shown before may stay: neither the kept rights nor the boxes.
    setKeptData(kRights, QJsonObject());
    for (const auto &box : rightBoxes()) {
        box.first->setChecked(false);
        box.first->setEnabled(false);
    }
    QJsonObject data;
    const QJsonObject query{{kUserName, entry.value(kUserName).toString()}};
    if (!readForm(kRights, &data, kFormChannel, query))
        return;
    const QJsonArray rights = data.value(kRemoteRight).toArray();
    for (const auto &box : rightBoxes()) {
        // A right the recorder does not report cannot be shown or changed.
        const bool reported = box.second < rights.size();
        box.first->setEnabled(reported);
        ControlBaseline::showFlag(box.first, reported ? rights.at(box.second) : QJsonValue());
    }
    QList<QWidget *> boxes;
    for (const auto &box : rightBoxes())
        boxes << box.first;
    m_shownRights.remember(boxes);
}

void AccountSetting::slot_save_permission()
{
    QJsonArray rights = keptData(kRights).value(kRemoteRight).toArray();
    if (isFormRead(kRights) && rights.isEmpty())
        return; // nothing reported, nothing to change
    // A right the operator did not toggle goes back as the recorder reported it.
    for (const auto &box : rightBoxes())
        m_shownRights.addFlag(box.first, box.second, &rights);
    const QString name = ui->btn_save_allow->property("data").toMap().value(kUserName).toString();
    if (!writeForm(kRights, QJsonObject{{kRemoteRight, rights}, {kUserName, name}}))
        return;
    ui->stackedWidget->setCurrentIndex(UserView);
}

void AccountSetting::slot_cancel_permission()
{
    ui->stackedWidget->setCurrentIndex(UserView);
}
