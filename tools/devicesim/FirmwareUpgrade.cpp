/*
 * Plays the course of a firmware upgrade as a small state machine driven by calls and two timers.
 * firmwareAccepted() starts it; a recorder goes straight on to scheduleReboot(), while a camera
 * gets there through formAnswered() once its progress reads 100, or through writingDone() when it
 * was silent. From there goOffline() switches the device off and comeBack() switches it on again,
 * usually with a new version. The flags that control() sets bend this path at fixed points, so a
 * flag has to be set before the step that reads it.
 */
#include "FirmwareUpgrade.h"

#include <QDate>
#include <QJsonDocument>
#include <QTimer>

#include <cstdio>

namespace {

// The recorder's upload form: its firmware needs no progress polling.
const QString kRecorderUpload = QStringLiteral("upldForm");
// Time for the answer that ends the upgrade to leave before the device goes away.
constexpr int AnswerGraceMs = 100;

HttpResponse json(int status, const QJsonObject &object)
{
    return HttpResponse::json(status, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The device's software version text as its parameters report it.
QString softwareText(const QJsonObject &version)
{
    // The date is stored in ISO form and told as six digits: major 5, minor 7 and "2023-04-19"
    // give "V5.7.0 build 230419".
    const QDate date = QDate::fromString(version.value(QStringLiteral("date")).toString(), Qt::ISODate);
    return QStringLiteral("V%1.%2.0 build %3")
        .arg(version.value(QStringLiteral("major")).toInt())
        .arg(version.value(QStringLiteral("minor")).toInt())
        .arg(date.toString(QStringLiteral("yyMMdd")));
}

} // namespace

FirmwareUpgrade::FirmwareUpgrade(UpgradeTarget &device, QObject *parent)
    : QObject(parent), m_device(device),
      m_version(device.profile().value(QStringLiteral("lan")).toObject().value(QStringLiteral("version")).toObject())
{
}

void FirmwareUpgrade::firmwareAccepted(const QString &uploadForm)
{
    // While this is set, formAnswered() watches the progress answers. It ends with a failure or
    // with scheduleReboot().
    m_pending = true;
    // The progress form counts from 0 again; a failure step chosen by a test stays.
    const QJsonObject forms = m_device.profile().value(QStringLiteral("forms")).toObject();
    for (auto it = forms.begin(); it != forms.end(); ++it) {
        if (it.value().toObject().value(QStringLiteral("kind")).toString() == QLatin1String("progress"))
            m_device.setSetting(it.key(), QStringLiteral("FailAt"), m_failAt);
    }
    // The upload form's name is what tells a recorder from a camera here. A camera that is not
    // silent needs nothing more now, as its progress queries carry the upgrade on.
    if (uploadForm == kRecorderUpload) {
        // A recorder writes its firmware before it reboots, answering with the old
        // version meanwhile: as long as a test holds it.
        if (m_holdReboot)
            m_rebootHeld = true;
        else
            scheduleReboot();
    } else if (m_silent) {
        // A camera that writes its firmware without telling how far it got: its
        // progress form answers 500 until a test lets it finish and reboot.
        m_progressSilent = true;
    }
}

void FirmwareUpgrade::writingDone()
{
    // control() calls this whenever "progressSilent" is set to false, also when no silent write is
    // going on. Without this check such a call would reboot an idle device.
    if (!m_progressSilent)
        return;
    m_progressSilent = false;
    // Written whole: a query after the reboot reads 100, as the camera finished.
    const QJsonObject forms = m_device.profile().value(QStringLiteral("forms")).toObject();
    for (auto it = forms.begin(); it != forms.end(); ++it) {
        if (it.value().toObject().value(QStringLiteral("kind")).toString() == QLatin1String("progress")) {
            m_device.setSetting(it.key(), QStringLiteral("Progress"), 100);
            m_device.setSetting(it.key(), QStringLiteral("Active"), false);
        }
    }
    scheduleReboot();
}

void FirmwareUpgrade::formAnswered(const QString &form, const QJsonObject &progressState)
{
    Q_UNUSED(form);
    // An empty state means there is no progress to judge. Once the reboot is scheduled, later
    // answers of 100 end here too and do not schedule a second one.
    if (!m_pending || progressState.isEmpty())
        return;
    const int progress = progressState.value(QStringLiteral("Progress")).toInt();
    if (progress == -1) {
        m_pending = false; // a failed upgrade leaves the old firmware running
        return;
    }
    if (progress >= 100) {
        // The answer that reaches the limit is still given, and the silence begins with the next
        // query. With steps of 25 and a limit of 50, the client reads 25 and 50 and then gets no
        // more progress.
        scheduleReboot();
    } else if (m_silentFrom >= 0 && progress >= m_silentFrom) {
        // It told how far it got, and writes on with its progress form unanswered until
        // a test lets it finish.
        m_progressSilent = true;
    }
}

void FirmwareUpgrade::versionAnswered()
{
    // Counts down the answers that tellsNoVersion() keeps without a version, so it has to be
    // called once per such answer, after that answer was built.
    if (m_versionlessLeft > 0) {
        --m_versionlessLeft;
        ++m_versionlessGiven;
    }
}

void FirmwareUpgrade::scheduleReboot()
{
    // Cleared before the check below, so a device that never reboots also counts as done with this
    // upgrade.
    m_pending = false;
    // A device that never reboots runs its old firmware on, answering as before.
    if (m_neverReboot)
        return;
    m_writing = true;
    // With this object as the timer's context, the call is dropped if the object is destroyed
    // first.
    QTimer::singleShot(AnswerGraceMs, this, &FirmwareUpgrade::goOffline);
}

void FirmwareUpgrade::goOffline()
{
    m_writing = false;
    m_offline = true;
    m_device.switchOff();
    // The time away is read here, so a "rebootMs" posted later applies to the next reboot.
    QTimer::singleShot(m_rebootMs, this, &FirmwareUpgrade::comeBack);
}

void FirmwareUpgrade::comeBack()
{
    ++m_upgrades;
    m_versionlessLeft = m_versionlessBoot;
    // This path leaves m_asked alone, so a version chosen by a test waits for an upgrade that does
    // change the version. The upgrade is still counted.
    if (m_keepVersion) {
        // A device that took the file but boots its old firmware again.
        QString error;
        if (!m_device.switchOn(&error))
            std::fprintf(stderr, "orvex-devicesim: cannot come back after the upgrade: %s\n", qPrintable(error));
        m_offline = false;
        return;
    }
    // The version and the settings are changed before the device is switched on, so its first
    // answer already tells the new version. The asked version is used up after nextVersion() has
    // read it.
    m_version = nextVersion();
    m_asked = QJsonObject();
    const QString software = softwareText(m_version);
    const QJsonObject forms = m_device.profile().value(QStringLiteral("forms")).toObject();
    for (auto it = forms.begin(); it != forms.end(); ++it) {
        // Just the forms that already hold the setting get it; the others must not grow a member
        // that their device does not tell.
        if (m_device.settings(it.key()).contains(QStringLiteral("SoftwareVersion")))
            m_device.setSetting(it.key(), QStringLiteral("SoftwareVersion"), software);
    }
    QString error;
    if (!m_device.switchOn(&error))
        std::fprintf(stderr, "orvex-devicesim: cannot come back after the upgrade: %s\n", qPrintable(error));
    m_offline = false;
}

QJsonObject FirmwareUpgrade::nextVersion() const
{
    // A version a test asked for is taken as it is, with nothing filled in from the current one.
    if (!m_asked.isEmpty())
        return m_asked;
    // Without one, the minor number goes up by one: 5.7 becomes 5.8 and "swVersion", where
    // present, "V5.8.0". The other members, the date among them, stay.
    QJsonObject next = m_version;
    const int major = next.value(QStringLiteral("major")).toInt();
    const int minor = next.value(QStringLiteral("minor")).toInt() + 1;
    next.insert(QStringLiteral("minor"), minor);
    if (next.contains(QStringLiteral("swVersion")))
        next.insert(QStringLiteral("swVersion"), QStringLiteral("V%1.%2.0").arg(major).arg(minor));
    return next;
}

HttpResponse FirmwareUpgrade::control(const HttpRequest &request)
{
    if (request.method == "POST") {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        if (body.contains(QStringLiteral("rebootMs"))) {
            // The default of -1 lets a value that is no whole number fail the same check as a
            // negative one.
            const int ms = body.value(QStringLiteral("rebootMs")).toInt(-1);
            if (ms < 0)
                return json(400, {{QStringLiteral("error"), QStringLiteral("rebootMs must be 0 or more")}});
            m_rebootMs = ms;
        }
        // Kept here until the next firmwareAccepted() copies it into the progress forms, so it
        // does not touch an upgrade already under way. -1 means no failure.
        if (body.contains(QStringLiteral("failAt")))
            m_failAt = body.value(QStringLiteral("failAt")).toInt(-1);
        if (body.contains(QStringLiteral("version")))
            m_asked = body.value(QStringLiteral("version")).toObject();
        if (body.contains(QStringLiteral("keepVersion")))
            m_keepVersion = body.value(QStringLiteral("keepVersion")).toBool();
        if (body.contains(QStringLiteral("progressSilent"))) {
            m_silent = body.value(QStringLiteral("progressSilent")).toBool();
            // This also ends a silence that "silentFrom" began, since both share m_progressSilent.
            if (!m_silent)
                writingDone();
        }
        if (body.contains(QStringLiteral("neverReboot")))
            m_neverReboot = body.value(QStringLiteral("neverReboot")).toBool();
        if (body.contains(QStringLiteral("silentFrom")))
            m_silentFrom = body.value(QStringLiteral("silentFrom")).toInt(-1);
        if (body.contains(QStringLiteral("versionlessBoot"))) {
            const int answers = body.value(QStringLiteral("versionlessBoot")).toInt(-1);
            if (answers < 0)
                return json(400, {{QStringLiteral("error"), QStringLiteral("versionlessBoot must be 0 or more")}});
            m_versionlessBoot = answers;
        }
        if (body.contains(QStringLiteral("noVersion")))
            m_noVersion = body.value(QStringLiteral("noVersion")).toBool();
        if (body.contains(QStringLiteral("holdReboot"))) {
            m_holdReboot = body.value(QStringLiteral("holdReboot")).toBool();
            // The held reboot is let go once: clearing the flag first keeps a repeated
            // "holdReboot" false from scheduling another.
            if (!m_holdReboot && m_rebootHeld) {
                m_rebootHeld = false;
                scheduleReboot();
            }
        }
    } else if (request.method != "GET") {
        return json(405, {{QStringLiteral("error"), QStringLiteral("method not allowed here")}});
    }
    // A POST is answered with the state after its changes, in the same shape as a GET.
    QJsonObject state{{QStringLiteral("rebootMs"), m_rebootMs},
                      {QStringLiteral("failAt"), m_failAt},
                      {QStringLiteral("pending"), m_pending},
                      {QStringLiteral("offline"), m_offline},
                      {QStringLiteral("upgrades"), m_upgrades},
                      {QStringLiteral("keepVersion"), m_keepVersion},
                      {QStringLiteral("writing"), m_writing || m_progressSilent || m_rebootHeld},
                      {QStringLiteral("neverReboot"), m_neverReboot},
                      {QStringLiteral("progressSilent"), m_silent},
                      {QStringLiteral("noVersion"), m_noVersion},
                      {QStringLiteral("silentFrom"), m_silentFrom},
                      {QStringLiteral("versionlessBoot"), m_versionlessBoot},
                      {QStringLiteral("versionlessLeft"), m_versionlessLeft},
                      {QStringLiteral("versionlessGiven"), m_versionlessGiven},
                      {QStringLiteral("version"), m_version}};
    if (m_upgrades > 0)
        state.insert(QStringLiteral("softwareVersion"), softwareText(m_version));
    return json(200, state);
}
