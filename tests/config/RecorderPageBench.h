#pragma once

// A recorder page opened as the operator opens it: the simulated recorder (HTTP with
// digest authentication) registered under a serial, the recorder dialog shown, the
// page's side tab entered and its first load run, messages answered by the seam.

#include "ConfigDevices.h"
#include "ConfigPage.h"
#include "DeviceSim.h"
#include "HintSeam.h"
#include "NvrConfig.h"
#include "Translate.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace recorderbench {

inline const QString kRecorder = QStringLiteral("NVR20240305C3D4");

// The requests of one form the recorder acted on, as the page sent them (parsed).
inline QList<QJsonObject> sent(const DeviceSim &sim, const QString &form, int type = -1)
{
    QList<QJsonObject> out;
    for (const QJsonValue &entry : sim.requestsFor(form)) {
        const QJsonObject request = entry.toObject().value(QStringLiteral("json")).toObject();
        if (type < 0 || request.value(QStringLiteral("Type")).toInt(-1) == type)
            out.append(request);
    }
    return out;
}

// The texts of language keys, as the messages show them.
inline QStringList trList(std::initializer_list<const char *> keys)
{
    QStringList out;
    for (const char *k : keys)
        out << translate(QString::fromLatin1(k));
    return out;
}

inline QJsonArray zeros(int n)
{
    QJsonArray a;
    for (int i = 0; i < n; ++i)
        a.append(0);
    return a;
}

// Runs while the next modal copy dialog of the page is up, then lets it end.
inline void whenDialogOpens(QWidget *page, std::function<void(QDialog *)> act)
{
    QTimer::singleShot(0, page, [page, act] {
        for (QDialog *dialog : page->findChildren<QDialog *>())
            if (dialog->isVisible()) {
                act(dialog);
                return;
            }
    });
}

struct Bench {
    DeviceSim sim{[] {
        DeviceSim::Options options;
        options.profile = QStringLiteral("nvr");
        return options;
    }()};
    std::unique_ptr<ConfigDevices> devices;
    std::unique_ptr<HintSeam> seam;
    QPointer<NvrConfig> dialog;
    ConfigPage *page = nullptr;

    ~Bench()
    {
        delete dialog;
        seam.reset();
        devices.reset();
    }

    // Starts the recorder; setup may change its settings before any page reads them.
    bool start()
    {
        if (!sim.start())
            return false;
        devices = std::make_unique<ConfigDevices>();
        seam = std::make_unique<HintSeam>();
        return devices->addSimulated(kRecorder, sim);
    }

    // Opens the dialog on the CHANNEL tab's side tab ("STREAM" or "DISPLAY"); the page is
    // shown but not loaded yet.
    void open(const QString &side)
    {
        dialog = new NvrConfig(nullptr, kRecorder, 2);
        dialog->show();
        dialog->slot_tab_enter(QStringLiteral("CHANNEL"));
        dialog->slot_channel_tab_enter(side);
        page = qobject_cast<ConfigPage *>(dialog->page(side));
        // Only the page under test talks to the recorder.
        for (const char *other : {"STREAM", "DISPLAY"})
            if (side != QLatin1String(other))
                if (QWidget *p = dialog->page(QString::fromLatin1(other)))
                    p->findChild<QTimer *>(QStringLiteral("timer_first_load"))->stop();
    }

    // Runs the page's first load now instead of 500 ms later.
    void load()
    {
        QTimer *timer = page->findChild<QTimer *>(QStringLiteral("timer_first_load"));
        QVERIFY(timer && timer->isActive());
        timer->start(0);
        QTRY_VERIFY(page->isLoaded());
    }

    bool openLoaded(const QString &side)
    {
        open(side);
        if (!page)
            return false;
        load();
        return page->isLoaded();
    }

    template <class T>
    T *w(const char *name) const
    {
        T *widget = page->findChild<T *>(QString::fromLatin1(name));
        if (!widget)
            qWarning("no widget %s", name);
        return widget;
    }
};

} // namespace recorderbench
