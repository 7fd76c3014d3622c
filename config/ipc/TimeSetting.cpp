/*
 * Shows a camera's clock, its NTP settings with the time zone, and its summer time, and writes
 * them back. The constructor registers one form for each, and isFormRead() then decides which
 * groups can be edited and written. After a read, m_shown remembers what the controls display;
 * slot_save() builds its NTP and summer-time writes from the differences, so values the page
 * cannot display exactly are not overwritten by accident. The clock stays outside Save: its two
 * buttons send a time straight away.
 */
#include "TimeSetting.h"
#include "ui_TimeSetting.h"

#include "Clock.h"
#include "JsonValues.h"
#include "Translate.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace {

const QString kClockForm = QStringLiteral("frmDeviceTimeCtrl");
const QString kDstForm = QStringLiteral("frmDstPara");
const QString kNtpForm = QStringLiteral("frmNetNtpPara");
// Six digits, two each for month, week and weekday, all counted from 0. "020100" is March, the
// second week, Sunday.
const QString kMonthWeekDay = QStringLiteral("MonthWeekDay");
const QString kTime = QStringLiteral("Time");
const QString kStartDay = QStringLiteral("StartDay");
const QString kStopDay = QStringLiteral("StopDay");
// Two digits each for hour, minute and second: "023000" is half past two.
const QString kDayTimeFormat = QStringLiteral("HHmmss");
constexpr int kZoneCount = 33;
// Real time zones lie within 14 hours of UTC.
constexpr qint64 kMaxZoneMinutes = 14 * 60;
// A public NTP pool host, until the camera says otherwise.
const char kDefaultNtpServer[] = "pool.ntp.org";

QString textOf(const char *key)
{
    return translate(QString::fromLatin1(key));
}

// False for an empty text as well, since at least one digit is required.
bool digitsOnly(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    return digits.match(text).hasMatch();
}

// Pads with a leading zero, so 3 becomes "03"; the fields of MonthWeekDay are found by their place
// and need this fixed width.
QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

TimeSetting::TimeSetting(QWidget *parent, const QString &deviceId, int deviceType)
    : ConfigPage(parent, deviceId, deviceType), ui(std::make_unique<Ui::TimeSetting>())
{
    ui->setupUi(this);
    // Set before initForm(), which fills the lists through these two groups.
    m_begin = {ui->cbx_begin_month, ui->cbx_begin_week, ui->cbx_begin_week_day, ui->te_begin_time};
    m_end = {ui->cbx_end_month, ui->cbx_end_week, ui->cbx_end_week_day, ui->te_end_time};
    initForm();

    // The clock is only read here (its buttons send a new time); NTP and summer time are
    // written back, one success text for both.
    auto form = [this](const QString &name, QObject *holder, const char *readFailed, const char *writeFailed) {
        FormBinding binding;
        binding.form = name;
        binding.holder = holder;
        binding.keptAs = KeptAs::VariantHash;
        binding.readFailedKey = QString::fromLatin1(readFailed);
        binding.writeFailedKey = QString::fromLatin1(writeFailed);
        binding.writeSuccessKey.clear();
        addForm(binding);
    };
    form(kClockForm, ui->dte_time, "DeviceConfig.GetTimeFailed", "NvrConfig.SetTimeFailed");
    form(kDstForm, ui->gbx_summer_time, "DeviceConfig.GetDstFailed", "DeviceConfig.SetDstFailed");
    form(kNtpForm, ui->label_server_address, "NvrConfig.GetNtpParamFailed", "NvrConfig.SetNtpParamFailed");

    // Digits only; the fields stay short enough for their seconds to fit a device integer.
    auto *digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]+")), this);
    ui->edit_timing_interval->setValidator(digits);
    ui->edit_timing_interval->setMaxLength(6);
    ui->edit_offset->setValidator(digits);
    // Four digits allow at most 9999 minutes, which dstChanges() turns into 599940 seconds.
    ui->edit_offset->setMaxLength(4);
    ui->edit_server_address->setText(QString::fromLatin1(kDefaultNtpServer));

    connect(ui->btn_save, &QPushButton::clicked, this, &TimeSetting::slot_save);
    connect(ui->btn_modify_time, &QPushButton::clicked, this, &TimeSetting::slot_modify);
    connect(ui->btn_pc, &QPushButton::clicked, this, &TimeSetting::slot_pc);

    // Both boxes start checked before their handlers are connected. A camera that reports a
    // service as off then causes a real change of state, and the handler disables the fields; one
    // that reports it as on changes nothing. Starting unchecked would turn this round, and a
    // service that is off would leave its fields open to editing.
    ui->chx_enable->setChecked(true);
    ui->chx_enable_summer->setChecked(true);
    connect(ui->chx_enable, &QCheckBox::stateChanged, this, [this] {
        const bool on = ui->chx_enable->isChecked();
        ui->edit_server_address->setEnabled(on);
        ui->edit_timing_interval->setEnabled(on);
    });
    connect(ui->chx_enable_summer, &QCheckBox::stateChanged, this, [this] {
        const bool on = ui->chx_enable_summer->isChecked();
        for (const DayWidgets &day : {m_begin, m_end}) {
            day.month->setEnabled(on);
            day.week->setEnabled(on);
            day.weekDay->setEnabled(on);
            day.time->setEnabled(on);
        }
        ui->edit_offset->setEnabled(on);
    });
    // Nothing is written before its form was read.
    updateEnabled();
}

TimeSetting::~TimeSetting() = default;

void TimeSetting::initForm()
{
    ui->gbx_time->setTitle(textOf("NvrConfig.SubDateTime"));
    ui->label_time->setText(textOf("NvrConfig.DeviceTime"));
    ui->btn_modify_time->setText(textOf("Public.Modify"));
    ui->btn_pc->setText(textOf("NvrConfig.PCSyc"));
    ui->label_time_zone->setText(textOf("NvrConfig.TimeZone"));
    ui->chx_enable->setText(textOf("NvrConfig.EnableNTPTiming"));
    ui->label_server_address->setText(textOf("NvrConfig.ServerAddress"));
    ui->label_timing_interval->setText(textOf("NvrConfig.TimingInterval"));
    ui->gbx_ntp->setTitle(textOf("DeviceConfig.NTP"));
    ui->label_hour->setText(textOf("DeviceConfig.Hour"));
    ui->gbx_summer_time->setTitle(textOf("DeviceConfig.SummerTime"));
    ui->chx_enable_summer->setText(textOf("DeviceConfig.EnableSummerTime"));
    ui->label_begin_time->setText(textOf("DeviceConfig.BeginTime"));
    ui->label_end_time->setText(textOf("DeviceConfig.EndTime"));
    ui->label_offset->setText(textOf("DeviceConfig.OffsetTime"));
    ui->label_min->setText(textOf("NvrConfig.Min"));
    ui->btn_save->setText(textOf("Public.Save"));

    static const char *const weekDays[] = {"DeviceConfig.Sun", "DeviceConfig.Mon", "DeviceConfig.Tues",
                                           "DeviceConfig.Wed", "DeviceConfig.Thur", "DeviceConfig.Fri",
                                           "DeviceConfig.Sat"};
    // Keys numbered from 1 ("DeviceConfig.Month1" to "Month12", "Week1" to "Week5"), the
    // zones from 0.
    const QString monthKey = QStringLiteral("DeviceConfig.Month%1");
    const QString weekKey = QStringLiteral("DeviceConfig.Week%1");
    const QString zoneKey = QStringLiteral("DeviceConfig.TimeZone%1");
    // showDay() and dayChanges() work with the index in these lists, so the order of the entries
    // is what the camera's digits refer to: January, the first week and Sunday are each 0.
    for (const DayWidgets &day : {m_begin, m_end}) {
        for (int m = 1; m <= 12; ++m)
            day.month->addItem(translate(monthKey.arg(m)), m);
        for (int w = 1; w <= 5; ++w)
            day.week->addItem(translate(weekKey.arg(w)), w - 1);
        for (int d = 0; d < 7; ++d)
            day.weekDay->addItem(textOf(weekDays[d]), d);
    }
    // Each zone's offset is worked out from its translated label and stored as the entry's data.
    // loadNtpPara() searches by that number, so a label has to keep its offset readable in every
    // language.
    for (int n = 0; n < kZoneCount; ++n) {
        const QString zone = translate(zoneKey.arg(n));
        ui->cbx_time_zone->addItem(zone, zoneMinutes(zone));
    }
}

// Turns a zone label into minutes from UTC. The offset starts after four characters, a
// three-letter prefix and the sign, and runs up to the first space: "GMT-03:30 Name" gives
// "03:30", 12600 seconds and in the end -210. A label without a readable offset counts as 0.
int TimeSetting::zoneMinutes(const QString &text)
{
    int end = text.indexOf(QLatin1Char(' '));
    // No space at all gives -1, and a space before the offset is of no use either; in both cases
    // the rest of the label is taken.
    if (end < 4)
        end = text.size();
    const QTime offset = QTime::fromString(text.mid(4, end - 4), QStringLiteral("HH:mm"));
    int seconds = offset.isValid() ? QTime(0, 0).secsTo(offset) : 0;
    if (text.contains(QLatin1Char('-')))
        seconds = -seconds;
    return seconds / 60;
}

// The three reads stand alone, so one failure does not keep the other groups from loading. The
// controls are enabled last, when it is known which forms were read.
void TimeSetting::load()
{
    loadDeviceTime();
    loadDstPara();
    loadNtpPara();
    updateEnabled();
}

void TimeSetting::updateEnabled()
{
    const bool ntp = isFormRead(kNtpForm);
    const bool dst = isFormRead(kDstForm);
    ui->gbx_ntp->setEnabled(ntp);
    ui->cbx_time_zone->setEnabled(ntp); // the zone is written with the NTP settings
    ui->gbx_summer_time->setEnabled(dst);
    ui->btn_modify_time->setEnabled(isFormRead(kClockForm));
    // One readable group is enough to save; slot_save() skips the other.
    ui->btn_save->setEnabled(ntp || dst);
}

void TimeSetting::loadDeviceTime()
{
    QJsonObject data;
    if (!readForm(kClockForm, &data))
        return;
    // The array holds year, month, day, hour, minute and second, in the order writeTime() sends
    // them.
    const QJsonArray time = data.value(kTime).toArray();
    int part[6] = {};
    for (int i = 0; i < 6; ++i)
        part[i] = jsonInt(time.at(i));
    const QDate date(part[0], part[1], part[2]);
    const QTime clock(part[3], part[4], part[5]);
    // A date or time that cannot exist, such as month 0, leaves the field as it was. The numbers
    // are taken as local time, with no conversion between the camera's zone and the computer's.
    if (date.isValid() && clock.isValid())
        ui->dte_time->setDateTime(QDateTime(date, clock, Qt::LocalTime));
}

void TimeSetting::loadDstPara()
{
    QJsonObject data;
    if (!readForm(kDstForm, &data))
        return;
    ui->chx_enable_summer->setChecked(jsonInt(data.value(QStringLiteral("Enable"))) == 1);
    // The camera counts this offset in seconds and the page in minutes: 3600 shows as 60. A
    // remainder is lost in the display, but dstChanges() includes the offset only if the field was
    // edited.
    ui->edit_offset->setText(QString::number(jsonInt(data.value(QStringLiteral("Offset"))) / 60));
    showDay(data.value(kStartDay).toObject(), m_begin);
    showDay(data.value(kStopDay).toObject(), m_end);
    // Remembered after everything is shown, so an entry left empty by showDay() also counts as
    // unchanged.
    m_shown.remember(dstControls());
}

// Shows one end of summer time. "020106" selects entries 2, 1 and 6: March, the second week,
// Saturday. A missing pair of digits reads as 0 and selects the first entry, and an unreadable
// time leaves the time field as it was.
void TimeSetting::showDay(const QJsonObject &day, const DayWidgets &widgets)
{
    const QString fields = day.value(kMonthWeekDay).toString();
    QComboBox *lists[] = {widgets.month, widgets.week, widgets.weekDay};
    for (int i = 0; i < 3; ++i) {
        // An index beyond its list leaves the list without a current entry.
        const int index = fields.mid(2 * i, 2).toInt();
        lists[i]->setCurrentIndex(index >= 0 && index < lists[i]->count() ? index : -1);
    }
    const QTime time = QTime::fromString(day.value(kTime).toString(), kDayTimeFormat);
    if (time.isValid())
        widgets.time->setTime(time);
}

void TimeSetting::loadNtpPara()
{
    QJsonObject data;
    if (!readForm(kNtpForm, &data))
        return;
    // In 64 bits, and believed only within 14 hours of UTC: no pair of values a camera
    // sends may wrap into a real zone's offset.
    const qint64 offset = qint64(jsonInt(data.value(QStringLiteral("TimeOffsetHour")))) * 60
                          + jsonInt(data.value(QStringLiteral("TimeOffsetMinute")));
    // Looks for the entry with exactly this offset: -3 hours and -30 minutes make -210. If several
    // zones share an offset, the first one is shown.
    const int index = offset >= -kMaxZoneMinutes && offset <= kMaxZoneMinutes
                          ? ui->cbx_time_zone->findData(int(offset))
                          : -1;
    // Without a match the box keeps its entry, and the baseline below takes that as unchanged.
    // ntpChanges() then leaves the offset out instead of sending a zone the camera never reported.
    if (index >= 0)
        ui->cbx_time_zone->setCurrentIndex(index);
    ui->chx_enable->setChecked(jsonInt(data.value(QStringLiteral("EnableNTP"))) == 1);
    ui->edit_server_address->setText(data.value(QStringLiteral("NTPServer")).toString());
    ui->edit_timing_interval->setText(QString::number(jsonInt(data.value(QStringLiteral("TimeInterval")))));
    m_shown.remember(ntpControls());
}

// Names the controls whose baseline is renewed after a read and after a successful write. A
// control that ntpChanges() compares has to be in this list; dstControls() does the same for
// summer time.
QList<QWidget *> TimeSetting::ntpControls() const
{
    return {ui->cbx_time_zone, ui->chx_enable, ui->edit_server_address, ui->edit_timing_interval};
}

QList<QWidget *> TimeSetting::dstControls() const
{
    QList<QWidget *> controls{ui->chx_enable_summer, ui->edit_offset};
    for (const DayWidgets &day : {m_begin, m_end})
        controls << day.month << day.week << day.weekDay << day.time;
    return controls;
}

void TimeSetting::slot_modify()
{
    // Without the camera's time there is nothing of it to modify.
    if (!isFormRead(kClockForm))
        return;
    writeTime(ui->dte_time->dateTime());
}

// Unlike slot_modify() this does not need the camera's clock to have been read, because nothing in
// the new time comes from it.
void TimeSetting::slot_pc()
{
    writeTime(orvex::Clock::instance().now());
}

// Sends the time as six numbers in the order loadDeviceTime() reads. Both clock buttons end here,
// and the write goes out at once without touching the baseline.
void TimeSetting::writeTime(const QDateTime &time)
{
    const QDate d = time.date();
    const QTime t = time.time();
    const QJsonObject data{{kTime, QJsonArray{d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()}}};
    command(kClockForm, envelope(1, 1, data), QStringLiteral("NvrConfig.SetTimeFailed"),
            QStringLiteral("DeviceConfig.ModifySuccess"));
}

// Checks the groups that were read and are switched on, and stops at the first problem with a
// hint. A group that is off may hold empty fields.
bool TimeSetting::checkInput()
{
    if (isFormRead(kNtpForm) && ui->chx_enable->isChecked()) {
        const QString interval = ui->edit_timing_interval->text().trimmed();
        // An empty interval is refused in any case, but the digit test applies to an edited field
        // alone. An odd value that came from the camera, such as "-1", is not part of the changes
        // and need not block the save.
        if (interval.isEmpty() || (m_shown.changed(ui->edit_timing_interval) && !digitsOnly(interval))) {
            showHint(textOf("NvrConfig.TimeIntervalIsNull"));
            return false;
        }
        if (ui->edit_server_address->text().trimmed().isEmpty()) {
            showHint(textOf("NvrConfig.ServerAddressIsNull"));
            return false;
        }
    }
    if (isFormRead(kDstForm) && ui->chx_enable_summer->isChecked()) {
        const QString offset = ui->edit_offset->text().trimmed();
        if (offset.isEmpty() || (m_shown.changed(ui->edit_offset) && !digitsOnly(offset))) {
            showHint(textOf("DeviceConfig.OffsetIsNull"));
            return false;
        }
    }
    return true;
}

// Collects the members whose controls differ from the baseline. The result is empty when nothing
// was edited.
QJsonObject TimeSetting::ntpChanges() const
{
    QJsonObject changes;
    if (m_shown.changed(ui->cbx_time_zone)) {
        // Hours and minutes both carry the zone's sign: -210 is -3 and -30.
        const int zone = ui->cbx_time_zone->currentData().toInt();
        changes.insert(QStringLiteral("TimeOffsetHour"), zone / 60);
        changes.insert(QStringLiteral("TimeOffsetMinute"), zone % 60);
        // The same zone once more, in seconds: -210 minutes become -12600. The three members
        // describe one offset and are therefore sent together.
        changes.insert(QStringLiteral("CurrentTimeOffset"), zone * 60);
    }
    m_shown.addFlag(ui->chx_enable, QStringLiteral("EnableNTP"), &changes);
    if (m_shown.changed(ui->edit_server_address))
        changes.insert(QStringLiteral("NTPServer"), ui->edit_server_address->text().trimmed());
    if (m_shown.changed(ui->edit_timing_interval))
        changes.insert(QStringLiteral("TimeInterval"), ui->edit_timing_interval->text().trimmed().toInt());
    return changes;
}

// Builds one end of summer time from what was read and what was edited, field by field. If
// "120100" was read, the month list shows no entry; choosing the third week gives "120200", with
// the month's digits passed through untouched.
QJsonObject TimeSetting::dayChanges(const QJsonObject &read, const DayWidgets &widgets) const
{
    // A field the lists cannot show (month 12, weekday 7) goes back as read unless its
    // list was changed; so does a time that is not "HHmmss".
    const QString readFields = read.value(kMonthWeekDay).toString();
    // Fields can be taken over by position only from a text of exactly six digits' length;
    // otherwise all three come from the lists.
    const bool fieldsReadable = readFields.size() == 6;
    QString fields;
    const QComboBox *lists[] = {widgets.month, widgets.week, widgets.weekDay};
    for (int i = 0; i < 3; ++i) {
        // An unchanged list hands on its two digits as read. In the other branch a list without an
        // entry has index -1, which is raised to 0 so that the text keeps its width.
        if (fieldsReadable && !m_shown.changed(lists[i]))
            fields += readFields.mid(2 * i, 2);
        else
            fields += twoDigits(qMax(0, lists[i]->currentIndex()));
    }
    const QString readTime = read.value(kTime).toString();
    const bool timeReadable = QTime::fromString(readTime, kDayTimeFormat).isValid();
    const QString time = timeReadable && !m_shown.changed(widgets.time)
                             ? readTime
                             : widgets.time->time().toString(kDayTimeFormat);
    return QJsonObject{{kMonthWeekDay, fields}, {kTime, time}};
}

QJsonObject TimeSetting::dstChanges() const
{
    // The kept data supplies the digits that dayChanges() passes through. Both days go into each
    // write, edited or not, while the switch and the offset depend on the baseline.
    const QJsonObject read = keptData(kDstForm);
    QJsonObject changes{{QStringLiteral("Type"), 1}};
    m_shown.addFlag(ui->chx_enable_summer, QStringLiteral("Enable"), &changes);
    // Back from minutes to seconds, the reverse of loadDstPara(): 60 is sent as 3600.
    if (m_shown.changed(ui->edit_offset))
        changes.insert(QStringLiteral("Offset"), ui->edit_offset->text().trimmed().toInt() * 60);
    changes.insert(kStartDay, dayChanges(read.value(kStartDay).toObject(), m_begin));
    changes.insert(kStopDay, dayChanges(read.value(kStopDay).toObject(), m_end));
    return changes;
}

void TimeSetting::slot_save()
{
    const bool ntp = isFormRead(kNtpForm);
    const bool dst = isFormRead(kDstForm);
    // The input of both groups is checked before either is written, so a bad summer-time offset
    // cannot leave the NTP settings saved on their own.
    if ((!ntp && !dst) || !checkInput())
        return;
    if (ntp) {
        // A failed NTP write ends the save, and summer time is not attempted.
        if (!writeForm(kNtpForm, ntpChanges()))
            return;
        // Renewed right after its own write and not at the end. If the summer-time write then
        // fails, the next save no longer counts the NTP controls as changed.
        m_shown.remember(ntpControls());
    }
    if (dst) {
        if (!writeForm(kDstForm, dstChanges()))
            return;
        m_shown.remember(dstControls());
    }
    // A group whose read failed was not written: the message names it.
    QStringList unread;
    if (!ntp)
        unread << QStringLiteral("DeviceConfig.NTP");
    if (!dst)
        unread << QStringLiteral("DeviceConfig.SummerTime");
    tellSaved(QStringLiteral("DeviceConfig.ModifySuccess"), unread);
}
