/*
 * Turns calls to the shell's services into lines of text and gives the shell a folder and
 * environment of its own. A RecordingServices is the MainServices instance while it lives, and its
 * calls pass through note into one list under a mutex. startCalls and stopCalls spell the expected
 * lines in the same wording, so a changed note text must change there too.
 */
#include "ShellFixture.h"

#include "Globals.h"
#include "ProgramDir.h"

#include <QApplication>
#include <QFile>
#include <QPointer>

RecordingServices::RecordingServices()
{
    MainServices::setInstance(this);
}

RecordingServices::~RecordingServices()
{
    MainServices::setInstance(nullptr);
}

void RecordingServices::note(const QString &call)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.append(call);
    }
    // Runs after the lock is released: a callback that reads calls() would otherwise deadlock on
    // the mutex.
    if (onCall)
        onCall(call);
}

QStringList RecordingServices::calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

void RecordingServices::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

QList<GroupInfo> RecordingServices::registryGroups()
{
    note(QStringLiteral("registryGroups"));
    return groups;
}

void RecordingServices::setStatusCallback(DeviceStatusCallback callback)
{
    statusCallback = callback;
    note(QStringLiteral("setStatusCallback %1").arg(callback ? "set" : "clear"));
}

bool RecordingServices::startRtspClient()
{
    note(QStringLiteral("startRtspClient"));
    return true;
}

void RecordingServices::initTreeModel(const QList<GroupInfo> &groupList)
{
    note(QStringLiteral("initTreeModel %1").arg(groupList.size()));
}

void RecordingServices::notifyTreeChange(int change, const QString &a, const QString &b)
{
    // Stored before the note, so whoever finds the call in calls() finds its thread set.
    treeChangeThread = QThread::currentThread();
    // An empty b becomes "-": change 2 with "a" and "" gives "notifyTreeChange 2 a -".
    note(QStringLiteral("notifyTreeChange %1 %2 %3").arg(change).arg(a, b.isEmpty() ? QStringLiteral("-") : b));
}

QStringList startCalls(int groups)
{
    return {"releaseRegistry", "startTimeSync", "initMp4Library", "initStreams", "createRegistry",
            "startRtspClient", "registryGroups", QStringLiteral("initTreeModel %1").arg(groups),
            "setStatusCallback set"};
}

QStringList stopCalls(int loginMode)
{
    QStringList calls{"setStatusCallback clear", "stopSearch", "stopTimeSync", "releaseRegistry",
                      "uninitMp4Library", "uninitStreams", "stopRtspClient"};
    if (loginMode == LoginModeCloud)
        calls << "cloudLogout";
    return calls;
}

// The old values are read here, before the body overwrites both variables.
ShellFolder::ShellFolder(bool withDefaults)
    : TempProgramDir(true), m_oldHome(qgetenv("HOME")), m_oldConfigHome(qgetenv("XDG_CONFIG_HOME"))
{
    if (withDefaults) {
        QFile defaults(sourceResourcesDir() + QStringLiteral("/config/defaults.ini"));
        if (defaults.open(QIODevice::ReadOnly))
            writeFile(QStringLiteral("config/defaults.ini"), defaults.readAll());
    }
    setProgramDir(path());
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome()));
}

ShellFolder::~ShellFolder()
{
    qputenv("HOME", m_oldHome);
    // Null means the variable was not set, so it is removed rather than left empty.
    if (m_oldConfigHome.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", m_oldConfigHome);
    setProgramDir(QString());
}

void deleteTopLevels()
{
    QList<QPointer<QWidget>> roots;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!w->parentWidget())
            roots << w;
    }
    // Deleting one window may delete another in the list; its QPointer is then null, and deleting
    // null does nothing.
    for (const QPointer<QWidget> &w : roots)
        delete w.data();
    // Carries out pending deleteLater calls now, without waiting for an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
