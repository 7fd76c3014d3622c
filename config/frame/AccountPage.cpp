/*
 * Runs the account list, the account editor and the rights editor as three views of one page. A
 * derived class calls setUpAccounts first, since the widgets and rules stored there are what the
 * rest works with. A click on a row button puts that row's entry in m_selected, and the edit,
 * delete and rights slots take their account from it. A change of the list goes through
 * changeUsers, which sends the command and then reads the table afresh, so the rows show what the
 * device reports and not what was typed.
 */
#include "AccountPage.h"

#include "JsonValues.h"
#include "UserForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QTableWidget>

namespace {

const QString kUserInfoList = QStringLiteral("UserInfoList");
const QString kUserName = QStringLiteral("UserName");
const QString kPriority = QStringLiteral("Priority");
const QString kPassword = QStringLiteral("Password");
const QString kRemoteRight = QStringLiteral("RemoteRight");

// addRow fills the button cells by fixed numbers (2, 3 and 4), so a change here must be carried
// over there.
constexpr int kTextColumns = 2; // name and level; the row buttons follow
constexpr int kButtonColumnWidth = 100;

// A free function because its result goes to the base class constructor, before the members of
// this class exist.
PageFrameOptions pageOptions()
{
    PageFrameOptions options;
    options.sendDev = false;
    options.queryData = QueryData::Object;
    return options;
}

QTableWidgetItem *centred(const QString &text)
{
    // An item shows its text as it is: a user name is never taken for markup.
    auto *cell = new QTableWidgetItem(text);
    cell->setTextAlignment(Qt::AlignCenter);
    return cell;
}

} // namespace

const QString AccountPage::kUsersForm = QStringLiteral("frmUserManage");
const QString AccountPage::kRightsForm = QStringLiteral("frmUserRights_V2");

AccountPage::AccountPage(QWidget *parent, const QString &deviceId, int deviceType)
    : ConfigPage(parent, deviceId, deviceType, pageOptions())
{
}

AccountPage::~AccountPage() = default;

void AccountPage::setUpAccounts(const Widgets &widgets, const Rules &rules)
{
    m_w = widgets;
    m_rules = rules;

    // No write texts are set for this form: adding, modifying and deleting each hand their own
    // pair to changeUsers. The rights form has just one kind of write, so its texts are declared
    // below.
    FormBinding users;
    users.form = kUsersForm;
    users.holder = m_w.add;
    users.keptAs = KeptAs::JsonObject;
    users.readFailedKey = m_rules.listFailedKey;
    addForm(users);

    FormBinding rights;
    rights.form = kRightsForm;
    rights.holder = m_w.saveRights;
    rights.keptAs = KeptAs::JsonObject;
    rights.readFailedKey = QStringLiteral("DeviceConfig.GetPermissionFailed");
    rights.writeFailedKey = QStringLiteral("DeviceConfig.SetPermissionFailed");
    rights.writeSuccessKey = QStringLiteral("DeviceConfig.ModifySuccess");
    addForm(rights);

    QTableWidget *table = m_w.table;
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    // Modify and Delete on every row; the rights too where the edit view has no way there.
    const int buttons = m_w.rightsFromEdit ? 2 : 3;
    // Four columns where the edit view leads to the rights, five where each row has its own button
    // for them.
    table->setColumnCount(kTextColumns + buttons);
    QStringList headers{translate(QStringLiteral("DeviceConfig.UserName")),
                        translate(QStringLiteral("DeviceConfig.UserType"))};
    for (int i = 0; i < buttons; ++i)
        headers << QString();
    table->setHorizontalHeaderLabels(headers);

    // Letters and digits only; the length is checked on saving.
    auto *validator = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[a-zA-Z0-9]+$")), this);
    m_w.password->setValidator(validator);
    m_w.confirm->setValidator(validator);

    if (m_w.rightsFromEdit) {
        m_w.rightsFromEdit->setText(translate(QStringLiteral("DeviceConfig.Permission")));
        connect(m_w.rightsFromEdit, &QPushButton::clicked, this, &AccountPage::slot_modify_permission);
    }
    connect(m_w.add, &QPushButton::clicked, this, &AccountPage::slot_add_user);
    connect(m_w.saveUser, &QPushButton::clicked, this, &AccountPage::slot_save_user);
    connect(m_w.modifyUser, &QPushButton::clicked, this, &AccountPage::slot_modify_user_info);
    connect(m_w.cancelUser, &QPushButton::clicked, this, &AccountPage::slot_cancel_user);
    connect(m_w.saveRights, &QPushButton::clicked, this, &AccountPage::slot_save_permission);
    connect(m_w.cancelRights, &QPushButton::clicked, this, &AccountPage::slot_cancel_permission);
    showView(ListView);
}

void AccountPage::resizeEvent(QResizeEvent *event)
{
    ConfigPage::resizeEvent(event);
    // A resize can arrive before setUpAccounts has named the table.
    QTableWidget *table = m_w.table;
    if (!table)
        return;
    const int buttons = table->columnCount() - kTextColumns;
    // The button columns keep their width and the two text columns share the rest. A table 700
    // wide with two buttons gives (700 - 200 - 20) / 2 = 240 for each text column, with three
    // buttons 190.
    const int textWidth = (table->width() - buttons * kButtonColumnWidth - 20) / kTextColumns;
    for (int column = 0; column < kTextColumns; ++column)
        table->setColumnWidth(column, textWidth);
    for (int column = kTextColumns; column < table->columnCount(); ++column)
        table->setColumnWidth(column, kButtonColumnWidth);
}

QString AccountPage::levelName(int priority) const
{
    // A level below 0 or past the end of the list falls back to its number: with three names,
    // level 5 shows as "5".
    return m_rules.levelNames.value(priority, QString::number(priority));
}

void AccountPage::showView(View view)
{
    // The View values serve directly as page indexes, so their order must match the order of the
    // pages in the form's stacked widget.
    m_w.views->setCurrentIndex(view);
}

void AccountPage::load()
{
    QJsonObject data;
    // The table is emptied only after a successful read; a failed one leaves the earlier rows
    // standing.
    if (!readForm(kUsersForm, &data))
        return;
    QTableWidget *table = m_w.table;
    table->clearContents();
    table->setRowCount(0); // the row buttons go with their rows
    for (const QJsonValue &value : data.value(kUserInfoList).toArray()) {
        if (value.isObject())
            addRow(value.toObject());
    }
}

QPushButton *AccountPage::rowButton(const QString &key, const QString &name, const QJsonObject &entry,
                                    void (AccountPage::*slot)())
{
    auto *button = new QPushButton(translate(key));
    button->setObjectName(name);
    // The entry is captured by value, so each button keeps its own account even when rows inserted
    // above it shift its position. m_selected must be set before the slot runs, because the slots
    // have no argument that tells them the row.
    connect(button, &QPushButton::clicked, this, [this, entry, slot] {
        m_selected = entry;
        (this->*slot)();
    });
    return button;
}

void AccountPage::addRow(const QJsonObject &entry)
{
    QTableWidget *table = m_w.table;
    const int priority = jsonInt(entry.value(kPriority));
    // The administrator heads the table wherever the device lists it.
    const int row = priority == m_rules.administrator ? 0 : table->rowCount();
    table->insertRow(row);
    table->setItem(row, 0, centred(entry.value(kUserName).toString()));
    table->setItem(row, 1, centred(levelName(priority)));
    table->setCellWidget(row, 2,
                         rowButton(QStringLiteral("DeviceConfig.ModifyUser"), QStringLiteral("btn_row_modify"), entry,
                                   &AccountPage::slot_modify_user));
    // An account that may not be deleted leaves this cell empty; the columns after it do not move
    // up.
    if (deletable(priority)) {
        table->setCellWidget(row, 3,
                             rowButton(QStringLiteral("DeviceConfig.DeleteUser"), QStringLiteral("btn_row_delete"),
                                       entry, &AccountPage::slot_delete_user));
    }
    if (!m_w.rightsFromEdit && priority != m_rules.administrator) {
        table->setCellWidget(row, 4,
                             rowButton(QStringLiteral("DeviceConfig.Permission"), QStringLiteral("btn_row_permission"),
                                       entry, &AccountPage::slot_modify_permission));
    }
}

void AccountPage::fillLevels(const QList<int> &levels, int selected)
{
    QComboBox *box = m_w.level;
    box->clear();
    for (int level : levels)
        box->addItem(levelName(level), level);
    // findData gives -1 for a level that is not offered, which becomes the first entry. With
    // levels 1 and 2, selecting 2 gives index 1 and selecting 7 gives index 0. An account
    // therefore opens with its own level only if levelsFor includes it.
    box->setCurrentIndex(qMax(0, box->findData(selected)));
    box->setEnabled(levels.size() > 1);
}

void AccountPage::clearPasswords()
{
    m_w.password->clear();
    m_w.confirm->clear();
}

void AccountPage::slot_add_user()
{
    // A new account has no entry yet; clearing this keeps the row chosen before from lingering as
    // the current account.
    m_selected = QJsonObject();
    showView(EditView);
    if (m_w.editTitle)
        m_w.editTitle->setTitle(translate(QStringLiteral("DeviceConfig.AddUser")));
    m_w.name->clear();
    m_w.name->setEnabled(true);
    clearPasswords();
    m_w.saveUser->show();
    m_w.modifyUser->hide();
    // The rights are read by account name, and an account not yet saved has none.
    if (m_w.rightsFromEdit)
        m_w.rightsFromEdit->hide();
    // An administrator is never added.
    fillLevels(m_rules.addLevels, m_rules.addLevels.value(0));
}

void AccountPage::slot_modify_user()
{
    const int priority = jsonInt(m_selected.value(kPriority));
    showView(EditView);
    if (m_w.editTitle)
        m_w.editTitle->setTitle(translate(QStringLiteral("DeviceConfig.ModifyUser")));
    m_w.modifyUser->show();
    m_w.saveUser->hide();
    if (m_w.rightsFromEdit)
        m_w.rightsFromEdit->show();
    fillLevels(levelsFor(priority), priority);
    m_w.name->setText(m_selected.value(kUserName).toString());
    // The name identifies the account to the device, so it is shown but cannot be edited here.
    m_w.name->setEnabled(false);
    clearPasswords();
}

bool AccountPage::passwordAccepted()
{
    // The result is a translation key, empty when both entries pass.
    const QString problem = UserForm::passwordProblem(m_w.password->text(), m_w.confirm->text());
    if (problem.isEmpty())
        return true;
    showHint(translate(problem));
    return false;
}

bool AccountPage::changeUsers(UserCommand type, const QJsonObject &data, const QString &failedKey,
                              const QString &successKey)
{
    // On failure the edit view stays open with its input, so the operator can try again without
    // retyping.
    if (!command(kUsersForm, envelope(type, 1, data), failedKey, successKey))
        return false;
    clearPasswords();
    showView(ListView);
    // The fresh read also renews the kept list that slot_save_user checks new names against.
    load();
    return true;
}

void AccountPage::slot_save_user()
{
    if (!isFormRead(kUsersForm)) {
        // Without the device's list a name cannot be checked against it.
        showHint(translate(m_rules.listFailedKey));
        return;
    }
    // The trimmed name is the one checked and sent, so a name of spaces alone counts as empty.
    const QString name = m_w.name->text().trimmed();
    if (name.isEmpty()) {
        showHint(translate(QStringLiteral("DeviceConfig.UserNameIsEmpty")));
        return;
    }
    if (UserForm::nameTaken(keptData(kUsersForm).value(kUserInfoList).toArray(), name)) {
        showHint(translate(QStringLiteral("DeviceConfig.UserNameIsDuplicate")));
        return;
    }
    if (!passwordAccepted())
        return;
    changeUsers(SaveUser, UserForm::newUser(name, m_w.level->currentData().toInt(), m_w.password->text()),
                QStringLiteral("DeviceConfig.AddUserFailed"), QStringLiteral("DeviceConfig.AddSuccess"));
}

void AccountPage::slot_modify_user_info()
{
    if (!passwordAccepted())
        return;
    // Starts from the entry as the device listed it, so fields this page does not show go back
    // unchanged; only level and password are replaced.
    QJsonObject entry = m_selected;
    entry.insert(kPriority, m_w.level->currentData().toInt());
    entry.insert(kPassword, m_w.password->text());
    changeUsers(SaveUser, entry, QStringLiteral("DeviceConfig.ModifyUserFailed"),
                QStringLiteral("DeviceConfig.ModifySuccess"));
}

void AccountPage::slot_delete_user()
{
    if (!ask(translate(QStringLiteral("DeviceConfig.DeleteTip"))))
        return;
    changeUsers(DeleteUser, QJsonObject{{kUserName, m_selected.value(kUserName).toString()}},
                QStringLiteral("DeviceConfig.DeleteUserFailed"), QStringLiteral("DeviceConfig.DeleteSuccess"));
}

void AccountPage::slot_cancel_user()
{
    clearPasswords();
    showView(ListView);
}

void AccountPage::slot_modify_permission()
{
    showView(RightsView);
    // Nothing of the account shown before may stay: neither the kept rights nor the boxes.
    setKeptData(kRightsForm, QJsonObject());
    for (const auto &right : qAsConst(m_w.rights)) {
        right.first->setChecked(false);
        right.first->setEnabled(false);
    }
    // An earlier account without any rights may have left this button disabled.
    m_w.saveRights->setEnabled(true);
    QJsonObject data;
    if (!readForm(kRightsForm, &data, kFormChannel, QJsonObject{{kUserName, m_selected.value(kUserName)}}))
        return;
    const QJsonArray remote = data.value(kRemoteRight).toArray();
    QList<QWidget *> boxes;
    for (const auto &right : qAsConst(m_w.rights)) {
        // A right the device did not list can be neither shown nor written.
        const bool listed = right.second < remote.size();
        right.first->setEnabled(listed);
        ControlBaseline::showFlag(right.first, listed ? remote.at(right.second) : QJsonValue());
        boxes << right.first;
    }
    // Must come after the loop: the boxes have to show this account's rights before they are
    // remembered as the state that toggles are measured against.
    m_shownRights.remember(boxes);
    m_w.saveRights->setEnabled(!remote.isEmpty());
}

void AccountPage::slot_save_permission()
{
    // Starts from the full list as read, so positions without a box on this page are written back
    // too.
    QJsonArray remote = keptData(kRightsForm).value(kRemoteRight).toArray();
    if (isFormRead(kRightsForm) && remote.isEmpty())
        return; // the device lists no rights for this account
    // A right the operator did not toggle goes back as the device reported it.
    for (const auto &right : qAsConst(m_w.rights))
        m_shownRights.addFlag(right.first, right.second, &remote);
    const QJsonObject rights{{kRemoteRight, remote}, {kUserName, m_selected.value(kUserName).toString()}};
    // After a failed write the rights view stays open with the boxes as the operator set them.
    if (!writeForm(kRightsForm, rights))
        return;
    showView(ListView);
}

void AccountPage::slot_cancel_permission()
{
    showView(ListView);
}
