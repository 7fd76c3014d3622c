#pragma once

#include "ConfigDevices.h"
#include "DeviceSim.h"
#include "HintSeam.h"
#include "NvrConfig.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QMetaType>

#include <initializer_list>
#include <memory>

class ConfigPage;

// The simulated recorder and the recorder dialog over it, for tests of the pages behind the
// PERIPHERAL tab: starts the simulator once, remembers the forms' first settings and puts
// them back before each test, answers the messages of each test, opens a page the way an
// operator does and lets its first load run at once.
class NvrPeripheralBench
{
public:
    static const QString kSerial;

    NvrPeripheralBench();
    ~NvrPeripheralBench();

    bool start(const QStringList &forms);
    // Each test's start: first settings, no faults, an empty log, no dialog, no messages.
    bool reset();
    // Each test's end: the dialog closed, the messages no longer answered.
    void finish();
    HintSeam &seam() { return *m_seam; }
    // Registers the recorder again, so that it reports a changed login (channel count).
    bool relogin();

    DeviceSim &sim() { return m_sim; }
    ConfigDevices &devices() { return m_devices; }
    NvrConfig *dialog() const { return m_dialog; }
    // The dialog, shown; made when there is none.
    NvrConfig *showDialog();

    // Opens the dialog, enters the PERIPHERAL tab and the side tab, and runs the page's
    // first load at once (other pages the tab opened on the way do not load); the page,
    // or null when it did not load.
    template <class Page>
    Page *open(const QString &sideKey)
    {
        return qobject_cast<Page *>(openPage(sideKey));
    }
    ConfigPage *openPage(const QString &sideKey);
    void closeDialog();

    // The requests the recorder acted on for the form, parsed, in order.
    QList<QJsonObject> requests(const QString &form) const;
    // Of one "Type".
    QList<QJsonObject> requests(const QString &form, int type) const;
    bool fault(const QString &form, const QJsonObject &fault) { return m_sim.setFault(form, fault); }

private:
    DeviceSim m_sim;
    ConfigDevices m_devices;
    QHash<QString, QJsonObject> m_first;
    QPointer<NvrConfig> m_dialog;
    std::unique_ptr<HintSeam> m_seam;
};

// The translations of the keys, in order.
QStringList translations(std::initializer_list<const char *> keys);

template <class T>
T *child(QObject *parent, const QString &name)
{
    return parent->findChild<T *>(name);
}

// How a fault row ends for a page: no usable exchange, a reply that is JSON but not an
// object, a "Result" other than 0, or a reply without "Result", which counts as success.
enum class FaultEnd { Transport, NotObject, Result, NoResult };
Q_DECLARE_METATYPE(FaultEnd)

// The rows of a fault table: columns "fault" (the simulator's fault) and "end".
void addFaultRows();
// The message a write shows for the end, given the page's text for a "Result" other than 0
// and its success text.
QString writeMessage(FaultEnd end, const QString &resultKey, const QString &successKey);
