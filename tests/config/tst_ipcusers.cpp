// The camera's user accounts and rights page against the simulated camera: the list,
// the add form's checks, changing and deleting accounts, the rights of one account, and
// the device's failures.
#include "CameraPageBench.h"
#include "CustomSetting.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>

using namespace camerabench;

namespace {

// Both names are keys into the simulated camera: its stored state, its record of sent requests and
// its faults are looked up by them. The store under kUsers holds an account array, while the one
// under kRights holds a "Users" object keyed by account name.
const QString kUsers = QStringLiteral("frmUserManage");
const QString kRights = QStringLiteral("frmUserRights_V2");

// "Reserve" repeats the index so that it differs from account to account. modifyUser() expects it
// back untouched, which shows that the page returns keys it does not use. The password follows
// from the name: "guest" gets "guestpass1".
QJsonObject user(const QString &name, int index, int priority)
{
    return QJsonObject{{"UserName", name}, {"UserIndex", index}, {"Priority", priority}, {"IP", ""},
                       {"MACAddr", QJsonArray{0, 0, 0, 0, 0, 0}}, {"Password", name + "pass1"}, {"Reserve", index}};
}

// Works on its own copy, so the caller's entry keeps its password.
QJsonObject listed(QJsonObject entry)
{
    entry.remove("Password"); // the camera lists accounts without their passwords
    return entry;
}

// The page's list as the operator sees it: name and type of each row, in order.
QStringList rows(QWidget *page)
{
    auto *table = child<QTableWidget>(page, "tw_user");
    QStringList out;
    for (int r = 0; r < table->rowCount(); ++r)
        out << table->item(r, 0)->text() + "/" + table->item(r, 1)->text();
    return out;
}

// Column 2 holds Modify, 3 Delete and 4 the rights. The result is null both when no row has the
// name and when the cell has no button, so callers that click it at once need an account known to
// have that button.
QPushButton *rowButton(QWidget *page, const QString &name, int column)
{
    auto *table = child<QTableWidget>(page, "tw_user");
    for (int r = 0; r < table->rowCount(); ++r)
        if (table->item(r, 0)->text() == name)
            return qobject_cast<QPushButton *>(table->cellWidget(r, column));
    return nullptr;
}

// The index is compared with CustomSetting's ListView, EditView and RightsView, cast to int.
int view(QWidget *page)
{
    return child<QStackedWidget>(page, "stackedWidget")->currentIndex();
}

// Entry i here belongs to entry i of kRightPositions. Both arrays must keep the same order and
// length, and the loops over them count to a literal 7.
const char *const kRightBoxes[] = {"chx_remote_playback", "chx_remote_parameter", "chx_remote_upgrade",
                                   "chx_remote_log",      "chx_remote_voice",     "chx_remote_preview",
                                   "chx_remote_reboot"};
// Positions in the camera's "RemoteRight" array. They are not contiguous: 0, 1, 8 to 12, 14 and 15
// have no box on the page, so a save has to carry them through unseen.
const int kRightPositions[] = {2, 3, 4, 5, 6, 7, 13};

// Builds an array of 0s with a 1 at each listed position. A position at or beyond the size is
// silently dropped: rightsOf({2, 6}, 7) gives 0,0,1,0,0,0,1, and with size 0 the array is empty.
QJsonArray rightsOf(std::initializer_list<int> on, int size = 16)
{
    QJsonArray a;
    for (int i = 0; i < size; ++i)
        a.append(std::find(on.begin(), on.end(), i) != on.end() ? 1 : 0);
    return a;
}

// Opens the add form and fills it in: the name, and the password typed twice.
void fillAddForm(QWidget *page, const QString &name, const QString &password, const QString &confirm = QString())
{
    child<QPushButton>(page, "btn_add")->click();
    child<QLineEdit>(page, "edit_user_name")->setText(name);
    // The passwords are typed key by key because setText() bypasses a field's validator. Only
    // typed keys show which characters the field refuses.
    QTest::keyClicks(child<QLineEdit>(page, "edit_password"), password);
    // A null confirmation means "same as the password". An empty but non-null string would instead
    // leave the second field blank.
    QTest::keyClicks(child<QLineEdit>(page, "edit_confirm_password"), confirm.isNull() ? password : confirm);
}

// A camera whose list starts with a guest, then the administrator, then an operator.
struct UsersCamera : Camera {
    // The accounts are stored before any page is opened, because the page reads the list as it
    // opens.
    bool start()
    {
        if (!Camera::start())
            return false;
        // The administrator is in the middle and the UserIndex values differ from the array
        // positions, so a page that confuses row, position and index is caught. Priority 0 is a
        // guest, 1 an operator and 2 the administrator.
        return sim->setStore(kUsers, QJsonObject{{"UserInfoList", QJsonArray{user("guest", 2, 0), user("admin", 0, 2),
                                                                              user("operator", 1, 1)}},
                                                 {"MaxUserNum", 8}});
    }
};

} // namespace

// Each test starts its own camera, so a changed store never reaches the next test. Many checks
// count requests under kUsers: entry 0 is the list read on opening, entry 1 the write or delete,
// and entry 2 the reload after it.
class TestIpcUsers : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_dir = englishProgramDir();
    }

    // The administrator heads the list whatever the camera's order, with Modify only;
    // every row's buttons act on that row's own account.
    void listShowsAccounts()
    {
        UsersCamera cam;
        QVERIFY(cam.start());
        HintSeam seam;
        CustomSetting *page = cam.open<CustomSetting>();
        // Opening the page costs exactly one request. "Type" tells the requests apart: 0 reads, 1
        // writes and 2 deletes.
        QCOMPARE(cam.sent(kUsers), (QList<QJsonObject>{{{"Type", 0}, {"Ch", 1}, {"Data", QJsonObject()}}}));
        // Only the administrator moves. The guest and the operator keep the order in which the
        // camera listed them.
        QCOMPARE(rows(page), (QStringList{"admin/" + text("DeviceConfig.Administrator"), "guest/" + text("DeviceConfig.Guest"),
                                          "operator/" + text("DeviceConfig.Operator")}));
        QVERIFY(rowButton(page, "admin", 2));
        // Without a button the cell has no widget, so rowButton() returns null.
        QVERIFY(!rowButton(page, "admin", 3));
        QVERIFY(!rowButton(page, "admin", 4));
        QVERIFY(rowButton(page, "guest", 3) && rowButton(page, "guest", 4));
        auto *table = child<QTableWidget>(page, "tw_user");
        QCOMPARE(table->width(), 710);
        // The columns add up to 690, which is 20 less than the table's width of 710.
        QCOMPARE((QList<int>{table->columnWidth(0), table->columnWidth(1), table->columnWidth(2), table->columnWidth(3),
                             table->columnWidth(4)}),
                 (QList<int>{195, 195, 100, 100, 100}));
        QVERIFY(table->verticalHeader()->isHidden());

        rowButton(page, "operator", 2)->click();
        QCOMPARE(view(page), int(CustomSetting::EditView));
        QCOMPARE(child<QLineEdit>(page, "edit_user_name")->text(), QStringLiteral("operator"));
        // The name identifies the account in the requests, so it can be read here but not edited.
        QVERIFY(!child<QLineEdit>(page, "edit_user_name")->isEnabled());
        auto *types = child<QComboBox>(page, "cbx_user_type");
        QCOMPARE(types->count(), 2);
        QCOMPARE(types->currentData().toInt(), 1);
        child<QPushButton>(page, "btn_cancel_user")->click();
        QCOMPARE(view(page), int(CustomSetting::ListView));
        QCOMPARE(cam.sent(kUsers).size(), 1); // Cancel sends and reloads nothing
        QVERIFY(seam.texts().isEmpty());
    }

    // The add form's checks, in their order, and what an accepted account sends.
    void addUser_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("typed");   // typed into both password fields
        QTest::addColumn<QString>("confirm"); // typed into the second; "=" the same
        // Serves both as the index to pick in the type list and as the "Priority" expected in the
        // request, since index 0 is the guest and index 1 the operator.
        QTest::addColumn<int>("type");
        // A translation key, which addUser() turns into the text shown. The names and passwords
        // are literal.
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("sentName");     // empty: nothing sent
        QTest::addColumn<QString>("sentPassword");
        QTest::newRow("blank name") << "   " << "abcd1234" << "=" << 0 << "DeviceConfig.UserNameIsEmpty" << "" << "";
        // Both checks would fail here. The message about the name shows that the name is checked
        // first.
        QTest::newRow("name and password empty") << "" << "" << "=" << 0 << "DeviceConfig.UserNameIsEmpty" << "" << "";
        QTest::newRow("surrounding spaces") << "  viewer " << "abcd1234" << "=" << 1 << "DeviceConfig.AddSuccess"
                                            << "viewer" << "abcd1234";
        QTest::newRow("exact duplicate") << "operator" << "abcd1234" << "=" << 0
                                         << "DeviceConfig.UserNameIsDuplicate" << "" << "";
        // The name is trimmed before it is compared with the list, so spaces cannot hide a
        // duplicate.
        QTest::newRow("duplicate after trimming") << " guest " << "abcd1234" << "=" << 0
                                                  << "DeviceConfig.UserNameIsDuplicate" << "" << "";
        // Names are compared with case, so "Operator" can exist beside "operator".
        QTest::newRow("differs in case only") << "Operator" << "abcd1234" << "=" << 0 << "DeviceConfig.AddSuccess"
                                              << "Operator" << "abcd1234";
        // An empty password has a message of its own, although it is also shorter than the 8
        // characters required.
        QTest::newRow("password empty") << "viewer" << "" << "=" << 0 << "DeviceConfig.PasswordIsEmpty" << "" << "";
        QTest::newRow("password of 7") << "viewer" << "abc1234" << "=" << 0 << "DeviceConfig.PasswordLenIsWrong" << ""
                                       << "";
        QTest::newRow("password of 8") << "viewer" << "abcd1234" << "=" << 0 << "DeviceConfig.AddSuccess" << "viewer"
                                       << "abcd1234";
        QTest::newRow("password of 15") << "viewer" << "abcdefghij12345" << "=" << 0 << "DeviceConfig.AddSuccess"
                                        << "viewer" << "abcdefghij12345";
        // The field stops at 15 characters, so the final "6" is lost in both fields. They still
        // match, and the account is added with the shortened password.
        QTest::newRow("16th character not taken") << "viewer" << "abcdefghij123456" << "=" << 0
                                                  << "DeviceConfig.AddSuccess" << "viewer" << "abcdefghij12345";
        // The symbols and the space are dropped while typing: 15 keys leave "abcdef123", which has
        // 9 characters and so passes the length check.
        QTest::newRow("refused characters not taken") << "viewer" << "ab$c d-e_f1?2!3" << "=" << 0
                                                      << "DeviceConfig.AddSuccess" << "viewer" << "abcdef123";
        // Both entries have 8 characters, so the length check passes and only the comparison can
        // fail.
        QTest::newRow("confirmation differs") << "viewer" << "abcd1234" << "abcd1235" << 0
                                              << "DeviceConfig.ConfirmIsWrong" << "" << "";
    }

    void addUser()
    {
        QFETCH(QString, name);
        QFETCH(QString, typed);
        QFETCH(QString, confirm);
        QFETCH(int, type);
        QFETCH(QString, message);
        QFETCH(QString, sentName);
        QFETCH(QString, sentPassword);

        UsersCamera cam;
        QVERIFY(cam.start());
        HintSeam seam;
        CustomSetting *page = cam.open<CustomSetting>();
        // Turns the table's "=" into the null string that fillAddForm() takes as "type the
        // password again".
        fillAddForm(page, name, typed, confirm == "=" ? QString() : confirm);
        QCOMPARE(view(page), int(CustomSetting::EditView));
        auto *types = child<QComboBox>(page, "cbx_user_type");
        QCOMPARE(types->count(), 2); // never an administrator
        QCOMPARE(types->itemData(1).toInt(), 1);
        // Adding and modifying share one view, and the visible button tells which of the two is
        // under way. isVisibleTo() gives the answer relative to the page, whether or not the page
        // itself is on screen.
        QVERIFY(child<QPushButton>(page, "btn_save_user")->isVisibleTo(page));
        QVERIFY(!child<QPushButton>(page, "btn_modify_user")->isVisibleTo(page));
        types->setCurrentIndex(type);
        child<QPushButton>(page, "btn_save_user")->click();

        // The whole list is compared, so a second message would fail the test as well.
        QCOMPARE(seam.texts(), QStringList{text(qPrintable(message))});
        const QList<QJsonObject> sent = cam.sent(kUsers);
        // A rejected form has sent nothing beyond the first list read, and it stays open for
        // correction.
        if (sentName.isEmpty()) {
            QCOMPARE(sent.size(), 1);
            QCOMPARE(view(page), int(CustomSetting::EditView));
            return;
        }
        QCOMPARE(sent.size(), 3); // the list, the new account, the list again
        // A new account goes out with UserIndex -1, and with the name trimmed and the password as
        // the field accepted it.
        QCOMPARE(sent.at(1), (QJsonObject{{"Type", 1},
                                          {"Ch", 1},
                                          {"Data", QJsonObject{{"UserName", sentName},
                                                               {"UserIndex", -1},
                                                               {"Priority", type},
                                                               {"IP", ""},
                                                               {"Password", sentPassword},
                                                               {"MACAddr", QJsonArray{0, 0, 0, 0, 0, 0}}}}}));
        QCOMPARE(view(page), int(CustomSetting::ListView));
        // The row comes from the reloaded list, so this also shows that the camera stored the
        // account with the right type.
        QVERIFY(rows(page).contains(sentName + "/" + text(type ? "DeviceConfig.Operator" : "DeviceConfig.Guest")));
    }

    // Changing an account sends the entry as listed, its unknown keys included, with the
    // type and password replaced. The administrator's type and a type this client does not
    // know cannot be changed: only the password. No password reaches the debug output.
    void modifyUser_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("priority");
        QTest::addColumn<int>("newType"); // index in the type list; -1: the list is fixed
        QTest::addColumn<QString>("typeText");
        // The text is what both the list row and the type box show before the change, hence
        // "Operator" although the account becomes a guest.
        QTest::newRow("operator to guest") << "operator" << 1 << 0 << text("DeviceConfig.Operator");
        QTest::newRow("administrator") << "admin" << 2 << -1 << text("DeviceConfig.Administrator");
        // A type without a name is shown as its bare number.
        QTest::newRow("type 5") << "installer" << 5 << -1 << "5";
    }

    void modifyUser()
    {
        QFETCH(QString, name);
        QFETCH(int, priority);
        QFETCH(int, newType);
        QFETCH(QString, typeText);

        UsersCamera cam;
        QVERIFY(cam.start());
        // Adds a fourth account with type 5 to the three from start(). This has to happen before
        // the page opens and reads the list.
        QJsonObject list = cam.sim->store(kUsers);
        QJsonArray users = list["UserInfoList"].toArray();
        users.append(user("installer", 3, 5));
        list["UserInfoList"] = users;
        QVERIFY(cam.sim->setStore(kUsers, list));
        HintSeam seam;
        // Static because a message handler is a plain function pointer: its lambda cannot capture
        // a local variable but can use a static one. It outlives the data row, so it is cleared
        // for each.
        static QStringList logged;
        logged.clear();
        // Installed before the page opens, so that everything from reading the list to saving is
        // recorded. The previous handler comes back right after the save.
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) { logged << m; });

        CustomSetting *page = cam.open<CustomSetting>();
        QVERIFY(rows(page).contains(name + "/" + typeText));
        rowButton(page, name, 2)->click();
        auto *types = child<QComboBox>(page, "cbx_user_type");
        QCOMPARE(types->isEnabled(), newType >= 0);
        // A fixed type box holds only the account's current type. Otherwise it offers guest and
        // operator.
        QCOMPARE(types->count(), newType >= 0 ? 2 : 1);
        QCOMPARE(types->currentText(), typeText);
        if (newType >= 0)
            types->setCurrentIndex(newType);
        // Gives "Zq7secret1" for the operator: 10 characters, within the limits of 8 and 15, and
        // distinctive enough to search for in the log.
        const QString password = QStringLiteral("Zq7secret%1").arg(priority);
        QTest::keyClicks(child<QLineEdit>(page, "edit_password"), password);
        QTest::keyClicks(child<QLineEdit>(page, "edit_confirm_password"), password);
        child<QPushButton>(page, "btn_modify_user")->click();
        qInstallMessageHandler(previous);

        QCOMPARE(seam.texts(), trList({"DeviceConfig.ModifySuccess"}));
        QJsonObject expected;
        // Starts from the entry as the camera lists it, without the password, so that UserIndex,
        // IP, MACAddr and Reserve are all expected back unchanged.
        for (const QJsonValue &v : users)
            if (v.toObject().value("UserName") == name)
                expected = listed(v.toObject());
        // The list index doubles as the new priority: the operator goes from 1 to 0. With a fixed
        // list the old value stays, 2 for the administrator and 5 for the installer.
        expected["Priority"] = newType >= 0 ? newType : priority;
        expected["Password"] = password;
        QCOMPARE(cam.sent(kUsers).at(1), (QJsonObject{{"Type", 1}, {"Ch", 1}, {"Data", expected}}));
        QCOMPARE(view(page), int(CustomSetting::ListView));
        QCOMPARE(cam.sent(kUsers).size(), 3);
        for (const QString &line : qAsConst(logged))
            QVERIFY2(!line.contains(password), qPrintable(line));
    }

    // Deleting asks first; declining sends nothing, confirming removes the account.
    void deleteUser()
    {
        UsersCamera cam;
        QVERIFY(cam.start());
        HintSeam seam;
        CustomSetting *page = cam.open<CustomSetting>();
        // The answer has to be queued before the click, because the question is asked and answered
        // while the click is handled. 0 declines and 1 confirms.
        seam.queueAnswer(0);
        rowButton(page, "guest", 3)->click();
        QCOMPARE(seam.shown().last().text, text("DeviceConfig.DeleteTip"));
        QVERIFY(seam.shown().last().buttonsShown);
        QCOMPARE(cam.sent(kUsers).size(), 1);

        seam.queueAnswer(1);
        rowButton(page, "guest", 3)->click();
        // The account is deleted by name alone; its index is not sent.
        QCOMPARE(cam.sent(kUsers).at(1),
                 (QJsonObject{{"Type", 2}, {"Ch", 1}, {"Data", QJsonObject{{"UserName", "guest"}}}}));
        QCOMPARE(seam.texts().last(), text("DeviceConfig.DeleteSuccess"));
        QCOMPARE(rows(page), (QStringList{"admin/" + text("DeviceConfig.Administrator"),
                                          "operator/" + text("DeviceConfig.Operator")}));
    }

    // An account's rights: read, shown, and written back with only the boxes the operator
    // changed; other positions and keys go back as read.
    void rightsRoundTrip()
    {
        UsersCamera cam;
        QVERIFY(cam.start());
        // Positions 0, 1 and 9 are on but have no box, and "LocalRight" and "Extra" do not appear
        // on the page. All of them must survive the save.
        const QJsonObject read{{"RemoteRight", rightsOf({0, 1, 2, 3, 9, 13})}, {"LocalRight", rightsOf({0, 1})},
                               {"Extra", "kept"}};
        // setStore() is given the whole object, so one account's entry is changed in a copy that
        // keeps the other accounts.
        QJsonObject rights = cam.sim->store(kRights);
        QJsonObject users = rights["Users"].toObject();
        users["operator"] = read;
        rights["Users"] = users;
        QVERIFY(cam.sim->setStore(kRights, rights));
        HintSeam seam;
        CustomSetting *page = cam.open<CustomSetting>();
        rowButton(page, "operator", 4)->click();
        QCOMPARE(view(page), int(CustomSetting::RightsView));
        QCOMPARE(cam.sent(kRights).first(),
                 (QJsonObject{{"Type", 0}, {"Ch", 1}, {"Data", QJsonObject{{"UserName", "operator"}}}}));
        for (int i = 0; i < 7; ++i) {
            const int p = kRightPositions[i];
            // Of the positions that are on, only 2, 3 and 13 have a box.
            QCOMPARE(child<QCheckBox>(page, kRightBoxes[i])->isChecked(), p == 2 || p == 3 || p == 13);
        }

        child<QCheckBox>(page, "chx_remote_playback")->click(); // position 2 off
        child<QCheckBox>(page, "chx_remote_preview")->click();  // position 7 on
        child<QPushButton>(page, "btn_save_allow")->click();
        QCOMPARE(seam.texts(), trList({"DeviceConfig.ModifySuccess"}));
        QJsonObject expected = read;
        // Starting from 0, 1, 2, 3, 9, 13, the clicks take out 2 and add 7. The write also names
        // the account, which the stored rights did not.
        expected["RemoteRight"] = rightsOf({0, 1, 3, 7, 9, 13});
        expected["UserName"] = "operator";
        QCOMPARE(cam.sent(kRights).last(), (QJsonObject{{"Type", 1}, {"Ch", 1}, {"Data", expected}}));
        QCOMPARE(view(page), int(CustomSetting::ListView));
        QCOMPARE(cam.sent(kUsers).size(), 1); // no reload

        // Unchanged, the same rights go back as read.
        rowButton(page, "operator", 4)->click();
        // No box is touched this time, so the rights stored by the first save must come back
        // identical, with no change lost or made twice.
        child<QPushButton>(page, "btn_save_allow")->click();
        QCOMPARE(cam.sent(kRights).last().value("Data").toObject(), expected);
    }

    // Rights the camera did not list can be neither shown nor written; an empty list
    // leaves nothing to save.
    void shortRights_data()
    {
        QTest::addColumn<int>("size");
        // Positions 0 to 6 exist, so the boxes for 7 and 13, preview and reboot, have nothing
        // behind them.
        QTest::newRow("7 positions") << 7;
        QTest::newRow("none") << 0;
    }

    void shortRights()
    {
        QFETCH(int, size);
        UsersCamera cam;
        QVERIFY(cam.start());
        QJsonObject rights = cam.sim->store(kRights);
        QJsonObject users = rights["Users"].toObject();
        users["guest"] = QJsonObject{{"RemoteRight", rightsOf({2, 6}, size)}};
        rights["Users"] = users;
        QVERIFY(cam.sim->setStore(kRights, rights));
        HintSeam seam;
        CustomSetting *page = cam.open<CustomSetting>();
        rowButton(page, "guest", 4)->click();
        // A box is usable only if its position lies inside the array the camera sent.
        for (int i = 0; i < 7; ++i)
            QCOMPARE(child<QCheckBox>(page, kRightBoxes[i])->isEnabled(), kRightPositions[i] < size);
        QCOMPARE(child<QPushButton>(page, "btn_save_allow")->isEnabled(), size > 0);
        if (size == 0) {
            // A click on the disabled button would do nothing, so the slot is called directly to
            // show that it refuses by itself. The only request remains the read.
            page->slot_save_permission();
            QCOMPARE(cam.sent(kRights).size(), 1);
            QVERIFY(seam.texts().isEmpty());
            return;
        }
        child<QCheckBox>(page, "chx_remote_log")->click();
        child<QPushButton>(page, "btn_save_allow")->click();
        // Position 5 joins 2 and 6, and the array keeps its 7 entries instead of being padded to
        // 16.
        QCOMPARE(cam.lastData(kRights),
                 (QJsonObject{{"RemoteRight", rightsOf({2, 5, 6}, size)}, {"UserName", "guest"}}));
    }

    // A failed rights read leaves the view with cleared boxes, and its Save sends nothing:
    // not even the rights read before for another account, whichever way the read failed.
    void rightsSaveNeedsThatUsersRead_data()
    {
        ipcbench::faultColumns();
        for (const ipcbench::Fault &f : ipcbench::faults()) {
            if (f.fault.contains("dropResult"))
                continue; // an answer without "Result" is a read that worked
            // Not every fault has a frame message of its own. Those without one get an empty
            // string, which is passed on to outcome().
            QTest::newRow(f.name) << f.fault << f.usable << (f.frameKey ? text(f.frameKey) : QString());
        }
    }

    void rightsSaveNeedsThatUsersRead()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, usable);
        QFETCH(QString, frameText);
        UsersCamera cam;
        QVERIFY(cam.start());
        const QJsonObject stored = cam.sim->store(kRights);
        HintSeam seam;
        CustomSetting *page = cam.open<CustomSetting>();
        // This read succeeds and ticks a box, which leaves earlier rights behind that the failed
        // read for the operator must not show or save.
        rowButton(page, "guest", 4)->click();
        QVERIFY(child<QCheckBox>(page, "chx_remote_preview")->isChecked());
        child<QPushButton>(page, "btn_cancel_allow")->click();
        // The fault is set only now, so that it hits the operator's read and not the guest's.
        QVERIFY(cam.sim->setFault(kRights, fault));
        rowButton(page, "operator", 4)->click();
        QVERIFY(cam.sim->clearFaults()); // a write, were one sent, would reach the camera
        QCOMPARE(view(page), int(CustomSetting::RightsView));
        for (const char *box : kRightBoxes)
            QVERIFY(!child<QCheckBox>(page, box)->isChecked());
        child<QPushButton>(page, "btn_save_allow")->click();
        // Two messages are expected in order: the one for the failed read, then one more because
        // Save finds no rights to write.
        QCOMPARE(seam.texts(), outcome(fault, usable, frameText, "DeviceConfig.GetPermissionFailed")
                                   + trList({"DeviceConfig.GetPermissionFailed"}));
        for (const QJsonObject &request : cam.sent(kRights))
            QCOMPARE(request.value("Type").toInt(), 0); // reads only
        QCOMPARE(cam.sim->store(kRights), stored);
        QCOMPARE(view(page), int(CustomSetting::RightsView));
    }

    // The camera's failures on the list read, on adding an account and on saving rights.
    void failures_data() { faultRows(); }
    void failures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, usable);
        QFETCH(QString, frameText);
        // With "result" in the fault the camera answers but refuses the request and leaves its
        // store alone. Other faults spoil only the answer, after the request has taken effect.
        const bool refused = fault.contains("result");
        // An answer counts as success only if it can be read and is not a refusal.
        const bool works = usable && !refused;
        {
            UsersCamera cam;
            QVERIFY(cam.start());
            HintSeam seam;
            CustomSetting *page = cam.openWithFault<CustomSetting>(kUsers, fault);
            QCOMPARE(seam.texts(), outcome(fault, usable, frameText, "DeviceConfig.GetUserListFailed"));
            QCOMPARE(rows(page).size(), works ? 3 : 0);
            // Without the list, no account is added.
            const int before = cam.sent(kUsers).size();
            fillAddForm(page, "viewer", "abcd1234");
            child<QPushButton>(page, "btn_save_user")->click();
            // Counted from the number sent before the click, so the result does not depend on how
            // many requests the faulty list read took. The two extra ones are the write and the
            // reload.
            QCOMPARE(cam.sent(kUsers).size(), before + (works ? 2 : 0));
            QCOMPARE(seam.texts().last(), text(works ? "DeviceConfig.AddSuccess" : "DeviceConfig.GetUserListFailed"));
        }
        {
            UsersCamera cam;
            QVERIFY(cam.start());
            HintSeam seam;
            CustomSetting *page = cam.open<CustomSetting>();
            fillAddForm(page, "viewer", "abcd1234");
            cam.clickWithFault(child<QPushButton>(page, "btn_save_user"), kUsers, fault);
            // Only the first message is compared, so one that might follow from reloading the list
            // does not matter here.
            QCOMPARE(seam.texts().mid(0, 1), outcome(fault, usable, frameText, "DeviceConfig.AddUserFailed",
                                                     "DeviceConfig.AddSuccess"));
            QCOMPARE(cam.sent(kUsers).at(1).value("Data").toObject().value("UserName").toString(), QStringLiteral("viewer"));
            // A refused or unanswered add keeps the form as it was filled in.
            QCOMPARE(view(page), int(works ? CustomSetting::ListView : CustomSetting::EditView));
            if (!works)
                QCOMPARE(child<QLineEdit>(page, "edit_password")->text(), QStringLiteral("abcd1234"));
            // A refused add leaves the three accounts. With the other faults there are four even
            // when the page reports a failure, because the camera had already stored the account.
            QCOMPARE(cam.sim->store(kUsers).value("UserInfoList").toArray().size(), refused ? 3 : 4);
        }
        {
            UsersCamera cam;
            QVERIFY(cam.start());
            HintSeam seam;
            CustomSetting *page = cam.open<CustomSetting>();
            // The guest's rights are read without a fault, so the fault that follows meets only
            // the save.
            rowButton(page, "guest", 4)->click();
            child<QCheckBox>(page, "chx_remote_reboot")->click();
            cam.clickWithFault(child<QPushButton>(page, "btn_save_allow"), kRights, fault);
            QCOMPARE(seam.texts(), outcome(fault, usable, frameText, "DeviceConfig.SetPermissionFailed",
                                           "DeviceConfig.ModifySuccess"));
            // A failed save keeps the rights view open, as a failed add keeps its form.
            QCOMPARE(view(page), int(works ? CustomSetting::ListView : CustomSetting::RightsView));
            // The write (a connection dropped under a reused one is tried once more by
            // the transport) carries the box the operator turned on.
            QVERIFY(cam.sent(kRights).size() >= 2);
            // Position 13 is the reboot box. The last request is examined because a repeated write
            // comes after the first.
            QCOMPARE(cam.lastData(kRights).value("RemoteRight").toArray().at(13).toInt(), 1);
        }
    }

private:
    // Held as a member so that the program directory made in initTestCase() lasts through all the
    // tests.
    std::unique_ptr<TempProgramDir> m_dir;
};

// Creates the application object that widgets need and runs the private slots. The .moc include
// has to stay, since the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestIpcUsers)
#include "tst_ipcusers.moc"
