#include "CustomSetting.h"
#include "ui_CustomSetting.h"

#include "JsonValues.h"
#include "Translate.h"
#include "UserForm.h"

#include <QHeaderView>
#include <QJsonArray>
#include <QTableWidgetItem>
#include <QVariant>

namespace {

const QString kUserInfoList = QStringLiteral("UserInfoList");
const QString kUserName = QStringLiteral("UserName");
const QString kPriority = QStringLiteral("Priority");
const QString kPassword = QStringLiteral("Password");
const QString kRemoteRight = QStringLiteral("RemoteRight");
const char *const kData = "data";

constexpr int kAdministrator = 2;
constexpr int kButtonColumnWidth = 100;

void keep(QObject *holder, const QJsonObject &object)
{
    holder->setProperty(kData, QVariant::fromValue(object));
}

QJsonObject kept(const QObject *holder)
{
    return holder ? holder->property(kData).toJsonObject() : QJsonObject();
}

QTableWidgetItem *centred(const QString &text)
{
    auto *cell = new QTableWidgetItem(text);
    cell->setTextAlignment(Qt::AlignCenter);
    return cell;
}

} // namespace

const QString CustomSetting::kUsersForm = QStringLiteral("frmUserManage");
const QString CustomSetting::kRightsForm = QStringLiteral("frmUserRights_V2");

namespace {
PageFrameOptions pageOptions()
{
    PageFrameOptions options;
    options.sendDev = false;
    options.queryData = QueryData::Object;
    return options;
}
} // namespace

CustomSetting::CustomSetting(QWidget *parent, const QString &deviceId, int deviceType)
    : ConfigPage(parent, deviceId, deviceType, pageOptions()), ui(std::make_unique<Ui::CustomSetting>())
{
    ui->setupUi(this);
    for (const auto &box : UserForm::rightBoxes(ui.get()))
        m_rights.append({box.second, box.first, false});

    FormBinding rights;
    rights.form = kRightsForm;
    rights.holder = ui->gbx_permission;
    rights.keptAs = KeptAs::JsonObject;
    rights.readFailedKey = QStringLiteral("DeviceConfig.GetPermissionFailed");
    rights.writeFailedKey = QStringLiteral("DeviceConfig.SetPermissionFailed");
    rights.writeSuccessKey = QStringLiteral("DeviceConfig.ModifySuccess");
    addForm(rights);

    initWidgets();
    initTexts();
    initConnections();
}

CustomSetting::~CustomSetting() = default;

void CustomSetting::initWidgets()
{
    UserForm::setUpTable(ui->tw_user, 5);
    ui->stackedWidget->setCurrentIndex(ListView);
    UserForm::limitPasswords(ui->edit_password, ui->edit_confirm_password, this);
}

void CustomSetting::initTexts()
{
    setWindowTitle(translate(QStringLiteral("DeviceConfig.CustomSetting")));
    typeNames = QStringList{translate(QStringLiteral("DeviceConfig.Guest")),
                            translate(QStringLiteral("DeviceConfig.Operator")),
                            translate(QStringLiteral("DeviceConfig.Administrator"))};
    ui->tw_user->setHorizontalHeaderLabels({translate(QStringLiteral("DeviceConfig.UserName")),
                                            translate(QStringLiteral("DeviceConfig.UserType")), QString(), QString(),
                                            QString()});
    ui->gbx_user_list->setTitle(translate(QStringLiteral("DeviceConfig.UserList")));
    UserForm::translateCaptions(ui.get());
    ui->gbx_user->setTitle(translate(QStringLiteral("DeviceConfig.AddUser")));
    ui->gbx_permission->setTitle(translate(QStringLiteral("DeviceConfig.PermissionAllow")));
}

void CustomSetting::initConnections()
{
    connect(ui->btn_add, &QPushButton::clicked, this, &CustomSetting::slot_add_user);
    connect(ui->btn_save_user, &QPushButton::clicked, this, &CustomSetting::slot_save_user);
    connect(ui->btn_modify_user, &QPushButton::clicked, this, &CustomSetting::slot_modify_user_info);
    connect(ui->btn_cancel_user, &QPushButton::clicked, this, &CustomSetting::slot_cancel_user);
    connect(ui->btn_save_allow, &QPushButton::clicked, this, &CustomSetting::slot_save_permission);
    connect(ui->btn_cancel_allow, &QPushButton::clicked, this, &CustomSetting::slot_cancel_permission);
}

void CustomSetting::resizeEvent(QResizeEvent *event)
{
    ConfigPage::resizeEvent(event);
    const int nameWidth = (ui->tw_user->width() - 3 * kButtonColumnWidth - 20) / 2;
    ui->tw_user->setColumnWidth(0, nameWidth);
    ui->tw_user->setColumnWidth(1, nameWidth);
    for (int column = 2; column < 5; ++column)
        ui->tw_user->setColumnWidth(column, kButtonColumnWidth);
}

QString CustomSetting::typeName(int priority) const
{
    // A type this client does not know shows as the camera's number.
    return priority >= 0 && priority < typeNames.size() ? typeNames.at(priority) : QString::number(priority);
}

void CustomSetting::load()
{
    QJsonObject data;
    if (!exchange(kUsersForm, envelope(0, 1, plainQueryData()), QStringLiteral("DeviceConfig.GetUserListFailed"),
                  &data))
        return;
    keep(ui->btn_add, data);
    QTableWidget *table = ui->tw_user;
    table->clearContents();
    table->setRowCount(0); // the row buttons go with their rows
    for (const QJsonValue &value : data.value(kUserInfoList).toArray()) {
        if (value.isObject())
            addRow(value.toObject(), jsonInt(value.toObject().value(kPriority)));
    }
}

QPushButton *CustomSetting::rowButton(const QString &text, const QJsonObject &entry, void (CustomSetting::*slot)())
{
    auto *button = new QPushButton(text);
    keep(button, entry);
    connect(button, &QPushButton::clicked, this, slot);
    return button;
}

void CustomSetting::addRow(const QJsonObject &entry, int priority)
{
    QTableWidget *table = ui->tw_user;
    // Administrators head the list.
    const int row = priority == kAdministrator ? 0 : table->rowCount();
    table->insertRow(row);
    table->setItem(row, 0, centred(entry.value(kUserName).toString()));
    table->setItem(row, 1, centred(typeName(priority)));
    QPushButton *modify = rowButton(translate(QStringLiteral("DeviceConfig.ModifyUser")), entry,
                                    &CustomSetting::slot_modify_user);
    modify->setObjectName(QStringLiteral("btn_row_modify"));
    table->setCellWidget(row, 2, modify);
    if (priority == kAdministrator)
        return;
    QPushButton *remove = rowButton(translate(QStringLiteral("DeviceConfig.DeleteUser")), entry,
                                    &CustomSetting::slot_delete_user);
    remove->setObjectName(QStringLiteral("btn_row_delete"));
    table->setCellWidget(row, 3, remove);
    QPushButton *rights = rowButton(translate(QStringLiteral("DeviceConfig.Permission")), entry,
                                    &CustomSetting::slot_modify_permission);
    rights->setObjectName(QStringLiteral("btn_row_permission"));
    table->setCellWidget(row, 4, rights);
}

QJsonObject CustomSetting::senderEntry() const
{
    return kept(sender());
}

void CustomSetting::slot_add_user()
{
    ui->stackedWidget->setCurrentIndex(UserView);
    ui->gbx_user->setTitle(translate(QStringLiteral("DeviceConfig.AddUser")));
    ui->edit_user_name->clear();
    ui->edit_user_name->setEnabled(true);
    ui->edit_password->clear();
    ui->edit_confirm_password->clear();
    ui->btn_modify_user->hide();
    ui->btn_save_user->show();
    // An administrator is never added.
    ui->cbx_user_type->clear();
    ui->cbx_user_type->addItem(translate(QStringLiteral("DeviceConfig.Guest")), 0);
    ui->cbx_user_type->addItem(translate(QStringLiteral("DeviceConfig.Operator")), 1);
    ui->cbx_user_type->setEnabled(true);
    ui->cbx_user_type->setCurrentIndex(0);
}

void CustomSetting::slot_modify_user()
{
    const QJsonObject entry = senderEntry();
    ui->btn_modify_user->show();
    ui->btn_save_user->hide();
    ui->edit_password->clear();
    ui->edit_confirm_password->clear();
    ui->stackedWidget->setCurrentIndex(UserView);
    ui->gbx_user->setTitle(translate(QStringLiteral("DeviceConfig.ModifyUser")));
    keep(ui->btn_modify_user, entry);

    const int priority = jsonInt(entry.value(kPriority));
    QComboBox *types = ui->cbx_user_type;
    types->clear();
    if (priority == 0 || priority == 1) {
        types->addItem(translate(QStringLiteral("DeviceConfig.Guest")), 0);
        types->addItem(translate(QStringLiteral("DeviceConfig.Operator")), 1);
        types->setEnabled(true);
    } else {
        // The administrator keeps its type, and so does a type this client does not know:
        // only the password changes.
        types->addItem(typeName(priority), priority);
        types->setEnabled(false);
    }
    ui->edit_user_name->setText(entry.value(kUserName).toString());
    ui->edit_user_name->setEnabled(false);
    types->setCurrentIndex(qMax(0, types->findData(priority)));
}

bool CustomSetting::passwordAccepted()
{
    const QString problem = UserForm::passwordProblem(ui->edit_password->text(), ui->edit_confirm_password->text());
    if (problem.isEmpty())
        return true;
    showHint(translate(problem));
    return false;
}

bool CustomSetting::changeUsers(int type, const QJsonObject &data, const QString &failedKey,
                                const QString &successKey)
{
    if (!command(kUsersForm, envelope(type, 1, data), failedKey, successKey))
        return false;
    ui->stackedWidget->setCurrentIndex(ListView);
    load();
    return true;
}

void CustomSetting::slot_save_user()
{
    if (!ui->btn_add->property(kData).isValid()) {
        // Without the camera's list a name cannot be checked against it.
        showHint(translate(QStringLiteral("DeviceConfig.GetUserListFailed")));
        return;
    }
    const QString name = ui->edit_user_name->text().trimmed();
    if (name.isEmpty()) {
        showHint(translate(QStringLiteral("DeviceConfig.UserNameIsEmpty")));
        return;
    }
    if (UserForm::nameTaken(kept(ui->btn_add).value(kUserInfoList).toArray(), name)) {
        showHint(translate(QStringLiteral("DeviceConfig.UserNameIsDuplicate")));
        return;
    }
    if (!passwordAccepted())
        return;
    const QJsonObject entry =
        UserForm::newUser(name, ui->cbx_user_type->currentData().toInt(), ui->edit_password->text());
    changeUsers(1, entry, QStringLiteral("DeviceConfig.AddUserFailed"), QStringLiteral("DeviceConfig.AddSuccess"));
}

void CustomSetting::slot_modify_user_info()
{
    QJsonObject entry = kept(ui->btn_modify_user);
    if (!passwordAccepted())
        return;
    entry.insert(kPriority, ui->cbx_user_type->currentData().toInt());
    entry.insert(kPassword, ui->edit_password->text());
    changeUsers(1, entry, QStringLiteral("DeviceConfig.ModifyUserFailed"), QStringLiteral("DeviceConfig.ModifySuccess"));
}

void CustomSetting::slot_delete_user()
{
    const QJsonObject entry = senderEntry();
    if (!ask(translate(QStringLiteral("DeviceConfig.DeleteTip"))))
        return;
    changeUsers(2, QJsonObject{{kUserName, entry.value(kUserName)}}, QStringLiteral("DeviceConfig.DeleteUserFailed"),
                QStringLiteral("DeviceConfig.DeleteSuccess"));
}

void CustomSetting::slot_modify_permission()
{
    const QJsonObject entry = senderEntry();
    for (Right &right : m_rights) {
        right.box->setChecked(false);
        right.box->setEnabled(true);
        right.shown = false;
    }
    ui->btn_save_allow->setEnabled(true);
    ui->stackedWidget->setCurrentIndex(RightsView);
    keep(ui->btn_save_allow, entry);

    // What was read for another user must never be written for this one.
    setKeptData(kRightsForm, QJsonObject());
    QJsonObject rights;
    if (!readForm(kRightsForm, &rights, kFormChannel, QJsonObject{{kUserName, entry.value(kUserName)}}))
        return;
    const QJsonArray remote = rights.value(kRemoteRight).toArray();
    for (Right &right : m_rights) {
        // A right the camera did not list cannot be shown, nor written.
        const bool listed = right.position < remote.size();
        right.shown = listed && jsonInt(remote.at(right.position)) == 1;
        right.box->setEnabled(listed);
        right.box->setChecked(right.shown);
    }
    ui->btn_save_allow->setEnabled(!remote.isEmpty());
}

void CustomSetting::slot_save_permission()
{
    const QString name = kept(ui->btn_save_allow).value(kUserName).toString();
    QJsonArray remote = keptData(kRightsForm).value(kRemoteRight).toArray();
    if (isFormRead(kRightsForm) && remote.isEmpty())
        return; // the camera lists no rights for this user
    for (const Right &right : qAsConst(m_rights)) {
        if (right.position < remote.size() && right.box->isChecked() != right.shown)
            remote[right.position] = right.box->isChecked() ? 1 : 0;
    }
    if (!writeForm(kRightsForm, QJsonObject{{kRemoteRight, remote}, {kUserName, name}}))
        return;
    for (Right &right : m_rights)
        right.shown = right.box->isChecked();
    ui->stackedWidget->setCurrentIndex(ListView);
}

void CustomSetting::slot_cancel_user()
{
    ui->stackedWidget->setCurrentIndex(ListView);
}

void CustomSetting::slot_cancel_permission()
{
    ui->stackedWidget->setCurrentIndex(ListView);
}
