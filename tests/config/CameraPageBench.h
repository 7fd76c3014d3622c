#pragma once

// A simulated camera with one configuration page of it, for the camera page tests: the
// page is shown in a dialog of its own, loaded at once, and driven through its widgets
// by object name; what reached the camera is read back from the simulator's log.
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

namespace camerabench {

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

// A loopback address of its own, so tests running at once never meet.
inline QString randomLoopback()
{
    QRandomGenerator *rng = QRandomGenerator::global();
    return QStringLiteral("127.%1.%2.%3").arg(rng->bounded(1, 255)).arg(rng->bounded(0, 256)).arg(rng->bounded(2, 255));
}

// The faults a device can answer with, and the message the frame's pages show for each.
struct Fault {
    const char *name;
    QJsonObject fault;      // for DeviceSim::setFault
    bool usable;            // the page gets a JSON object back
    const char *frameText;  // what the request routine says; null when it says nothing
};

inline QList<Fault> faults()
{
    return {
        {"HTTP 500", QJsonObject{{"status", 500}}, false, "DeviceConfig.SendFailed"},
        {"not JSON", QJsonObject{{"body", "<html>busy</html>"}}, false, "DeviceConfig.SendFailed"},
        {"JSON array", QJsonObject{{"body", "[]"}}, false, "DeviceConfig.CorrectFormat"},
        {"dropped connection", QJsonObject{{"drop", true}}, false, "DeviceConfig.SendFailed"},
        {"Result 3", QJsonObject{{"result", 3}}, true, nullptr},
        {"no Result", QJsonObject{{"dropResult", true}}, true, nullptr},
    };
}

// A program folder with the English texts loaded, for the tests' lifetime.
inline std::unique_ptr<TempProgramDir> englishProgramDir()
{
    auto dir = std::make_unique<TempProgramDir>(true);
    if (!loadLanguageTable(QStringLiteral("en-ww"), "parse error"))
        qWarning("the English texts did not load");
    return dir;
}

// The rows of a failure table: the fault, whether the page gets a JSON object back, and
// what the request routine says (a page may say an unusable answer in words of its own).
inline void faultRows(const char *notJsonKey = "DeviceConfig.CorrectFormat")
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QString>("frameText");
    for (const Fault &f : faults()) {
        const char *key = QByteArray(f.frameText) == "DeviceConfig.CorrectFormat" ? notJsonKey : f.frameText;
        QTest::newRow(f.name) << f.fault << f.usable << (key ? text(key) : QString());
    }
}

// What a page says after a request met a fault of the failure table: nothing or its
// success text when the answer counts as success, its failure text when the device
// refused, the request routine's text when no usable answer came.
inline QStringList outcome(const QJsonObject &fault, bool usable, const QString &frameText, const char *failedKey,
                           const char *successKey = nullptr)
{
    if (!usable)
        return QStringList{frameText};
    if (fault.contains(QStringLiteral("result")))
        return QStringList{text(failedKey)};
    return successKey ? QStringList{text(successKey)} : QStringList();
}

// The camera and the page's dialog. Every test gets a fresh simulator.
struct Camera {
    explicit Camera(const QString &address = randomLoopback())
    {
        DeviceSim::Options options;
        options.address = address;
        sim = std::make_unique<DeviceSim>(options);
    }

    // Starts the camera and logs in to it; the log starts after the login.
    bool start()
    {
        if (!sim->start() || !devices.addSimulated(kSerial, *sim))
            return false;
        sim->clearLog();
        return true;
    }

    // The page, shown and loaded (its first-show timer fired at once).
    template <class Page>
    Page *open()
    {
        auto *page = new Page(&dialog, kSerial, 3);
        dialog.resize(760, 660);
        dialog.show();
        QTimer *timer = page->template findChild<QTimer *>(QStringLiteral("timer_first_load"));
        if (timer && timer->isActive())
            timer->start(0);
        if (!QTest::qWaitFor([page] { return page->isLoaded(); }, 20000))
            qWarning("the page did not load");
        return page;
    }

    // The page, its load having met the fault on the form (cleared afterwards).
    template <class Page>
    Page *openWithFault(const QString &form, const QJsonObject &fault)
    {
        if (!sim->setFault(form, fault))
            qWarning("the fault was not set");
        Page *page = open<Page>();
        sim->clearFaults();
        return page;
    }

    // Clicks the button with the fault on the form (cleared afterwards).
    void clickWithFault(QAbstractButton *button, const QString &form, const QJsonObject &fault)
    {
        if (!sim->setFault(form, fault))
            qWarning("the fault was not set");
        button->click();
        sim->clearFaults();
    }

    // The requests of a form that the camera acted on, as JSON objects, in order.
    QList<QJsonObject> sent(const QString &form) const
    {
        QList<QJsonObject> out;
        for (const QJsonValue &v : sim->requestsFor(form))
            out << v.toObject().value(QStringLiteral("json")).toObject();
        return out;
    }

    // The "Data" of the last request of a form, or an empty object.
    QJsonObject lastData(const QString &form) const
    {
        const QList<QJsonObject> all = sent(form);
        return all.isEmpty() ? QJsonObject() : all.last().value(QStringLiteral("Data")).toObject();
    }

    std::unique_ptr<DeviceSim> sim;
    ConfigDevices devices;
    QWidget dialog;
};

template <class T>
T *child(QWidget *page, const char *name)
{
    T *w = page->findChild<T *>(QString::fromLatin1(name));
    if (!w)
        qWarning("no %s named %s", T::staticMetaObject.className(), name);
    return w;
}

} // namespace camerabench
