/*
 * Drives a recorder dialog over a simulated device for page tests. start() comes first, since it
 * takes the snapshot of form settings that reset() compares against and writes back. reset() also
 * creates the message seam, so seam() may be used only between reset() and finish(). openPage()
 * then hurries one page's load, and requests() reads what the simulator logged for a form. The
 * free functions supply fault rows and the message text that goes with each outcome.
 */
#include "NvrPeripheralBench.h"

#include "ConfigPage.h"

#include <QApplication>
#include <QTimer>

#include "Translate.h"
#include <QtTest>

const QString NvrPeripheralBench::kSerial = QStringLiteral("NVR20240305C3D4");

namespace {

DeviceSim::Options recorderOptions()
{
    DeviceSim::Options options;
    options.profile = QStringLiteral("nvr");
    return options;
}

} // namespace

NvrPeripheralBench::NvrPeripheralBench() : m_sim(recorderOptions()) {}

NvrPeripheralBench::~NvrPeripheralBench()
{
    // The dialog is held by a QPointer, which does not own it, so it is deleted here, before the
    // members are destroyed.
    closeDialog();
}

bool NvrPeripheralBench::start(const QStringList &forms)
{
    if (!m_sim.start())
        return false;
    // The login form is added whatever the caller lists, because reset() must notice when a test
    // changed it.
    for (const QString &form : forms + QStringList{QStringLiteral("frmUserLogin")})
        m_first.insert(form, m_sim.store(form));
    return m_devices.addSimulated(kSerial, m_sim);
}

bool NvrPeripheralBench::reset()
{
    closeDialog();
    bool ok = m_sim.clearFaults();
    bool relog = false;
    for (auto it = m_first.constBegin(); it != m_first.constEnd(); ++it) {
        if (m_sim.store(it.key()) != it.value()) {
            // The write stands left of &&, so a form is still put back after an earlier step
            // failed.
            ok = m_sim.setStore(it.key(), it.value()) && ok;
            relog = relog || it.key() == QLatin1String("frmUserLogin");
        }
    }
    // Runs after the loop, so the recorder is registered again with its first login settings in
    // place.
    if (relog)
        ok = relogin() && ok;
    m_sim.clearLog();
    m_seam = std::make_unique<HintSeam>();
    return ok;
}

void NvrPeripheralBench::finish()
{
    closeDialog();
    m_seam.reset();
}

bool NvrPeripheralBench::relogin()
{
    return m_devices.addSimulated(kSerial, m_sim);
}

NvrConfig *NvrPeripheralBench::showDialog()
{
    if (!m_dialog) {
        m_dialog = new NvrConfig(nullptr, kSerial, 2);
        m_dialog->show();
    }
    return m_dialog;
}

ConfigPage *NvrPeripheralBench::openPage(const QString &sideKey)
{
    showDialog();
    m_dialog->slot_tab_enter(QStringLiteral("PERIPHERAL"));
    m_dialog->slot_peripheral_tab_enter(sideKey);
    auto *page = qobject_cast<ConfigPage *>(m_dialog->page(sideKey));
    if (!page)
        return nullptr;
    // The tab opens its first page on the way: only the page under test loads, so the
    // recorder's log holds its requests alone.
    for (ConfigPage *other : m_dialog->findChildren<ConfigPage *>()) {
        if (other != page && !other->isLoaded())
            other->findChild<QTimer *>(QStringLiteral("timer_first_load"))->stop();
    }
    auto *timer = page->findChild<QTimer *>(QStringLiteral("timer_first_load"));
    // Restarting with 0 fires the load on the next pass of the event loop, which the wait below
    // runs for up to 5000 ms.
    if (timer && timer->isActive())
        timer->start(0);
    if (!QTest::qWaitFor([page] { return page->isLoaded(); }, 5000))
        return nullptr;
    return page;
}

void NvrPeripheralBench::closeDialog()
{
    // Deleting clears the QPointer, so a second call deletes null, which does nothing, and
    // showDialog() builds a new dialog.
    delete m_dialog.data();
}

QList<QJsonObject> NvrPeripheralBench::requests(const QString &form) const
{
    QList<QJsonObject> out;
    for (const QJsonValue &entry : m_sim.requestsFor(form))
        out << entry.toObject().value(QStringLiteral("json")).toObject();
    return out;
}

QList<QJsonObject> NvrPeripheralBench::requests(const QString &form, int type) const
{
    QList<QJsonObject> out;
    for (const QJsonObject &request : requests(form)) {
        // A request without a numeric "Type" reads as -1, so it is not mistaken for type 0.
        if (request.value(QStringLiteral("Type")).toInt(-1) == type)
            out << request;
    }
    return out;
}

QStringList translations(std::initializer_list<const char *> keys)
{
    QStringList out;
    for (const char *key : keys)
        out << translate(QString::fromLatin1(key));
    return out;
}

void addFaultRows()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<FaultEnd>("end");
    QTest::newRow("HTTP error") << QJsonObject{{"status", 500}} << FaultEnd::Transport;
    QTest::newRow("not JSON") << QJsonObject{{"body", "<html>busy</html>"}} << FaultEnd::Transport;
    QTest::newRow("dropped") << QJsonObject{{"drop", true}} << FaultEnd::Transport;
    // "[3]" parses as JSON but is an array, unlike the HTML body above, which does not parse.
    QTest::newRow("JSON, not an object") << QJsonObject{{"body", "[3]"}} << FaultEnd::NotObject;
    QTest::newRow("Result 1") << QJsonObject{{"result", 1}} << FaultEnd::Result;
    QTest::newRow("no Result") << QJsonObject{{"dropResult", true}} << FaultEnd::NoResult;
}

QString writeMessage(FaultEnd end, const QString &resultKey, const QString &successKey)
{
    switch (end) {
    case FaultEnd::Transport:
        return translate(QStringLiteral("DeviceConfig.SendFailed"));
    case FaultEnd::NotObject:
        return translate(QStringLiteral("DeviceConfig.CorrectFormat"));
    case FaultEnd::Result:
        return translate(resultKey);
    // A reply without "Result" leaves the switch and gets the success text.
    case FaultEnd::NoResult:
        break;
    }
    return translate(successKey);
}
