#pragma once

// A recorder page opened in the recorder dialog against the simulated recorder, as the
// operator would see it: the dialog offscreen, the page entered through its tabs and
// loaded at once instead of 500 ms later, messages answered through the Hint seam.

#include "ConfigDevices.h"
#include "ConfigPage.h"
#include "DeviceSim.h"
#include "HintSeam.h"
#include "NvrConfig.h"
#include "SharedRecorder.h"
#include "Translate.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace nvrbench {

inline const QString &serial()
{
    static const QString s = QStringLiteral("NVR20240305C3D4");
    return s;
}

inline QString text(const char *key)
{
    return translate(QString::fromLatin1(key));
}

inline QStringList texts(std::initializer_list<const char *> keys)
{
    QStringList out;
    for (const char *k : keys)
        out << text(k);
    return out;
}

// The simulator's faults the failure tables inject, by name.
inline QJsonObject fault(const QString &name)
{
    if (name == QLatin1String("http error"))
        return QJsonObject{{"status", 500}, {"count", 1}};
    if (name == QLatin1String("not JSON"))
        return QJsonObject{{"body", "<html>busy</html>"}, {"count", 1}};
    if (name == QLatin1String("not an object"))
        return QJsonObject{{"body", "[3]"}, {"count", 1}};
    if (name == QLatin1String("dropped"))
        // libcurl sends a request once more when its connection closes without an answer.
        return QJsonObject{{"drop", true}, {"count", 2}};
    if (name == QLatin1String("Result 3"))
        return QJsonObject{{"result", 3}, {"count", 1}};
    if (name == QLatin1String("no Result"))
        return QJsonObject{{"dropResult", true}, {"count", 1}};
    return QJsonObject();
}

// The frame's text for a fault the device layer cannot make sense of; empty for the faults
// a page reads the "Result" of.
inline QString transportText(const QString &faultName)
{
    if (faultName == QLatin1String("not an object"))
        return text("DeviceConfig.CorrectFormat");
    if (faultName == QLatin1String("Result 3") || faultName == QLatin1String("no Result"))
        return QString();
    return text("DeviceConfig.SendFailed");
}

class Bench
{
public:
    // The program's recorder as it started (see SharedRecorder.h).
    Bench() : sim(recorderpool::SharedRecorder::acquire()) {}
    ~Bench() { delete dialog.data(); }

    bool start()
    {
        if (!sim->isRunning() || !devices.addSimulated(serial(), *sim))
            return false;
        sim->clearLog(); // the log holds what the pages sent, not the login's reads
        return true;
    }

    // Opens the dialog, enters the page's tabs and lets its first load run now.
    template <class Page>
    Page *open(const QString &mainTab, const QString &sideTab)
    {
        delete dialog.data();
        dialog = new NvrConfig(nullptr, serial(), 2);
        dialog->show();
        // The first page loads now rather than in the middle of the test.
        if (auto *first = qobject_cast<ConfigPage *>(dialog->page(QStringLiteral("DEVICE"))))
            loadNow(first);
        dialog->slot_tab_enter(mainTab);
        if (mainTab == QLatin1String("ROUTINE"))
            dialog->slot_routine_tab_enter(sideTab);
        else if (mainTab == QLatin1String("NETWORK"))
            dialog->slot_network_tab_enter(sideTab);
        else if (mainTab == QLatin1String("SYSTEM"))
            dialog->slot_system_tab_enter(sideTab);
        auto *page = qobject_cast<Page *>(dialog->page(sideTab));
        if (!page)
            return nullptr;
        if (!page->isLoaded() && !loadNow(page))
            return nullptr;
        return page;
    }

    static bool loadNow(ConfigPage *page)
    {
        QTimer *timer = page->findChild<QTimer *>(QStringLiteral("timer_first_load"));
        if (!timer || !timer->isActive())
            return false;
        timer->start(0);
        return QTest::qWaitFor([page] { return page->isLoaded(); }, 10000);
    }

    // The commands of a form the device acted on, each parsed back into its object.
    QList<QJsonObject> requests(const QString &form) const
    {
        QList<QJsonObject> out;
        for (const QJsonValue &entry : sim->requestsFor(form))
            out << QJsonDocument::fromJson(entry.toObject().value("body").toString().toUtf8()).object();
        return out;
    }
    QJsonObject lastRequest(const QString &form) const
    {
        const QList<QJsonObject> all = requests(form);
        return all.isEmpty() ? QJsonObject() : all.last();
    }
    // The requests of a form the device refused, with its reason.
    QStringList refusals(const QString &form) const
    {
        QStringList out;
        for (const QJsonValue &entry : sim->requestsFor(form))
            if (entry.toObject().contains("refused"))
                out << entry.toObject().value("refused").toString();
        return out;
    }

    std::shared_ptr<DeviceSim> sim;
    ConfigDevices devices;
    HintSeam seam;
    QPointer<NvrConfig> dialog;
};

template <class T>
T *child(QWidget *page, const char *name)
{
    T *widget = page->findChild<T *>(QString::fromLatin1(name));
    if (!widget)
        qWarning("no child %s", name);
    return widget;
}

// Collects every message the process logs while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        lines().clear();
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
            lines() << message;
        });
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    static QStringList &lines()
    {
        static QStringList all;
        return all;
    }
    bool contains(const QString &needle) const
    {
        for (const QString &line : lines())
            if (line.contains(needle))
                return true;
        return false;
    }

private:
    QtMessageHandler m_previous;
};

} // namespace nvrbench
