// The recorder's user accounts page against the simulated recorder: the table by level,
// the checks before an add, the objects added, modified and deleted, the rights view,
// and the failures of each request.
#include "AccountSetting.h"
#include "LanguageConfig.h"
#include "NvrPageBench.h"
#include "TempProgramDir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>

using namespace nvrbench;

namespace {

const QString kUsers = QStringLiteral("frmUserManage");
const QString kRights = QStringLiteral("frmUserRights_V2");

// Fills the same six members that an added user is expected to send, so a list put into the
// simulated recorder has the shape of a real one. The priority is the level that decides the text
// in the second column and whether a Delete button exists.
QJsonObject user(const char *name, int priority, int index)
{
    return QJsonObject{{"UserName", name}, {"Password", "Secret123"}, {"Priority", priority}, {"UserIndex", index},
                       {"IP", ""},         {"MACAddr", QJsonArray{0, 0, 0, 0, 0, 0}}};
}

// A cell without an item yields an empty string instead of being skipped, so the result has one
// entry per row. That lets a position found in one column be used in another, as modify() does to
// find a user's level.
QStringList column(QTableWidget *table, int c)
{
    QStringList out;
    for (int r = 0; r < table->rowCount(); ++r)
        out << (table->item(r, c) ? table->item(r, c)->text() : QString());
    return out;
}

// Matches the exact name in the first column and returns the button in column c of that row: 2
// opens modify mode, 3 deletes. The result is null for an unknown name or a cell without a button.
// The tests click it unchecked, so the name must be in the table and, for column 3, have a
// deletable level.
QPushButton *rowButton(QTableWidget *table, const QString &name, int c)
{
    for (int r = 0; r < table->rowCount(); ++r)
        if (table->item(r, 0) && table->item(r, 0)->text() == name)
            return qobject_cast<QPushButton *>(table->cellWidget(r, c));
    return nullptr;
}

// Both pointers stay null until openPage() succeeds, and the helpers below it use them unchecked,
// so a test calls start(), then openPage(), then the rest. A store or fault meant for the first
// list read has to be set between those two calls.
struct AccountsBench : Bench {
    AccountSetting *page = nullptr;
    QTableWidget *table = nullptr;

    bool openPage()
    {
        page = open<AccountSetting>("ROUTINE", "USER");
        // The table is only looked up on a page that opened. The pointer then serves as the
        // result, so a missing page and a missing table both return false.
        table = page ? child<QTableWidget>(page, "tw_user") : nullptr;
        return table;
    }
    int view() const { return child<QStackedWidget>(page, "stackedWidget")->currentIndex(); }
    QLineEdit *edit(const char *name) const { return child<QLineEdit>(page, name); }
    QPushButton *button(const char *name) const { return child<QPushButton>(page, name); }
    // Sends real key events, so the field's own limits on length and characters apply to what ends
    // up in it. Typing "Ab-cd_12.34" into the password field, for instance, leaves "Abcd1234".
    // Clearing first keeps a second call from appending to the earlier text.
    void type(const char *field, const QString &value) const
    {
        edit(field)->clear();
        QTest::keyClicks(edit(field), value);
    }
    // Keeps the user requests whose "Type" is not 0, in the order sent: 1 for an add or a modify,
    // 2 for a delete. List reads, including the reload after a change, are Type 0 and therefore do
    // not disturb the exact comparisons in the tests.
    QList<QJsonObject> writes() const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &r : requests(kUsers))
            if (r.value("Type").toInt() != 0)
                out << r;
        return out;
    }
};

} // namespace

class TestNvrAccounts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Created before the language table is loaded and kept in a member, so the object lives as
        // long as the test class. Qt Test runs this function before the data functions, which
        // matters because addChecks_data() already looks up texts. If it fails, no test runs.
        m_dir = std::make_unique<TempProgramDir>(true);
        QVERIFY(loadLanguageTable(QStringLiteral("en-ww"), "parse error"));
    }

    // The administrator heads the table wherever the recorder lists it; levels 0 and 1,
    // and a level the page does not name, have no Delete button.
    void tableByLevel()
    {
        AccountsBench b;
        QVERIFY(b.start());
        // The administrator is deliberately third here. The expected table moves only that entry
        // to the top and leaves the others in the recorder's order: op, default, odd, guest,
        // nobody.
        QVERIFY(b.sim->setStore(kUsers, QJsonObject{{"UserInfoList",
                                                     QJsonArray{user("<b>op</b>", 2, 2), user("default", 1, 1),
                                                                user("admin", 0, 0), user("odd", 7, 3),
                                                                user("guest", 3, 4), user("nobody", 4, 5)}}}));
        QVERIFY(b.openPage());
        QCOMPARE(b.lastRequest(kUsers), (QJsonObject{{"Type", 0}, {"Ch", 1}, {"Data", QJsonObject()}}));
        QCOMPARE(column(b.table, 0), (QStringList{"admin", "<b>op</b>", "default", "odd", "guest", "nobody"}));
        // Level 7 has no name on the page and appears as its number. The name with markup in the
        // column before must come back character for character.
        QCOMPARE(column(b.table, 1), (QStringList{text("DeviceConfig.Administrator"), text("DeviceConfig.Operator"),
                                                  "Default", "7", text("DeviceConfig.Guest"), text("NvrConfig.None")}));
        for (int r = 0; r < b.table->rowCount(); ++r) {
            QVERIFY(qobject_cast<QPushButton *>(b.table->cellWidget(r, 2)));
            // The names with levels 2, 3 and 4. The cell of the other rows must hold no widget at
            // all, not just a disabled button.
            const bool deletable = QStringList{"<b>op</b>", "guest", "nobody"}.contains(b.table->item(r, 0)->text());
            QCOMPARE(b.table->cellWidget(r, 3) != nullptr, deletable);
        }
        QCOMPARE(b.table->columnWidth(2), 100);
        // The two name columns share what is left after 220 pixels, by integer division: a table
        // 601 wide gives (601 - 220) / 2 = 190.
        QCOMPARE(b.table->columnWidth(0), (b.table->width() - 220) / 2);
        QCOMPARE(b.view(), int(AccountSetting::ListView));
        QVERIFY(b.seam.texts().isEmpty());
    }

    // The checks before an add, in their order; an add that passes them sends exactly the
    // new user and reloads the table.
    void addChecks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("message"); // empty: added
        // Each rejected row isolates one check or fixes its place in the order. Here both
        // passwords are valid, so only the name can be at fault, and three blanks count as empty.
        QTest::newRow("blank name") << "   " << "Abcd1234" << "Abcd1234" << text("DeviceConfig.UserNameIsEmpty");
        QTest::newRow("name taken") << "guest" << "Abcd1234" << "Abcd1234" << text("DeviceConfig.UserNameIsDuplicate");
        // Names are compared with case, so "GUEST" is a new user beside "guest".
        QTest::newRow("name taken in another case") << "GUEST" << "Abcd1234" << "Abcd1234" << QString();
        QTest::newRow("name with blanks around") << "  night " << "Abcd1234" << "Abcd1234" << QString();
        // The confirmation differs as well, so this row also shows that the empty password is
        // reported before the mismatch.
        QTest::newRow("empty password") << "night" << "" << "Abcd1234" << text("DeviceConfig.PasswordIsEmpty");
        QTest::newRow("7 characters") << "night" << "Abcd123" << "Abcd123" << text("DeviceConfig.PasswordLenIsWrong");
        QTest::newRow("8 characters") << "night" << "Abcd1234" << "Abcd1234" << QString();
        QTest::newRow("15 characters") << "night" << "Abcdefgh1234567" << "Abcdefgh1234567" << QString();
        // The field drops the 16th character, so the password matches the 15 characters typed as
        // confirmation and the add goes through.
        QTest::newRow("16 typed, 15 kept") << "night" << "Abcdefgh12345678" << "Abcdefgh1234567" << QString();
        QTest::newRow("signs not admitted") << "night" << "Ab-cd_12.34" << "Abcd1234" << QString();
        QTest::newRow("confirmation differs") << "night" << "Abcd1234" << "Abcd1235" << text("DeviceConfig.ConfirmIsWrong");
    }

    void addChecks()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, confirm);
        QFETCH(QString, message);

        AccountsBench b;
        QVERIFY(b.start());
        QVERIFY(b.openPage());
        LogCapture log;
        b.button("btn_add")->click();
        QCOMPARE(b.view(), int(AccountSetting::EditView));
        // Add and modify share one view and differ in their buttons. isVisibleTo() asks for
        // visibility relative to the page, so the answer does not depend on the window itself
        // being on screen.
        QVERIFY(b.button("btn_save_user")->isVisibleTo(b.page));
        QVERIFY(!b.button("btn_modify_user")->isVisibleTo(b.page));
        QVERIFY(!b.button("btn_permission")->isVisibleTo(b.page));
        auto *levels = child<QComboBox>(b.page, "cbx_user_type");
        // A new user can get level 2, 3 or 4, in that order, with 2 preselected. Index 1 is
        // therefore the level 3 expected in the request below.
        QCOMPARE(levels->count(), 3);
        QCOMPARE(levels->currentData().toInt(), 2);
        levels->setCurrentIndex(1); // Guest
        b.type("edit_user_name", name);
        b.type("edit_password", password);
        b.type("edit_confirm_password", confirm);
        // Read back before saving for two reasons: the field may hold less than was typed, and a
        // successful add empties it. The expected request and the log check both use this text.
        const QString typed = b.edit("edit_password")->text();
        QVERIFY(typed.size() <= 15);
        b.button("btn_save_user")->click();

        // A failed check shows its one message, sends nothing and stays in the edit view, so the
        // entries can be corrected.
        if (!message.isEmpty()) {
            QCOMPARE(b.seam.texts(), QStringList{message});
            QVERIFY(b.writes().isEmpty());
            QCOMPARE(b.view(), int(AccountSetting::EditView));
            return;
        }
        // The name goes out trimmed, "  night " as "night", and the index is -1 because the user
        // has no entry in the list yet.
        const QJsonObject added{{"UserName", name.trimmed()}, {"UserIndex", -1},   {"Priority", 3},
                                {"IP", ""},                   {"Password", typed}, {"MACAddr", QJsonArray{0, 0, 0, 0, 0, 0}}};
        QCOMPARE(b.writes(), (QList<QJsonObject>{{{"Type", 1}, {"Ch", 1}, {"Data", added}}}));
        QCOMPARE(b.seam.texts(), texts({"DeviceConfig.AddSuccess"}));
        QCOMPARE(b.view(), int(AccountSetting::ListView));
        QVERIFY(column(b.table, 0).contains(name.trimmed()));
        QVERIFY(b.edit("edit_password")->text().isEmpty());
        QVERIFY(b.edit("edit_confirm_password")->text().isEmpty());
        // The password must not reach the log, neither while it is typed nor when the request is
        // sent.
        QVERIFY(!log.contains(typed));
    }

    // Modify sends the listed entry with only "Priority" and "Password" replaced; the
    // administrator's and the default user's level cannot change.
    void modify()
    {
        AccountsBench b;
        QVERIFY(b.start());
        QVERIFY(b.openPage());
        LogCapture log;
        // Passwords typed earlier never carry over into modify mode.
        b.button("btn_add")->click();
        b.type("edit_password", "Leftover1");
        b.button("btn_cancel_user")->click();
        QCOMPARE(b.view(), int(AccountSetting::ListView));

        rowButton(b.table, "admin", 2)->click();
        auto *levels = child<QComboBox>(b.page, "cbx_user_type");
        // The level box is refilled each time the view opens: one locked entry for the
        // administrator here, three choices for operator1 below. The widget stays the same, so the
        // pointer can be reused.
        QCOMPARE(levels->count(), 1);
        QVERIFY(!levels->isEnabled());
        QCOMPARE(levels->currentText(), text("DeviceConfig.Administrator"));
        QVERIFY(!b.edit("edit_user_name")->isEnabled());
        QCOMPARE(b.edit("edit_user_name")->text(), QStringLiteral("admin"));
        QVERIFY(b.edit("edit_password")->text().isEmpty());
        QVERIFY(b.button("btn_permission")->isVisibleTo(b.page));
        b.button("btn_cancel_user")->click();

        rowButton(b.table, "operator1", 2)->click();
        QCOMPARE(levels->count(), 3);
        QVERIFY(levels->isEnabled());
        QCOMPARE(levels->currentData().toInt(), 2);
        levels->setCurrentIndex(2); // None
        b.type("edit_password", "Newpass77");
        // One character off, so the first attempt must stop at the confirmation. The view and the
        // other entries stay, which is why only the confirmation is typed again before the second
        // click.
        b.type("edit_confirm_password", "Newpass76");
        b.button("btn_modify_user")->click();
        QCOMPARE(b.seam.texts(), texts({"DeviceConfig.ConfirmIsWrong"}));
        QVERIFY(b.writes().isEmpty());
        b.type("edit_confirm_password", "Newpass77");
        b.button("btn_modify_user")->click();

        // The store is read after the save, so this is already the modified entry, third after
        // admin and default. Writing the two new values into a copy changes nothing if the save
        // arrived, which the comparison of listed and expected checks.
        QJsonObject listed = b.sim->store(kUsers).value("UserInfoList").toArray().at(2).toObject();
        QCOMPARE(listed.value("UserName").toString(), QStringLiteral("operator1"));
        QJsonObject expected = listed; // the entry as listed, with the two members replaced
        expected["Priority"] = 4;
        expected["Password"] = "Newpass77";
        QCOMPARE(b.writes(), (QList<QJsonObject>{{{"Type", 1}, {"Ch", 1}, {"Data", expected}}}));
        QCOMPARE(listed, expected);
        QCOMPARE(b.seam.texts().last(), text("DeviceConfig.ModifySuccess"));
        QCOMPARE(b.view(), int(AccountSetting::ListView));
        QCOMPARE(column(b.table, 1).at(column(b.table, 0).indexOf("operator1")), text("NvrConfig.None"));
        QVERIFY(!log.contains("Newpass77"));
        QVERIFY(!log.contains("Leftover1"));
    }

    // A delete goes out only after the operator confirmed it.
    void deleteConfirmedOrDeclined()
    {
        AccountsBench b;
        QVERIFY(b.start());
        QVERIFY(b.openPage());
        // The answer has to be queued before the click, because the question is asked while the
        // click is being handled. 0 declines and 1 confirms.
        b.seam.queueAnswer(0);
        rowButton(b.table, "operator2", 3)->click();
        QCOMPARE(b.seam.texts(), texts({"DeviceConfig.DeleteTip"}));
        QVERIFY(b.seam.shown().last().buttonsShown);
        QVERIFY(b.writes().isEmpty());

        b.seam.queueAnswer(1);
        rowButton(b.table, "operator2", 3)->click();
        // The delete carries only the name, not the whole entry as a modify does.
        QCOMPARE(b.writes(), (QList<QJsonObject>{{{"Type", 2}, {"Ch", 1}, {"Data", QJsonObject{{"UserName", "operator2"}}}}}));
        QCOMPARE(b.seam.texts().last(), text("DeviceConfig.DeleteSuccess"));
        QCOMPARE(column(b.table, 0), (QStringList{"admin", "default", "operator1", "guest"}));
    }

    // The rights view from modify mode: read for that user, shown, and saved with the seven
    // rights the page shows written over the rest.
    void rightsReadAndSaved()
    {
        AccountsBench b;
        QVERIFY(b.start());
        QVERIFY(b.openPage());
        LogCapture log;
        rowButton(b.table, "operator1", 2)->click();
        b.button("btn_permission")->click();
        QCOMPARE(b.view(), int(AccountSetting::RightsView));
        QCOMPARE(b.lastRequest(kRights),
                 (QJsonObject{{"Type", 0}, {"Ch", 1}, {"Data", QJsonObject{{"UserName", "operator1"}}}}));
        // Taken before the save, because the store is changed by it. The rights are stored per
        // user name.
        const QJsonObject before = b.sim->store(kRights).value("operator1").toObject();
        const QJsonArray rights = before.value("RemoteRight").toArray();
        // Pairs each box with its position in "RemoteRight". The positions do not follow the order
        // on the page, and the highest is 13, so all boxes are enabled only for an array of at
        // least 14 entries.
        const QList<QPair<const char *, int>> boxes{{"chx_remote_preview", 7}, {"chx_remote_playback", 2},
                                                    {"chx_remote_parameter", 3}, {"chx_remote_voice", 6},
                                                    {"chx_remote_log", 5}, {"chx_remote_upgrade", 4},
                                                    {"chx_remote_reboot", 13}};
        for (const auto &box : boxes) {
            QCOMPARE(child<QCheckBox>(b.page, box.first)->isChecked(), rights.at(box.second).toInt() == 1);
            QVERIFY(child<QCheckBox>(b.page, box.first)->isEnabled());
        }
        // One box goes on and one goes off, so both directions are covered: position 4 becomes 1
        // and position 7 becomes 0. Every other entry and member must go back as it was read.
        child<QCheckBox>(b.page, "chx_remote_upgrade")->setChecked(true);
        child<QCheckBox>(b.page, "chx_remote_preview")->setChecked(false);
        b.button("btn_save_allow")->click();

        QJsonObject expected = before;
        QJsonArray changed = rights;
        changed[4] = 1;
        changed[7] = 0;
        expected["RemoteRight"] = changed;
        QCOMPARE(b.lastRequest(kRights), (QJsonObject{{"Type", 1}, {"Ch", 1}, {"Data", expected}}));
        QCOMPARE(b.sim->store(kRights).value("operator1").toObject(), expected);
        QCOMPARE(b.seam.texts(), texts({"DeviceConfig.ModifySuccess"}));
        QCOMPARE(b.view(), int(AccountSetting::ListView));
        QVERIFY(log.lines().filter("RemoteRight").isEmpty());
    }

    // Rights are bounds-checked and belong to one user: a short array disables what it
    // lacks, a right other than 0 and 1 goes back as reported unless its box was toggled,
    // and after a failed read nothing of the user shown before is kept or sent.
    void rightsOfOneUserOnly()
    {
        AccountsBench b;
        QVERIFY(b.start());
        QJsonObject rights = b.sim->store(kRights);
        QJsonObject guest = rights.value("guest").toObject();
        // Five entries cover positions 0 to 4, so only the boxes for 2, 3 and 4 can be used; those
        // for 5, 6, 7 and 13 are disabled. The value 2 at position 2 shows as unchecked.
        guest["RemoteRight"] = QJsonArray{0, 0, 2, 1, 0};
        rights["guest"] = guest;
        QVERIFY(b.sim->setStore(kRights, rights));
        QVERIFY(b.openPage());

        rowButton(b.table, "guest", 2)->click();
        b.button("btn_permission")->click();
        for (const char *name : {"chx_remote_playback", "chx_remote_parameter", "chx_remote_upgrade"})
            QVERIFY(child<QCheckBox>(b.page, name)->isEnabled());
        for (const char *name : {"chx_remote_preview", "chx_remote_voice", "chx_remote_log", "chx_remote_reboot"})
            QVERIFY(!child<QCheckBox>(b.page, name)->isEnabled());
        QVERIFY(!child<QCheckBox>(b.page, "chx_remote_playback")->isChecked());
        child<QCheckBox>(b.page, "chx_remote_upgrade")->setChecked(true);
        b.button("btn_save_allow")->click();
        // Only position 4 was toggled. The 2 is not flattened to 0 although its box is unchecked,
        // and the array is not padded beyond five entries.
        guest["RemoteRight"] = QJsonArray{0, 0, 2, 1, 1};
        QCOMPARE(b.lastRequest(kRights).value("Data").toObject(), guest);

        // Another user whose read fails: nothing shown, nothing sent.
        rowButton(b.table, "operator1", 2)->click();
        // Set after modify mode is open and before the rights are requested, so that the rights
        // read is what fails.
        QVERIFY(b.sim->setFault(kRights, fault("Result 3")));
        b.button("btn_permission")->click();
        for (QCheckBox *box : b.page->findChild<QWidget *>("page_allow")->findChildren<QCheckBox *>()) {
            QVERIFY(!box->isChecked());
            QVERIFY(!box->isEnabled());
        }
        // Counted after the failed read, which is a request itself. The save must add none.
        const int sent = b.requests(kRights).size();
        b.button("btn_save_allow")->click();
        QCOMPARE(b.requests(kRights).size(), sent);
        // The first message is the success of the guest's save. The failed read then tells its
        // failure, and the refused save tells the same one again.
        QCOMPARE(b.seam.texts().mid(1), texts({"DeviceConfig.GetPermissionFailed", "DeviceConfig.GetPermissionFailed"}));
    }

    // Each request of the page under each fault: its message, and the table and view it
    // leaves.
    void failures_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("fault");
        // Four requests under six faults give 24 rows, named like "add, Result 3".
        for (const char *request : {"list", "add", "delete", "rights save"})
            for (const char *f : {"http error", "not JSON", "not an object", "dropped", "Result 3", "no Result"})
                QTest::addRow("%s, %s", request, f) << QString::fromLatin1(request) << QString::fromLatin1(f);
    }

    void failures()
    {
        QFETCH(QString, request);
        QFETCH(QString, fault);

        AccountsBench b;
        QVERIFY(b.start());
        // An answer without "Result" counts as success. For the other faults, a text from
        // transportText() is the message expected; when it is empty, the request's own failure
        // message is.
        const bool ok = fault == QLatin1String("no Result");
        const QString transport = transportText(fault);
        if (request == QLatin1String("list")) {
            // The fetched variable hides the function of the same name, hence the qualified call.
            // The fault is set before the page opens so that it meets the first list read.
            QVERIFY(b.sim->setFault(kUsers, nvrbench::fault(fault)));
            QVERIFY(b.openPage());
            QCOMPARE(b.table->rowCount(), ok ? 5 : 0);
            const QString expected = ok ? QString() : !transport.isEmpty() ? transport : text("NvrConfig.GetUserListFailed");
            QCOMPARE(b.seam.texts(), expected.isEmpty() ? QStringList() : QStringList{expected});
            // Without a good list a name cannot be checked against it: nothing is added.
            b.button("btn_add")->click();
            // A name that is taken on purpose: with a good list the duplicate is reported, without
            // one the missing list is. Either way nothing is written.
            b.type("edit_user_name", "guest");
            b.type("edit_password", "Abcd1234");
            b.type("edit_confirm_password", "Abcd1234");
            b.button("btn_save_user")->click();
            QCOMPARE(b.writes().size(), 0);
            QCOMPARE(b.seam.texts().last(),
                     text(ok ? "DeviceConfig.UserNameIsDuplicate" : "NvrConfig.GetUserListFailed"));
            return;
        }
        // For the remaining requests the page opens undisturbed, and the fault is set just before
        // the click that sends the request under test.
        QVERIFY(b.openPage());
        const char *failedKey = "DeviceConfig.AddUserFailed";
        const char *successKey = "DeviceConfig.AddSuccess";
        if (request == QLatin1String("add")) {
            b.button("btn_add")->click();
            b.type("edit_user_name", "night");
            b.type("edit_password", "Abcd1234");
            b.type("edit_confirm_password", "Abcd1234");
            QVERIFY(b.sim->setFault(kUsers, nvrbench::fault(fault)));
            b.button("btn_save_user")->click();
        } else if (request == QLatin1String("delete")) {
            failedKey = "DeviceConfig.DeleteUserFailed";
            successKey = "DeviceConfig.DeleteSuccess";
            b.seam.queueAnswer(1);
            QVERIFY(b.sim->setFault(kUsers, nvrbench::fault(fault)));
            rowButton(b.table, "guest", 3)->click();
        } else {
            failedKey = "DeviceConfig.SetPermissionFailed";
            successKey = "DeviceConfig.ModifySuccess";
            rowButton(b.table, "guest", 2)->click();
            b.button("btn_permission")->click();
            // The rights have been read by now, so the fault meets the save alone.
            QVERIFY(b.sim->setFault(kRights, nvrbench::fault(fault)));
            b.button("btn_save_allow")->click();
        }
        const QString expected = ok ? text(successKey) : !transport.isEmpty() ? transport : text(failedKey);
        // Only the last message is compared, because a delete shows its question first.
        QCOMPARE(b.seam.texts().last(), expected);
        if (request == QLatin1String("add"))
            QCOMPARE(b.view(), int(ok ? AccountSetting::ListView : AccountSetting::EditView));
        if (request == QLatin1String("rights save"))
            QCOMPARE(b.view(), int(ok ? AccountSetting::ListView : AccountSetting::RightsView));
        // After a failed add the typed password is still there, so the operator can try again
        // without retyping it.
        if (!ok && request == QLatin1String("add"))
            QCOMPARE(b.edit("edit_password")->text(), QStringLiteral("Abcd1234"));
    }

private:
    std::unique_ptr<TempProgramDir> m_dir;
};

// Supplies main() with the application object that widgets need. The moc file has to be included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestNvrAccounts)
#include "tst_nvraccounts.moc"
