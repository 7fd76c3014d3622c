/*
 * Moves the values of three recorder forms between the device and the widgets, one channel at a
 * time. A load or a channel switch runs through readChannel, and each of its readers fills its own
 * widgets. The kept copy of the on-screen display form is shared state: moves start from it, the
 * preview takes its positions from it, and an accepted move has to be merged back into it. Image
 * values go out as soon as a box changes, so code that selects values itself must block the boxes'
 * signals.
 */
#include "NvrDisplay.h"
#include "ui_NvrDisplay.h"

#include "CopyChannel.h"
#include "LabelTranslation.h"
#include "OsdPositionView.h"
#include "Translate.h"

#include <QSignalBlocker>

#include <vector>

namespace {

const QString kEffect = QStringLiteral("frmVideoEffect");
const QString kOsd = QStringLiteral("frmSingleLineOSD");
const QString kName = QStringLiteral("frmDeviceChannelName");
// The member that holds the on-screen display's values, in replies, in writes and in the kept copy
// alike.
const QString kOsdObject = QStringLiteral("OSD");
// Must be one of the values 1..255 that initWidgets adds. For any other number findData returns
// -1, and Restore would blank the boxes and send 0.
constexpr int kMiddle = 128;
// Positions on the picture are in the recorder's own 0..1000 coordinates.
constexpr int kMaxPosition = 1000;

} // namespace

// Nothing is connected here. Filling the image boxes moves their index from -1 to 0, and with the
// slot already connected that would send the value 1 to the recorder. The position view has to
// exist before slot_state_changed, which draws through it.
NvrDisplay::NvrDisplay(QWidget *parent, const QString &deviceId, int deviceType)
    : ConfigPage(parent, deviceId, deviceType, PageFrameOptions{HintPolicy::ByFlag, true, QueryData::Text}),
      ui(std::make_unique<Ui::NvrDisplay>()), selector(*this)
{
    ui->setupUi(this);
    m_positions = new OsdPositionView(ui->widget_video);

    // Reads are silent; a form whose read failed is not written.
    const struct {
        const QString &form;
        QObject *holder;
        const char *unreadKey;
        const char *failedKey;
        const char *successKey;
    } forms[] = {
        {kEffect, ui->cbx_brightness, "DeviceConfig.SetVideoSettingFailed", "DeviceConfig.SetVideoSettingFailed", ""},
        {kOsd, this, "DeviceConfig.GetSingleOsdFailed", "DeviceConfig.SetSingleOsdFailed", ""},
        {kName, ui->edit_local_name, "DeviceConfig.GetSingleOsdFailed", "DeviceConfig.ModifyFailed",
         "DeviceConfig.ModifySuccess"},
    };
    for (const auto &f : forms) {
        FormBinding binding;
        binding.form = f.form;
        binding.readHint = false;
        binding.unreadKey = QString::fromLatin1(f.unreadKey);
        binding.writeFailedKey = QString::fromLatin1(f.failedKey);
        binding.writeSuccessKey = QString::fromLatin1(f.successKey);
        binding.holder = f.holder;
        binding.property = "Data";
        addForm(binding);
    }

    initTexts();
    initWidgets();
    selector.init(ui->cbx_channel, ui->btn_copy);
    // No image value is sent before the channel's own values are known.
    for (QComboBox *box : effectBoxes())
        box->setEnabled(false);
    ui->btn_restore->setEnabled(false);
    slot_state_changed(0);
}

NvrDisplay::~NvrDisplay() = default;

// initWidgets pairs this list by index with its member names, so the two orders must agree.
// Swapping two boxes here alone would, for example, send the contrast under the name Saturation.
QList<QComboBox *> NvrDisplay::effectBoxes() const
{
    return {ui->cbx_brightness, ui->cbx_contrast, ui->cbx_saturation, ui->cbx_hue};
}

void NvrDisplay::initTexts()
{
    translateTexts({
        {ui->btn_copy, "NvrConfig.CopyChannels"},
        {ui->label_local_name, "NvrConfig.LocalName"},
        {ui->label_channel_name, "NvrConfig.ChannelName"},
        {ui->label_date_format, "DeviceConfig.DateFormat"},
        {ui->label_brightness, "DeviceConfig.ColorBrightness"},
        {ui->label_time_format, "DeviceConfig.TimeFormat"},
        {ui->label_contrast, "DeviceConfig.Contrast"},
        {ui->label_saturation, "DeviceConfig.Saturation"},
        {ui->label_hue, "DeviceConfig.Hue"},
        {ui->label_channel, "NvrConfig.Channel"},
        {ui->chx_time, "DeviceConfig.ShowTime"},
        {ui->chx_device_name, "NvrConfig.ShowName"},
        {ui->btn_restore, "DeviceConfig.Restore"},
        {ui->chx_title, "DeviceConfig.ShowTitle"},
        {ui->label_name, "DeviceConfig.Title"},
        {ui->label_dt, "DeviceConfig.Datetime"},
        {ui->btn_save, "Public.Save"},
    });
}

void NvrDisplay::initWidgets()
{
    // For both format lists the row is also the recorder's value: getOsd selects by index and
    // setOsd sends the index. Items may therefore not be reordered, and a new one can only go at
    // the end.
    ui->cbx_time_format->addItem(translate(QStringLiteral("DeviceConfig.12Hour")), 0);
    ui->cbx_time_format->addItem(translate(QStringLiteral("DeviceConfig.24Hour")), 1);
    ui->cbx_date_format->addItem(QStringLiteral("MM-DD-YYYY"), 0);
    ui->cbx_date_format->addItem(QStringLiteral("YYYY-MM-DD"), 1);
    ui->cbx_date_format->addItem(QStringLiteral("DD-MM-YYYY"), 2);

    const char *const members[] = {"Brightness", "Contrast", "Saturation", "Hue"};
    const QList<QComboBox *> boxes = effectBoxes();
    for (int b = 0; b < boxes.size(); ++b) {
        // The value n stands at index n - 1, so 128 is at index 127. Lookups go through the item
        // data and never rely on that shift.
        for (int value = 1; value <= 255; ++value)
            boxes.at(b)->addItem(QString::number(value), value);
        // The member name travels with the box, so reading and sending treat the four boxes alike.
        boxes.at(b)->setProperty("name", QString::fromLatin1(members[b]));
    }

    // Each entry sets up one button for the title and its twin for the date and time. Offsets are
    // in the picture's 0..1000 coordinates, so one click moves an item by a twentieth of the
    // picture.
    const struct {
        QPushButton *name, *dt;
        const char *key;
        int offset;
        const char *direction;
    } moves[] = {{ui->btn_name_u, ui->btn_dt_u, "DeviceConfig.U", -50, "vertical"},
                 {ui->btn_name_d, ui->btn_dt_d, "DeviceConfig.D", 50, "vertical"},
                 {ui->btn_name_l, ui->btn_dt_l, "DeviceConfig.L", -50, "horizontal"},
                 {ui->btn_name_r, ui->btn_dt_r, "DeviceConfig.R", 50, "horizontal"}};
    for (const auto &m : moves)
        for (QPushButton *button : {m.name, m.dt}) {
            button->setText(translate(QString::fromLatin1(m.key)));
            button->setProperty("offset", m.offset);
            button->setProperty("direction", QString::fromLatin1(m.direction));
        }
}

// Runs from load, after the constructor has filled the lists, so filling them sends nothing.
void NvrDisplay::initConnections()
{
    for (QPushButton *b : {ui->btn_name_u, ui->btn_name_d, ui->btn_name_l, ui->btn_name_r})
        connect(b, &QPushButton::clicked, this, &NvrDisplay::slot_name_location_offset);
    for (QPushButton *b : {ui->btn_dt_u, ui->btn_dt_d, ui->btn_dt_l, ui->btn_dt_r})
        connect(b, &QPushButton::clicked, this, &NvrDisplay::slot_dt_location_offset);
    connect(ui->cbx_channel, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &NvrDisplay::slot_channel_index_change);
    connect(ui->btn_copy, &QPushButton::clicked, this, &NvrDisplay::slot_copy);
    connect(ui->btn_restore, &QPushButton::clicked, this, &NvrDisplay::slot_restore);
    connect(ui->btn_save, &QPushButton::clicked, this, &NvrDisplay::slot_save);
    for (QCheckBox *box : {ui->chx_device_name, ui->chx_time, ui->chx_title})
        connect(box, &QCheckBox::stateChanged, this, &NvrDisplay::slot_state_changed);
    // Fires for typing as well as for getOsd's setText and the clearing at a channel switch, so
    // the preview follows in each case.
    connect(ui->edit_channel_name, &QLineEdit::textChanged, this, &NvrDisplay::showPositions);
    for (QComboBox *box : {ui->cbx_date_format, ui->cbx_time_format})
        connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &NvrDisplay::showPositions);
    // The image boxes' signals are blocked while a read selects their values, so only
    // the operator's changes (and Restore's) are sent.
    for (QComboBox *box : effectBoxes())
        connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                &NvrDisplay::slot_current_effect_changed);
}

void NvrDisplay::load()
{
    initConnections();
    // A selector number below 1 reads channel 1 instead.
    readChannel(qMax(1, selector.channel()));
}

// The reads do not depend on each other: when one fails, the next is still tried, and each reader
// deals with its own failure.
void NvrDisplay::readChannel(int channel)
{
    getVideoEffect(channel);
    getOsd(channel);
    getChannelName(channel);
}

// Also called by applyEffect to undo a refused change. After a failed read the boxes keep their
// old selection but are disabled together with Restore, so none of it can be sent.
void NvrDisplay::getVideoEffect(int channel)
{
    QJsonObject data;
    const bool read = readForm(kEffect, &data, channel);
    for (QComboBox *box : effectBoxes())
        box->setEnabled(read);
    ui->btn_restore->setEnabled(read);
    if (!read)
        return;
    const QJsonObject effect = data.value(QStringLiteral("VideoEffect")).toObject();
    for (QComboBox *box : effectBoxes()) {
        // Unblocked, the selection would write the value just read back to the recorder, and to
        // the channels picked for copying as well. A missing member reads as 0, finds no item and
        // blanks the box; 200 selects index 199.
        const QSignalBlocker blocker(box);
        // A value outside 1..255 shows no item rather than another value.
        box->setCurrentIndex(box->findData(effect.value(box->property("name").toString()).toInt()));
    }
}

void NvrDisplay::getOsd(int channel)
{
    QJsonObject data;
    if (!readForm(kOsd, &data, channel))
        return;
    const QJsonObject osd = data.value(kOsdObject).toObject();
    ControlBaseline::showFlag(ui->chx_title, osd.value(QStringLiteral("IsShowChanName")));
    ui->edit_channel_name->setText(osd.value(QStringLiteral("ChanName")).toString());
    ControlBaseline::showFlag(ui->chx_time, osd.value(QStringLiteral("IsDisplayWeek")));
    // Taken right after the boxes were filled, so that a later addFlag can tell the operator's
    // change from the value as read.
    m_shown.remember({ui->chx_title, ui->chx_time});
    // A format the lists do not have leaves them without a current item.
    ui->cbx_date_format->setCurrentIndex(osd.value(QStringLiteral("OSDType")).toInt());
    // A missing member reads as 0 and selects the first format, while a 2 is past the two hour
    // formats and clears the box.
    ui->cbx_time_format->setCurrentIndex(osd.value(QStringLiteral("OSDHourType")).toInt());
    // Needed even when no tick changed: the fields must match the ticks, and the preview must pick
    // up the new channel's positions.
    slot_state_changed(0);
}

void NvrDisplay::getChannelName(int channel)
{
    QJsonObject data;
    if (!readForm(kName, &data, channel))
        return;
    const QJsonObject name = data.value(QStringLiteral("DeviceChannel")).toObject();
    ui->edit_local_name->setText(name.value(QStringLiteral("DeviceChanName")).toString());
    ControlBaseline::showFlag(ui->chx_device_name, name.value(QStringLiteral("Enable")));
    m_shown.remember({ui->chx_device_name});
    slot_state_changed(0);
}

// Built anew for each write, so a selection edited between two writes counts from the second one
// on.
QJsonObject NvrDisplay::copySelection() const
{
    return QJsonObject{{QStringLiteral("CopyChannels"), selector.copyChannels()}};
}

void NvrDisplay::slot_copy()
{
    selector.editCopyChannels<CopyChannel>(this);
}

void NvrDisplay::slot_save()
{
    // Neither form goes out unless both were read for this channel.
    if (!checkWritable(kOsd) || !checkWritable(kName))
        return;
    // A refused display write ends the save and leaves the name unsent. When only the name is
    // refused, the display change already stands.
    if (setOsd())
        setChannelName();
}

// The positions are not among the members built here; moveItem keeps them current in the kept
// copy.
bool NvrDisplay::setOsd()
{
    QJsonObject osd{{QStringLiteral("ChanName"), ui->edit_channel_name->text()}};
    m_shown.addFlag(ui->chx_title, QStringLiteral("IsShowChanName"), &osd);
    m_shown.addFlag(ui->chx_time, QStringLiteral("IsDisplayWeek"), &osd);
    // A format the lists could not show goes back as it was read.
    if (ui->cbx_time_format->currentIndex() >= 0)
        osd.insert(QStringLiteral("OSDHourType"), ui->cbx_time_format->currentIndex());
    if (ui->cbx_date_format->currentIndex() >= 0)
        osd.insert(QStringLiteral("OSDType"), ui->cbx_date_format->currentIndex());
    if (!writeForm(kOsd, QJsonObject{{kOsdObject, osd}}, kFormChannel, copySelection()))
        return false;
    // Only an accepted write moves the baseline. After a refusal the ticks still count as changed
    // and go out with the next save.
    m_shown.remember({ui->chx_title, ui->chx_time});
    return true;
}

bool NvrDisplay::setChannelName()
{
    // The local name loses its surrounding blanks, while the title in setOsd goes out as typed.
    QJsonObject name{{QStringLiteral("DeviceChanName"), ui->edit_local_name->text().trimmed()}};
    m_shown.addFlag(ui->chx_device_name, QStringLiteral("Enable"), &name);
    if (!writeForm(kName, QJsonObject{{QStringLiteral("DeviceChannel"), name}}, kFormChannel, copySelection()))
        return false;
    m_shown.remember({ui->chx_device_name});
    return true;
}

void NvrDisplay::slot_name_location_offset()
{
    moveItem(sender(), QStringLiteral("ChanNameLocation"), QStringLiteral("ChanNameTopLeftX"),
             QStringLiteral("ChanNameTopLeftY"));
}

void NvrDisplay::slot_dt_location_offset()
{
    moveItem(sender(), QStringLiteral("TimeLocation"), QStringLiteral("OSDTopLeftX"), QStringLiteral("OSDTopLeftY"));
}

void NvrDisplay::moveItem(QObject *button, const QString &location, const QString &xKey, const QString &yKey)
{
    // A move starts from the position read for this channel, so it needs that read.
    if (!button || !checkWritable(kOsd))
        return;
    const bool horizontal = button->property("direction").toString() == QLatin1String("horizontal");
    const QString key = horizontal ? xKey : yKey;
    // A missing coordinate counts as 0. The other coordinate is neither read nor sent.
    const int from = keptData(kOsd).value(kOsdObject).toObject().value(key).toInt();
    // A step past the edge stops there: 30 with -50 gives 0, and 980 with 50 gives 1000. At the
    // edge the same value is sent again.
    const int to = qBound(0, from + button->property("offset").toInt(), kMaxPosition);
    // A move carries only its own coordinate, and no copy selection.
    const QJsonObject move{{location, 0}, {key, to}};
    if (!exchange(kOsd, envelope(1, formChannel(kOsd), QJsonObject{{kOsdObject, move}}),
                  QStringLiteral("DeviceConfig.SetSingleOsdFailed")))
        return;
    // The next step starts from the kept value, so without this merge a second click would repeat
    // the first move. The location member belongs to the request alone and is not kept.
    setKeptData(kOsd, merged(keptData(kOsd), QJsonObject{{kOsdObject, QJsonObject{{key, to}}}}));
    showPositions();
}

// Texts and ticks come from the widgets and positions from the kept copy, so unsaved edits appear
// at the place the recorder last had.
void NvrDisplay::showPositions()
{
    const QJsonObject osd = keptData(kOsd).value(kOsdObject).toObject();
    auto at = [&osd](const char *x, const char *y) {
        return QPoint(osd.value(QLatin1String(x)).toInt(), osd.value(QLatin1String(y)).toInt());
    };
    // While the form is unread the positions would all be 0, so both items stay hidden.
    const bool read = isFormRead(kOsd);
    // The date and time as the chosen formats write them.
    QString dateTime = ui->cbx_date_format->currentText();
    if (ui->cbx_time_format->currentIndex() >= 0)
        dateTime += ui->cbx_time_format->currentData().toInt() == 1 ? QStringLiteral(" HH:MM:SS")
                                                                     : QStringLiteral(" HH:MM:SS AM");
    // The trim matters when no date format is selected: the text then begins with the blank in
    // front of the hours.
    m_positions->setItems({ui->edit_channel_name->text(), at("ChanNameTopLeftX", "ChanNameTopLeftY"),
                           read && ui->chx_title->isChecked()},
                          {dateTime.trimmed(), at("OSDTopLeftX", "OSDTopLeftY"), read && ui->chx_time->isChecked()});
}

// The box is known only through sender(), so this has to be reached by the box's signal. Index -1,
// a blanked box, sends nothing.
void NvrDisplay::slot_current_effect_changed(int index)
{
    auto *box = qobject_cast<QComboBox *>(sender());
    if (box && index >= 0)
        applyEffect(box);
}

bool NvrDisplay::applyEffect(QComboBox *box)
{
    const QJsonObject change{{box->property("name").toString(), box->currentData().toInt()}};
    if (writeForm(kEffect, QJsonObject{{QStringLiteral("VideoEffect"), change}}, kFormChannel, copySelection()))
        return true;
    // The boxes show what the recorder holds, not what it refused.
    getVideoEffect(formChannel(kEffect));
    // Tells slot_restore to stop, as the boxes have just been read again.
    return false;
}

void NvrDisplay::slot_restore()
{
    // One write per value that changes, each with the values restored so far.
    for (QComboBox *box : {ui->cbx_brightness, ui->cbx_contrast, ui->cbx_hue, ui->cbx_saturation}) {
        const int middle = box->findData(kMiddle);
        if (box->currentIndex() == middle)
            continue;
        {
            // Without the blocker the value would go out twice, once through the slot and once
            // through applyEffect, whose result this loop needs.
            const QSignalBlocker blocker(box);
            box->setCurrentIndex(middle);
        }
        // Values written before a refusal stay written; the remaining boxes are left alone.
        if (!applyEffect(box))
            return;
    }
}

// The ticks decide only whether a field can be edited. Save sends the text of a disabled field
// too.
void NvrDisplay::slot_state_changed(int)
{
    ui->edit_channel_name->setEnabled(ui->chx_title->isChecked());
    ui->edit_local_name->setEnabled(ui->chx_device_name->isChecked());
    ui->cbx_date_format->setEnabled(ui->chx_time->isChecked());
    ui->cbx_time_format->setEnabled(ui->chx_time->isChecked());
    showPositions();
}

void NvrDisplay::slot_channel_index_change(int)
{
    // Nothing of the channel left may reach the new one: its kept forms and texts go.
    ui->edit_channel_name->clear();
    ui->edit_local_name->clear();
    for (const QString &form : {kEffect, kOsd, kName})
        setKeptData(form, QJsonObject());
    // The kept forms were emptied first, so if a read fails here the old channel's data cannot be
    // written or moved under the new number.
    readChannel(selector.channel());
    // Otherwise the next write for this channel would also go to the channels picked for the
    // previous one.
    selector.resetCopyChannels();
}
