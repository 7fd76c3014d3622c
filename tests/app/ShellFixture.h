#pragma once

#include "MainServices.h"
#include "TempProgramDir.h"

#include <QApplication>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <functional>
#include <memory>
#include <mutex>

// Stands in for the client's services while the shell's windows are tested: each call
// is noted by name, in order ("initTreeModel 2" names the number of groups,
// "setStatusCallback set|clear"), and the thread the tree change arrived on is kept.
// Installed for its lifetime.
class RecordingServices : public MainServices
{
public:
    RecordingServices();
    ~RecordingServices() override;

    QStringList calls() const;
    void clear();
    // Called with every note as it is made (a child process prints them).
    std::function<void(const QString &)> onCall;
    QList<GroupInfo> groups;
    DeviceStatusCallback statusCallback = nullptr;
    QThread *treeChangeThread = nullptr;

    void releaseRegistry() override { note("releaseRegistry"); }
    void createRegistry() override { note("createRegistry"); }
    QList<GroupInfo> registryGroups() override;
    void setStatusCallback(DeviceStatusCallback callback) override;
    void stopSearch() override { note("stopSearch"); }
    void startTimeSync() override { note("startTimeSync"); }
    void stopTimeSync() override { note("stopTimeSync"); }
    void reloadTimeSyncSettings() override { note("reloadTimeSyncSettings"); }
    void initMp4Library() override { note("initMp4Library"); }
    void uninitMp4Library() override { note("uninitMp4Library"); }
    void initStreams() override { note("initStreams"); }
    void uninitStreams() override { note("uninitStreams"); }
    bool startRtspClient() override;
    void stopRtspClient() override { note("stopRtspClient"); }
    void cloudLogout() override { note("cloudLogout"); }
    void initTreeModel(const QList<GroupInfo> &groups) override;
    void notifyTreeChange(int change, const QString &a, const QString &b) override;
    void dropPreviewSettings() override { note("dropPreviewSettings"); }

protected:
    void note(const QString &call);

private:
    mutable std::mutex m_mutex;
    QStringList m_calls;
};

// The service calls of a main window's start, in order.
QStringList startCalls(int groups);
// Of its teardown, in order, for the login mode.
QStringList stopCalls(int loginMode);

// A program folder for the shell's windows: the English texts, the shipped defaults
// (unless withDefaults is false), and HOME and XDG_CONFIG_HOME in a folder of its own,
// so start with the system never touches the real desktop.
class ShellFolder : public TempProgramDir
{
public:
    explicit ShellFolder(bool withDefaults = true);
    ~ShellFolder();
    QString configHome() const { return m_home.path() + QStringLiteral("/.config"); }

private:
    QTemporaryDir m_home;
    QByteArray m_oldHome;
    QByteArray m_oldConfigHome;
};

// The visible top-level widget of that class, or null.
template <class T> T *topLevel()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *t = qobject_cast<T *>(w); t && w->isVisible())
            return t;
    }
    return nullptr;
}

// The child of that object name; the test ends when there is none.
template <class T> T *part(QWidget *window, const char *name)
{
    T *w = window->findChild<T *>(QLatin1String(name));
    if (!w)
        qFatal("no %s", name);
    return w;
}

// Deletes every top-level window (the main window's destructor tears it down).
void deleteTopLevels();
