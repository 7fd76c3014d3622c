#include "Startup.h"

#include "ClientDb.h"
#include "ClientLog.h"
#include "ClientMetaTypes.h"
#include "CloudLogin.h"
#include "ConfigFiles.h"
#include "CrashHandler.h"
#include "DisplayCheck.h"
#include "FfmpegLog.h"
#include "Globals.h"
#include "Hint.h"
#include "LanguageConfig.h"
#include "Login.h"
#include "MainDlg.h"
#include "PasswordScramble.h"
#include "ProgramDir.h"
#include "SingleInstance.h"
#include "Translate.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QScopeGuard>
#include <QSettings>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

const char *const kSingleInstanceName = "OrvexClient_43826432fdhjfhu";

namespace {

// Held for the life of the process; the kernel releases it when the process ends.
std::unique_ptr<orvex::SingleInstance> g_instanceGuard;

bool acquireSingleInstance()
{
    if (!g_instanceGuard)
        g_instanceGuard = std::make_unique<orvex::SingleInstance>(QLatin1String(kSingleInstanceName));
    return g_instanceGuard->tryAcquire();
}

// The operator learns when the device database had to be started anew, cannot be used
// at all or cannot take changes, with the folder and the reason, so that it can be put
// right; otherwise devices and settings would vanish without a word.
void tellAboutDatabase(const ClientDb::OpenReport &report)
{
    QString text;
    if (report.outcome == ClientDb::OpenReport::Recreated)
        text = translate(QStringLiteral("Hint.DatabaseRecreated")).arg(QFileInfo(report.setAsidePath).fileName());
    else if (report.outcome == ClientDb::OpenReport::Unavailable)
        text = translate(QStringLiteral("Hint.DatabaseUnavailable"))
                   .arg(QDir::toNativeSeparators(report.folder), report.reason);
    else if (report.outcome == ClientDb::OpenReport::ReadOnly)
        text = translate(QStringLiteral("Hint.DataFolderReadOnly"))
                   .arg(QDir::toNativeSeparators(report.folder), report.reason);
    if (text.isEmpty())
        return;
    auto *hint = new Hint(nullptr, false);
    hint->setText(text);
    hint->exec();
}

int runLogin(const StartupServices &services)
{
    if (services.runLogin)
        return services.runLogin();
    auto *login = new Login;
    return login->exec();
}

int runMainWindow(const StartupServices &services)
{
    if (services.runMainWindow)
        return services.runMainWindow();
    auto *mainWindow = new MainDlg;
    return mainWindow->exec();
}

// The automatic login of the remembered user; false when it is off or fails.
bool tryAutomaticLogin(QSettings &login, const StartupServices &services)
{
    const QString type = login.value(QStringLiteral("Login/type")).toString();
    if (type == QLatin1String("Local")) {
        if (!login.value(QStringLiteral("Local/isAutoLogin"), false).toBool())
            return false;
        const QString user = login.value(QStringLiteral("Local/username")).toString();
        // Only a password that was really remembered, against the administrator's real
        // password: a missing or damaged entry never lets an empty password in.
        QString remembered;
        const std::optional<QString> admin = localAdminPassword();
        if (user != QLatin1String("admin") || !admin
            || !tryUnscramblePassword(login.value(QStringLiteral("Local/password")).toString(), &remembered)
            || remembered != *admin)
            return false;
        g_sessionPassword = remembered;
        g_loginMode = LoginModeLocal;
        return true;
    }

    if (!login.value(QStringLiteral("Cloud/isAutoLogin"), false).toBool())
        return false;
    const QString account = login.value(QStringLiteral("Cloud/username")).toString();
    login.beginGroup(QStringLiteral("CloudUser"));
    const QString password = unscramblePassword(login.value(account).toString());
    login.endGroup();
    const bool loggedIn = services.cloudLogin ? services.cloudLogin(account, password) : cloudLogin(account, password);
    if (!loggedIn)
        return false;
    g_sessionPassword = password;
    g_loginMode = LoginModeCloud;
    return true;
}

// What Qt says while the application object is made (that XDG_RUNTIME_DIR is not set,
// say) comes before the log can be opened: the log's file lies in the program folder,
// which Qt names only once that object exists. Such messages are held and written to
// the log as soon as it is open, instead of going to the operator's terminal.
class EarlyMessages
{
public:
    EarlyMessages() { previous() = qInstallMessageHandler(&EarlyMessages::hold); }
    ~EarlyMessages() { release(); }
    EarlyMessages(const EarlyMessages &) = delete;
    EarlyMessages &operator=(const EarlyMessages &) = delete;

    // Gives Qt's messages back to the handler that was there before.
    void release()
    {
        if (!m_installed)
            return;
        qInstallMessageHandler(previous());
        m_installed = false;
    }

    // Says the held messages again, to whatever handler is installed now.
    void replay()
    {
        release();
        std::vector<Held> held;
        {
            std::lock_guard<std::mutex> lock(mutex());
            held.swap(messages());
        }
        for (const Held &m : held) {
            QMessageLogger logger(nullptr, 0, nullptr, m.category.constData());
            switch (m.type) {
            case QtDebugMsg:
                logger.debug("%s", qUtf8Printable(m.text));
                break;
            case QtInfoMsg:
                logger.info("%s", qUtf8Printable(m.text));
                break;
            case QtCriticalMsg:
                logger.critical("%s", qUtf8Printable(m.text));
                break;
            default:
                logger.warning("%s", qUtf8Printable(m.text));
                break;
            }
        }
    }

private:
    struct Held
    {
        QtMsgType type;
        QByteArray category;
        QString text;
    };
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<Held> &messages()
    {
        static std::vector<Held> m;
        return m;
    }
    static QtMessageHandler &previous()
    {
        static QtMessageHandler p = nullptr;
        return p;
    }
    static void hold(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        // A fatal message ends the process when the handler returns: it is said at once.
        if (type == QtFatalMsg) {
            if (previous())
                previous()(type, context, text);
            else
                std::fprintf(stderr, "%s\n", qPrintable(text));
            return;
        }
        std::lock_guard<std::mutex> lock(mutex());
        messages().push_back(Held{type, QByteArray(context.category ? context.category : "default"), text});
    }

    bool m_installed = true;
};

} // namespace

void setApplicationFont()
{
    // The forms are laid out for Microsoft YaHei at 14 px; where it is not installed
    // a CJK-capable family of similar metrics stands in, so every language renders.
    const QString family = QString::fromUtf8("\xE5\xBE\xAE\xE8\xBD\xAF\xE9\x9B\x85\xE9\xBB\x91");
    QFont::insertSubstitutions(family, {QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC")});
    QFont font;
    font.setFamily(family);
    font.setPixelSize(14);
    QApplication::setFont(font);
}

void setStyleSheet(QApplication &app)
{
    QFile qss(QStringLiteral("./qss/orvexclient.qss"));
    if (qss.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(qss.readAll()));
}

QString programFileName(const char *argv0)
{
    if (!argv0)
        return QString();
    const QString path = QString::fromLocal8Bit(argv0);
    const int cut = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    return path.mid(cut + 1);
}

int runClient(int argc, char **argv, const StartupServices &services)
{
    // Without a screen Qt's X11 platform aborts the process with a terse message; say
    // what is missing and how to run the client instead, and end normally.
    const QString noDisplay = missingDisplay(argc, argv);
    if (!noDisplay.isEmpty()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(programFileName(argc > 0 ? argv[0] : nullptr)),
                     qPrintable(noDisplay));
        return 1;
    }
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    EarlyMessages early;
    QApplication app(argc, argv);

    orvex::installCrashHandler("OrvexClient_crash_");

    // Every relative path of the client (config, language, qss, Resources, the
    // database) resolves against the program folder from here on.
    QDir::setCurrent(programDir());

    // Diagnostics go to the client's log, not the operator's terminal; a developer's
    // build shows them there as well. FFmpeg is told before any media work starts.
    early.release();
#ifdef NDEBUG
    ClientLog::install(ClientLog::defaultPath(), ClientLog::Echo::None);
#else
    ClientLog::install(ClientLog::defaultPath(), ClientLog::Echo::Terminal);
#endif
    const auto releaseLog = qScopeGuard([] { ClientLog::uninstall(); });
    early.replay();
    FfmpegLog::routeToClientLog();

    setLanguageIni();
    initSystemLanguage();
    loadLanguageTable(configuredLanguageCode(), "-------- main.cpp: -- language file analysis error --------");

    if (!acquireSingleInstance()) {
        // The message is the only window of a second start: it gets the client's look,
        // though nothing else of start-up runs.
        setApplicationFont();
        setStyleSheet(app);
        const QString text = translate(QStringLiteral("Hint.AppExist"));
        // Said on the terminal too: a start from a terminal whose window opens behind
        // others (or on another screen) would otherwise seem to do nothing.
        std::fprintf(stderr, "%s\n", qPrintable(text));
        std::fflush(stderr);
        auto *hint = new Hint(nullptr, false);
        hint->setText(text);
        return hint->exec();
    }

    QApplication::setWindowIcon(QIcon(QStringLiteral("./Resources/icon.png")));
    if (argc > 0 && argv)
        g_exeName = programFileName(argv[0]);

    ClientDb::OpenReport database;
    if (services.openDatabase)
        services.openDatabase();
    else
        database = ClientDb::open();
    if (services.registerMetaTypes)
        services.registerMetaTypes();
    else
        registerClientMetaTypes();

    setApplicationFont();
    setStyleSheet(app);
    tellAboutDatabase(database);

    loadVersion();
    loadPathIni();
    createMediaDirs();

    ensureDefaultAdmin();

    {
        QSettings login(loginIniPath(), QSettings::IniFormat);
        const bool automatic = tryAutomaticLogin(login, services);
        const int result = automatic ? runMainWindow(services) : runLogin(services);
        if (result != QDialog::Accepted)
            return 0;
    }

    return app.exec();
}
