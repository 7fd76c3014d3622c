#pragma once

// A simulated camera with one of its configuration pages, for the page tests: the page
// sits in a dialog of its own, is loaded at once, and is driven through its widgets by
// object name; what reached the camera is read back from the simulator's log.
#include "ConfigDevices.h"
#include "ConfigPage.h"
#include "DeviceSim.h"
#include "HintSeam.h"
#include "LanguageConfig.h"
#include "TempProgramDir.h"
#include "Translate.h"

#include <QAbstractButton>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace ipcbench {

const QString kSerial = QStringLiteral("IPC20240305A1B2");

inline QString text(const char *key)
{
    return translate(QString::fromLatin1(key));
}

inline QStringList trList(std::initializer_list<const char *> keys)
{
    QStringList out;
    for (const char *k : keys)
        out << text(k);
    return out;
}

// A program folder with the English texts loaded.
inline std::unique_ptr<TempProgramDir> englishTexts()
{
    auto dir = std::make_unique<TempProgramDir>(true);
    if (!loadLanguageTable(QStringLiteral("en-ww"), "parse error"))
        qWarning("the English texts did not load");
    return dir;
}

// A loopback address of its own, so that tests running at once never meet.
inline QString randomLoopback()
{
    QRandomGenerator *rng = QRandomGenerator::global();
    return QStringLiteral("127.%1.%2.%3").arg(rng->bounded(1, 255)).arg(rng->bounded(0, 256)).arg(rng->bounded(2, 255));
}

// The ways a camera can answer badly, as simulator faults, with what the request routine
// tells for each (null: it tells nothing, the page reads "Result" itself).
struct Fault {
    const char *name;
    QJsonObject fault;
    bool usable; // the page gets a JSON object back
    const char *frameKey;
};

inline QList<Fault> faults()
{
    return {
        {"HTTP 500", QJsonObject{{"status", 500}}, false, "DeviceConfig.SendFailed"},
        {"not JSON", QJsonObject{{"body", "<html>busy</html>"}}, false, "DeviceConfig.SendFailed"},
        {"JSON array", QJsonObject{{"body", "[0]"}}, false, "DeviceConfig.CorrectFormat"},
        {"dropped connection", QJsonObject{{"drop", true}}, false, "DeviceConfig.SendFailed"},
        {"Result 3", QJsonObject{{"result", 3}}, true, nullptr},
        {"no Result", QJsonObject{{"dropResult", true}}, true, nullptr},
    };
}

// Rows "fault", "usable", "frameText" of a failure table.
inline void faultColumns()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QString>("frameText");
}

inline void faultRows()
{
    faultColumns();
    for (const Fault &f : faults())
        QTest::newRow(f.name) << f.fault << f.usable << (f.frameKey ? text(f.frameKey) : QString());
}

// A failure table over several forms: one row per form and fault, with a column "form";
// without the faults that let the request succeed when only failures are wanted.
inline void formFaultRows(const QStringList &forms, bool failuresOnly = false)
{
    faultColumns();
    QTest::addColumn<QString>("form");
    for (const QString &form : forms)
        for (const Fault &f : faults()) {
            if (failuresOnly && f.fault.contains(QStringLiteral("dropResult")))
                continue;
            QTest::addRow("%s, %s", qPrintable(form), f.name)
                << f.fault << f.usable << (f.frameKey ? text(f.frameKey) : QString()) << form;
        }
}

// The camera took a new HTTP port: it answers there once its listener has moved, a moment
// after its answer went out. Control calls go to the new port from now on.
inline bool followHttpPort(DeviceSim &sim, quint16 port)
{
    sim.setHttpPort(port);
    return QTest::qWaitFor(
        [&sim] { return sim.control("GET", QStringLiteral("/__sim/store?form=frmUserLogin")) == 200; }, 10000);
}

// A fault for the next request of a form only.
inline QJsonObject once(QJsonObject fault)
{
    fault.insert(QStringLiteral("count"), 1);
    return fault;
}

// The camera and the page's dialog; every test gets a simulator of its own.
struct Camera {
    explicit Camera(const QString &address = randomLoopback())
    {
        DeviceSim::Options options;
        options.address = address;
        sim = std::make_unique<DeviceSim>(options);
    }

    // Starts the camera and logs in; the log then holds only what the page sends.
    bool start()
    {
        if (!sim->start() || !devices.addSimulated(kSerial, *sim))
            return false;
        sim->clearLog();
        return true;
    }

    // The page, shown and loaded: its first-show timer fires at once.
    template <class Page>
    Page *open()
    {
        auto *page = new Page(&dialog, kSerial, 3);
        dialog.resize(760, 700);
        dialog.show();
        page->show(); // a page added to a shown dialog shows only when told
        if (auto *timer = page->template findChild<QTimer *>(QStringLiteral("timer_first_load")); timer && timer->isActive())
            timer->start(0);
        if (!QTest::qWaitFor([page] { return page->isLoaded(); }, 20000))
            qWarning("the page did not load");
        return page;
    }

    // The requests of a form that the camera acted on, as JSON objects, in order.
    QList<QJsonObject> sent(const QString &form) const
    {
        QList<QJsonObject> out;
        for (const QJsonValue &v : sim->requestsFor(form))
            out << v.toObject().value(QStringLiteral("json")).toObject();
        return out;
    }

    // The requests of a form with the given "Type".
    QList<QJsonObject> sent(const QString &form, int type) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &r : sent(form))
            if (r.value(QStringLiteral("Type")).toInt(-1) == type)
                out << r;
        return out;
    }

    // The "Data" of the last write (Type 1) of a form; empty when there was none.
    QJsonObject written(const QString &form) const
    {
        const QList<QJsonObject> writes = sent(form, 1);
        return writes.isEmpty() ? QJsonObject() : writes.last().value(QStringLiteral("Data")).toObject();
    }

    std::unique_ptr<DeviceSim> sim;
    ConfigDevices devices;
    QWidget dialog;
};

template <class T>
T *child(QObject *page, const char *name)
{
    T *w = page->findChild<T *>(QString::fromLatin1(name));
    if (!w)
        qWarning("no %s named %s", T::staticMetaObject.className(), name);
    return w;
}

inline void click(QObject *page, const char *button)
{
    if (auto *b = child<QAbstractButton>(page, button))
        b->click();
}

// A read request as the camera pages send it: "Data" the text "{}" or an empty object.
inline QJsonObject readRequest(const QJsonValue &data = QStringLiteral("{}"))
{
    return QJsonObject{{"Type", 0}, {"Dev", 1}, {"Ch", 1}, {"Data", data}};
}

inline QJsonObject writeRequest(const QJsonObject &data)
{
    return QJsonObject{{"Type", 1}, {"Dev", 1}, {"Ch", 1}, {"Data", data}};
}

} // namespace ipcbench
