/*
 * Shows a recorder's clock, time zone, daylight-saving bias and NTP settings, and writes them back
 * along two separate paths. The clock is sent whole through setDeviceTime, taken from the editor
 * or from the PC. Zone, bias and NTP values share one form: a save compares the page with
 * m_shownNtp, the snapshot taken after the read, and hands the differences to writeForm. Both
 * sides of that comparison come from ntpValues, so the snapshot must be taken after the fields are
 * filled.
 */
#include "NvrDateTime.h"
#include "ui_NvrDateTime.h"

#include "Clock.h"
#include "Translate.h"

#include <QJsonArray>
#include <QRegularExpressionValidator>

namespace {

const QString kClock = QStringLiteral("frmDeviceTimeCtrl");
const QString kZones = QStringLiteral("frmGetTimeZoneCap");
const QString kNtp = QStringLiteral("frmNetNtpPara");
const QString kTime = QStringLiteral("Time");
// The recorder reads its NTP settings on channel 1 and takes them on channel 0.
const int kNtpWriteChannel = 0;

// The order has to match fromTimeArray, which picks the numbers out by position. The fields go out
// as they stand in t, with no conversion between time zones.
QJsonArray timeArray(const QDateTime &t)
{
    const QDate d = t.date();
    const QTime c = t.time();
    return QJsonArray{d.year(), d.month(), d.day(), c.hour(), c.minute(), c.second()};
}

// Six numbers year, month, day, hour, minute, second; invalid for anything else.
QDateTime fromTimeArray(const QJsonArray &a)
{
    // A missing member arrives here as an empty array and is turned away by this test, as is a
    // list with a number too few or too many.
    if (a.size() != 6)
        return QDateTime();
    const QDate date(a.at(0).toInt(), a.at(1).toInt(), a.at(2).toInt());
    const QTime time(a.at(3).toInt(), a.at(4).toInt(), a.at(5).toInt());
    // A non-numeric element reads as 0, so a bad month or day makes the date invalid; an hour of
    // 24 fails in the same way on the time.
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time, Qt::LocalTime);
}

} // namespace

NvrDateTime::NvrDateTime(QWidget *parent, const QString &deviceId, int deviceType)
    : ConfigPage(parent, deviceId, deviceType, PageFrameOptions{HintPolicy::ByFlag, false, QueryData::Text}),
      ui(std::make_unique<Ui::NvrDateTime>())
{
    ui->setupUi(this);
    initText();
    ui->edit_server_address->setEnabled(false);
    ui->edit_timing_interval->setEnabled(false);
    ui->edit_enable_time->setEnabled(false);
    // One validator, owned by the page, serves both fields. It keeps out signs and letters but
    // accepts an empty text, which is why slot_save tests the interval for emptiness itself.
    auto *digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
    ui->edit_enable_time->setValidator(digits);
    ui->edit_timing_interval->setValidator(digits);
    ui->edit_server_address->setText(defaultNtpServer());

    connect(ui->btn_save, &QPushButton::clicked, this, &NvrDateTime::slot_save);
    connect(ui->btn_modify_time, &QPushButton::clicked, this, &NvrDateTime::slot_modify);
    connect(ui->btn_pc, &QPushButton::clicked, this, &NvrDateTime::slot_pc);
    // Moving the choice from one button to the other can toggle both, so the slot may run twice.
    // It only reads the current state, so the second run changes nothing.
    connect(ui->rb_enable, &QRadioButton::toggled, this, &NvrDateTime::slot_ntp_changed);
    connect(ui->rb_forbidden, &QRadioButton::toggled, this, &NvrDateTime::slot_ntp_changed);
    connect(ui->chx_enable_time, &QCheckBox::stateChanged, this,
            [this] { ui->edit_enable_time->setEnabled(ui->chx_enable_time->isChecked()); });

    // No write keys are set here: the clock is written by setDeviceTime through command, which is
    // given its messages directly.
    FormBinding clock;
    clock.form = kClock;
    clock.property = "clock";
    clock.readFailedKey = QStringLiteral("NvrConfig.GetTimeFailed");
    addForm(clock);

    FormBinding ntp;
    ntp.form = kNtp;
    ntp.property = "ntp";
    ntp.readFailedKey = QStringLiteral("NvrConfig.GetNtpParamFailed");
    ntp.writeFailedKey = QStringLiteral("NvrConfig.SetNtpParamFailed");
    ntp.writeSuccessKey = QStringLiteral("DeviceConfig.ModifySuccess");
    addForm(ntp);
}

// Defined here because the unique_ptr needs the complete Ui::NvrDateTime to delete it, and the
// header only declares that class.
NvrDateTime::~NvrDateTime() = default;

QString NvrDateTime::defaultNtpServer()
{
    return QStringLiteral("pool.ntp.org");
}

void NvrDateTime::initText()
{
    ui->label_time->setText(translate(QStringLiteral("NvrConfig.DeviceTime")));
    ui->btn_modify_time->setText(translate(QStringLiteral("Public.Modify")));
    ui->btn_pc->setText(translate(QStringLiteral("NvrConfig.PCSyc")));
    ui->label_time_zone->setText(translate(QStringLiteral("NvrConfig.TimeZone")));
    ui->chx_enable_time->setText(translate(QStringLiteral("NvrConfig.EnableDaylightSavingTime")));
    ui->label_min->setText(translate(QStringLiteral("NvrConfig.Min")));
    ui->rb_enable->setText(translate(QStringLiteral("NvrConfig.EnableNTPTiming")));
    ui->rb_forbidden->setText(translate(QStringLiteral("NvrConfig.ForbiddenNTPTiming")));
    ui->label_timing_interval->setText(translate(QStringLiteral("NvrConfig.TimingInterval")));
    ui->label_server_address->setText(translate(QStringLiteral("NvrConfig.ServerAddress")));
    ui->btn_save->setText(translate(QStringLiteral("Public.Save")));
}

void NvrDateTime::load()
{
    // Each read reports its own failure; the next one runs all the same.
    loadDeviceTime();
    // The zones come before the NTP settings: loadNtpParam selects the recorder's zone by
    // searching the list filled here.
    loadTimeZones();
    loadNtpParam();
}

void NvrDateTime::loadDeviceTime()
{
    QJsonObject data;
    if (!readForm(kClock, &data))
        return;
    // An unusable time leaves the editor as it was, although the form itself counts as read.
    const QDateTime time = fromTimeArray(data.value(kTime).toArray());
    if (time.isValid())
        ui->dte_time->setDateTime(time);
}

void NvrDateTime::loadTimeZones()
{
    QJsonObject data;
    if (!exchange(kZones, envelope(0, 1, plainQueryData()), QStringLiteral("NvrConfig.GetTimeZoneFailed"), &data))
        return;
    for (const QJsonValue &zone : data.value(QStringLiteral("TimeZone")).toArray()) {
        const int code = zone.toObject().value(QStringLiteral("TimeZoneType")).toInt();
        // The code serves twice: code 8 looks up the text "NvrConfig.TimeZone8" and is also kept
        // as the item's data, which loadNtpParam searches and ntpValues sends.
        ui->cbx_time_zone->addItem(translate(QStringLiteral("NvrConfig.TimeZone") + QString::number(code)), code);
    }
}

void NvrDateTime::loadNtpParam()
{
    QJsonObject data;
    if (!readForm(kNtp, &data))
        return;
    // A zone missing from the list gives -1 and the selection stays put. The snapshot below then
    // records the zone on show, so an untouched list does not count as a change.
    const int zone = ui->cbx_time_zone->findData(data.value(QStringLiteral("TimeZoneType")).toInt());
    if (zone >= 0)
        ui->cbx_time_zone->setCurrentIndex(zone);
    const bool bias = data.value(QStringLiteral("EnableBias")).toInt() == 1;
    ui->chx_enable_time->setChecked(bias);
    ui->edit_enable_time->setEnabled(bias);
    ui->edit_enable_time->setText(QString::number(data.value(QStringLiteral("TimeOffsetMinute")).toInt()));
    const bool ntp = data.value(QStringLiteral("EnableNTP")).toInt() == 1;
    ui->rb_enable->setChecked(ntp);
    ui->rb_forbidden->setChecked(!ntp);
    // Called directly because the buttons emit toggled only when their state changes; a reported
    // value equal to the present state would otherwise leave the NTP fields unadjusted.
    slot_ntp_changed();
    ui->edit_timing_interval->setText(QString::number(data.value(QStringLiteral("TimeInterval")).toInt()));
    ui->edit_server_address->setText(data.value(QStringLiteral("NTPServer")).toString());
    // Taken from the widgets, not from the reply, so that the page's own rounding is no
    // difference. An "EnableNTP" of 2 shows as off and is recorded as 0; an untouched save
    // compares 0 with 0.
    m_shownNtp = ntpValues();
}

QJsonObject NvrDateTime::ntpValues() const
{
    // Member names must match those of the form. Text that is empty or too large for an int counts
    // as 0, and so does the zone while the list is empty.
    return QJsonObject{
        {QStringLiteral("TimeZoneType"), ui->cbx_time_zone->currentData().toInt()},
        {QStringLiteral("EnableBias"), ui->chx_enable_time->isChecked() ? 1 : 0},
        {QStringLiteral("TimeOffsetMinute"), ui->edit_enable_time->text().toInt()},
        {QStringLiteral("EnableNTP"), ui->rb_enable->isChecked() ? 1 : 0},
        {QStringLiteral("TimeInterval"), ui->edit_timing_interval->text().toInt()},
        {QStringLiteral("NTPServer"), ui->edit_server_address->text().trimmed()},
    };
}

void NvrDateTime::setDeviceTime(const QDateTime &time)
{
    // The clock is sent as a full command rather than as changes to a form that was read, so
    // callers decide whether a read must come first.
    const QJsonObject data{{kTime, timeArray(time)}};
    command(kClock, envelope(1, 1, data), QStringLiteral("NvrConfig.SetTimeFailed"),
            QStringLiteral("DeviceConfig.ModifySuccess"));
}

void NvrDateTime::slot_modify()
{
    // The editor shows the recorder's clock only after a good read; before that it would
    // set the recorder to the form's placeholder.
    if (!isFormRead(kClock)) {
        showHint(translate(QStringLiteral("NvrConfig.GetTimeFailed")));
        return;
    }
    setDeviceTime(ui->dte_time->dateTime());
}

void NvrDateTime::slot_pc()
{
    // No earlier read is needed, since nothing is taken from the editor. The editor is not updated
    // and keeps the time it showed.
    setDeviceTime(orvex::Clock::instance().now());
}

void NvrDateTime::slot_save()
{
    // Interval and server are required only while NTP is on. With it off they may be empty, and
    // the first empty field found stops the save before anything is sent.
    if (ui->rb_enable->isChecked()) {
        if (ui->edit_timing_interval->text().trimmed().isEmpty()) {
            showHint(translate(QStringLiteral("NvrConfig.TimeIntervalIsNull")));
            return;
        }
        if (ui->edit_server_address->text().trimmed().isEmpty()) {
            showHint(translate(QStringLiteral("NvrConfig.ServerAddressIsNull")));
            return;
        }
    }
    // Only what the operator changed: a time zone the list does not name, or a switch
    // value the page shows as off, goes back as the recorder reported it.
    if (writeForm(kNtp, edited(m_shownNtp, ntpValues()), kNtpWriteChannel))
        m_shownNtp = ntpValues();
}

void NvrDateTime::slot_ntp_changed()
{
    const bool ntp = ui->rb_enable->isChecked();
    ui->edit_server_address->setEnabled(ntp);
    ui->edit_timing_interval->setEnabled(ntp);
}
