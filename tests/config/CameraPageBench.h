#pragma once

// The camera page bench as the tests of the routine camera pages use it: the shared one
// (IpcPageBench.h) with failure tables that say what a page shows, faults set around a
// single load or click, and the page left in the dialog at its first size.
#include "IpcPageBench.h"

namespace camerabench {

using ipcbench::Fault;
using ipcbench::child;
using ipcbench::faults;
using ipcbench::kSerial;
using ipcbench::randomLoopback;
using ipcbench::text;
using ipcbench::trList;

// A program folder with the English texts loaded, for the tests' lifetime.
inline std::unique_ptr<TempProgramDir> englishProgramDir()
{
    return ipcbench::englishTexts();
}

// The rows of a failure table: the fault, whether the page gets a JSON object back, and
// what the request routine says (a page may say an unusable answer in words of its own).
inline void faultRows(const char *notJsonKey = "DeviceConfig.CorrectFormat")
{
    ipcbench::faultColumns();
    for (const Fault &f : faults()) {
        const char *key = QByteArray(f.frameKey) == "DeviceConfig.CorrectFormat" ? notJsonKey : f.frameKey;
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
struct Camera : ipcbench::Camera {
    using ipcbench::Camera::Camera;

    // The page, loaded (its first-show timer fired at once) in the dialog as it was
    // first shown.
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

    // The "Data" of the last request of a form, or an empty object.
    QJsonObject lastData(const QString &form) const
    {
        const QList<QJsonObject> all = sent(form);
        return all.isEmpty() ? QJsonObject() : all.last().value(QStringLiteral("Data")).toObject();
    }
};

} // namespace camerabench
