// Long texts where they are shown: the message dialog with the longest messages that go
// through it, the login dialog's error line, and the check that finds cut table and tree
// cells. Each window runs in the program's own style and language, as the client shows it.
#include "LayoutCheck.h"
#include "Screenshot.h"

#include "ConfigFiles.h"
#include "Hint.h"
#include "Globals.h"
#include "Login.h"
#include "ModifyPassword.h"
#include "Translate.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QScreen>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

namespace {

// A window's outer rectangle, title bar and borders included, as far as the platform
// tells them; lies within the screen's free area when the window is shown whole.
QRect outer(const QWidget *window)
{
    return window->frameGeometry().isValid() ? window->frameGeometry() : window->geometry();
}

QString faultsOf(QWidget *window)
{
    return QStringLiteral("\n  ") + LayoutCheck::faults(window).join(QStringLiteral("\n  "));
}

QString devices(int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << QStringLiteral("NVR2024%1 (192.168.40.%2)").arg(1000 + i).arg(10 + i);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

class tst_textfit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void messageShowsItsTextWhole_data();
    void messageShowsItsTextWhole();
    void shortMessageKeepsItsSize();
    void messageStaysOnTheScreen();
    void loginErrorShowsWhole_data();
    void loginErrorShowsWhole();
    void passwordErrorShowsWhole();
    void cutCellIsFound_data();
    void cutCellIsFound();

private:
    QTemporaryDir m_folder;
};

void tst_textfit::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QVERIFY(shot::prepareProgram(qEnvironmentVariable("ORVEX_PROGRAM_DIR"), m_folder.path()));
    // The program answers its own messages here; these tests show theirs without exec().
    Hint::setExecHook({});
}

void tst_textfit::cleanupTestCase()
{
    shot::finishProgram();
}

// The longest messages of the language file that reach the message dialog, with their
// places filled as the client fills them.
void tst_textfit::messageShowsItsTextWhole_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("question");
    const QString folder = QStringLiteral("/home/operator/.local/share/OrvexClient");
    const QString denied = QStringLiteral("Operation not permitted");
    QTest::newRow("database unavailable")
        << translate(QStringLiteral("Hint.DatabaseUnavailable")).arg(folder, denied) << false;
    QTest::newRow("database recreated")
        << translate(QStringLiteral("Hint.DatabaseRecreated")).arg(QStringLiteral("Client.db.damaged-20261213-161902"))
        << false;
    QTest::newRow("data folder read-only")
        << translate(QStringLiteral("Hint.DataFolderReadOnly")).arg(folder, denied) << false;
    QTest::newRow("first search found nothing") << translate(QStringLiteral("Hint.NoDeviceFound")) << false;
    QTest::newRow("network change unconfirmed")
        << translate(QStringLiteral("DeviceConfig.NetworkChangeUnconfirmed")) << true;
    QTest::newRow("answer too large")
        << translate(QStringLiteral("DeviceConfig.AnswerTooLarge"))
               .arg(translate(QStringLiteral("DeviceConfig.VoiceContent")))
               .arg(32)
        << false;
    QTest::newRow("reboot unconfirmed") << translate(QStringLiteral("DeviceConfig.RebootUnconfirmed")) << false;
    QTest::newRow("saved except unread")
        << translate(QStringLiteral("DeviceConfig.SavedExceptUnread"))
               .arg(QStringList{translate(QStringLiteral("DeviceConfig.MainStream")),
                                translate(QStringLiteral("DeviceConfig.NTP"))}
                        .join(QLatin1Char('\n')))
        << false;
    QTest::newRow("address change unconfirmed")
        << translate(QStringLiteral("Device.BatchModifyFailed")) + QLatin1Char('\n') + devices(4) << false;
    QTest::newRow("delete strategy") << translate(QStringLiteral("Hint.DeleteStrategyHint")) << true;
}

void tst_textfit::messageShowsItsTextWhole()
{
    QFETCH(QString, text);
    QFETCH(bool, question);
    auto hint = std::make_unique<Hint>(nullptr, question);
    hint->setAttribute(Qt::WA_DeleteOnClose, false);
    hint->setText(text);
    hint->show();
    QVERIFY(QTest::qWaitForWindowExposed(hint.get()));
    QVERIFY2(LayoutCheck::faults(hint.get()).isEmpty(), qPrintable(faultsOf(hint.get())));
    QCOMPARE(hint->findChild<QWidget *>(QStringLiteral("widget_btn"))->isVisible(), question);
    const QRect screen = hint->screen()->availableGeometry();
    QVERIFY2(screen.contains(outer(hint.get())), qPrintable(QStringLiteral("%1x%2").arg(hint->width()).arg(hint->height())));
    // Lines stay short enough to read: the text wraps long before the screen's edge.
    const int readable = hint->fontMetrics().horizontalAdvance(QString(80, QLatin1Char('n')));
    QVERIFY2(hint->width() <= qMax(260, readable), qPrintable(QString::number(hint->width())));
}

// A short message keeps the size the dialog was drawn at.
void tst_textfit::shortMessageKeepsItsSize()
{
    auto hint = std::make_unique<Hint>(nullptr, false);
    hint->setAttribute(Qt::WA_DeleteOnClose, false);
    hint->setText(translate(QStringLiteral("Login.Login")));
    hint->show();
    QVERIFY(QTest::qWaitForWindowExposed(hint.get()));
    QCOMPARE(hint->size(), QSize(260, 100));
    QVERIFY2(LayoutCheck::faults(hint.get()).isEmpty(), qPrintable(faultsOf(hint.get())));
}

// More lines than the screen holds at a comfortable width: the dialog widens and stays
// within the screen rather than run past its bottom.
void tst_textfit::messageStaysOnTheScreen()
{
    auto hint = std::make_unique<Hint>(nullptr, true);
    hint->setAttribute(Qt::WA_DeleteOnClose, false);
    QStringList paragraphs;
    for (int i = 0; i < 40; ++i)
        paragraphs << translate(QStringLiteral("Hint.DatabaseRecreated")).arg(QStringLiteral("Client.db.damaged-%1").arg(i));
    hint->setText(paragraphs.join(QLatin1Char('\n')));
    hint->show();
    QVERIFY(QTest::qWaitForWindowExposed(hint.get()));
    const QRect screen = hint->screen()->availableGeometry();
    QVERIFY2(hint->width() <= screen.width() && hint->height() <= screen.height(),
             qPrintable(QStringLiteral("%1x%2 on %3x%4").arg(hint->width()).arg(hint->height()).arg(screen.width()).arg(screen.height())));
    // Wider than any message that fits at a comfortable length.
    QVERIFY2(hint->width() > hint->fontMetrics().horizontalAdvance(QString(80, QLatin1Char('n'))),
             qPrintable(QString::number(hint->width())));
}

void tst_textfit::loginErrorShowsWhole_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("key");
    QTest::newRow("no defaults at the start") << "opened" << "" << "Hint.DefaultsMissing";
    QTest::newRow("no defaults at login") << "login" << "admin" << "Hint.DefaultsMissing";
    QTest::newRow("unknown user") << "login" << "operator" << "Hint.UserNotExist";
    QTest::newRow("wrong password") << "login" << "admin" << "Hint.PasswordError";
}

void tst_textfit::loginErrorShowsWhole()
{
    QFETCH(QString, how);
    QFETCH(QString, user);
    QFETCH(QString, key);
    const bool noDefaults = key == QLatin1String("Hint.DefaultsMissing");
    // Where the form's fields sit while nothing is to be said: an error takes room below
    // them and does not squeeze them together.
    QPoint fieldAt;
    {
        Login plain;
        plain.setAttribute(Qt::WA_DeleteOnClose, false);
        plain.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plain));
        QVERIFY(plain.findChild<QLabel *>(QStringLiteral("label_hint"))->text().isEmpty());
        fieldAt = plain.findChild<QLineEdit *>(QStringLiteral("edit_password"))->mapTo(&plain, QPoint());
        plain.hide();
    }
    std::unique_ptr<shot::FileAside> defaults, stored;
    if (noDefaults && how == QLatin1String("opened")) {
        defaults = std::make_unique<shot::FileAside>(defaultsIniPath());
        stored = std::make_unique<shot::FileAside>(loginIniPath());
    }
    auto login = std::make_unique<Login>();
    login->setAttribute(Qt::WA_DeleteOnClose, false);
    login->show();
    QVERIFY(QTest::qWaitForWindowExposed(login.get()));
    if (how == QLatin1String("login")) {
        if (noDefaults) {
            defaults = std::make_unique<shot::FileAside>(defaultsIniPath());
            stored = std::make_unique<shot::FileAside>(loginIniPath());
        }
        login->findChild<QComboBox *>(QStringLiteral("comboBox_username"))->setEditText(user);
        login->findChild<QLineEdit *>(QStringLiteral("edit_password"))->setText(QStringLiteral("not-the-password"));
        login->findChild<QPushButton *>(QStringLiteral("btn_login"))->click();
    }
    QApplication::processEvents();
    const auto *line = login->findChild<QLabel *>(QStringLiteral("label_hint"));
    QCOMPARE(line->text(), translate(key));
    QVERIFY2(LayoutCheck::faults(login.get()).isEmpty(), qPrintable(faultsOf(login.get())));
    QVERIFY(login->screen()->availableGeometry().contains(outer(login.get())));
    QCOMPARE(login->findChild<QLineEdit *>(QStringLiteral("edit_password"))->mapTo(login.get(), QPoint()), fieldAt);
    login->hide();
}

// The password change's error line: its longest message, a password that could not be
// stored (the login file is a folder here), shows whole and the fields stay in place.
void tst_textfit::passwordErrorShowsWhole()
{
    const QString session = g_sessionPassword;
    g_sessionPassword = QStringLiteral("old12345");
    QPoint fieldAt;
    {
        ModifyPassword plain;
        plain.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plain));
        fieldAt = plain.findChild<QLineEdit *>(QStringLiteral("edit_confirm"))->mapTo(&plain, QPoint());
        plain.hide();
    }
    shot::FileAside stored(loginIniPath());
    QVERIFY(QDir().mkpath(loginIniPath()));
    {
        ModifyPassword dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.findChild<QLineEdit *>(QStringLiteral("edit_old_password"))->setText(QStringLiteral("old12345"));
        dialog.findChild<QLineEdit *>(QStringLiteral("edit_new_password"))->setText(QStringLiteral("new12345"));
        dialog.findChild<QLineEdit *>(QStringLiteral("edit_confirm"))->setText(QStringLiteral("new12345"));
        dialog.findChild<QPushButton *>(QStringLiteral("btn_confirm"))->click();
        QApplication::processEvents();
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("label_hint"))->text(),
                 translate(QStringLiteral("Hint.PasswordSaveFailed")));
        QVERIFY2(LayoutCheck::faults(&dialog).isEmpty(), qPrintable(faultsOf(&dialog)));
        QVERIFY(dialog.screen()->availableGeometry().contains(outer(&dialog)));
        QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("edit_confirm"))->mapTo(&dialog, QPoint()), fieldAt);
        dialog.hide();
    }
    QVERIFY(QDir(loginIniPath()).removeRecursively());
    g_sessionPassword = session;
}

// The check itself, on a small table and tree: a cell shows its text whole, or elided
// with the whole text as its tool tip.
void tst_textfit::cutCellIsFound_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<bool>("tip");
    QTest::addColumn<bool>("cut");
    const QString name = QStringLiteral("Warehouse NVR_Store room");
    QTest::newRow("table, fits") << "table" << "Gate" << false << false << false;
    QTest::newRow("table, elided") << "table" << name << false << false << true;
    QTest::newRow("table, elided with tool tip") << "table" << name << false << true << false;
    QTest::newRow("table, wrapped past the row") << "table" << name << true << false << true;
    QTest::newRow("tree, fits") << "tree" << "Gate" << false << false << false;
    QTest::newRow("tree, elided") << "tree" << name << false << false << true;
    QTest::newRow("tree, elided with tool tip") << "tree" << name << false << true << false;
}

void tst_textfit::cutCellIsFound()
{
    QFETCH(QString, view);
    QFETCH(QString, text);
    QFETCH(bool, wrap);
    QFETCH(bool, tip);
    QFETCH(bool, cut);
    QWidget window;
    window.resize(300, 200);
    if (view == QLatin1String("table")) {
        auto *table = new QTableWidget(1, 3, &window);
        table->setGeometry(0, 0, 300, 200);
        table->setWordWrap(wrap);
        table->horizontalHeader()->hide();
        for (int c = 0; c < 3; ++c)
            table->setColumnWidth(c, 90);
        auto *cell = new QTableWidgetItem(text);
        if (tip)
            cell->setToolTip(text);
        table->setItem(0, 1, cell);
    } else {
        auto *tree = new QTreeWidget(&window);
        tree->setGeometry(0, 0, 120, 200);
        tree->setHeaderHidden(true);
        auto *root = new QTreeWidgetItem(tree, {QStringLiteral("Root")});
        auto *item = new QTreeWidgetItem(root, {text});
        if (tip)
            item->setToolTip(0, text);
        tree->expandAll();
    }
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QStringList faults = LayoutCheck::faults(&window);
    QVERIFY2(faults.isEmpty() != cut, qPrintable(faultsOf(&window)));
    if (cut)
        QVERIFY2(faults.join(QLatin1Char(' ')).contains(text), qPrintable(faultsOf(&window)));
}

QTEST_MAIN(tst_textfit)
#include "tst_textfit.moc"
