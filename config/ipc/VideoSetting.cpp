/*
 * Shows a camera's picture settings and writes the operator's edits back into the object they were
 * read from. Loading asks first for what the camera supports, which extends some lists, then for
 * the current values, which are kept whole in the dynamic property "Data". Edits reach that object
 * in two ways: lists carrying a "name" property update "Data" as soon as they change, while the
 * other controls are compared with the baseline in m_shown when Save is pressed. Save stays
 * disabled until the values have been read once.
 */
#include "VideoSetting.h"
#include "ui_VideoSetting.h"

#include "ComboBinding.h"
#include "JsonValues.h"
#include "LabelTranslation.h"
#include "Translate.h"

#include <QIntValidator>
#include <QJsonArray>

namespace {

const QString kCapability = QStringLiteral("frmImageCapability");
const QString kParameters = QStringLiteral("frmVideoParaEx");
// Names the nested object inside the parameters. The same word is also the key of the mode number
// within that object, so the two levels must not be confused.
const QString kDayNight = QStringLiteral("DayNightMode");
const QString kWhiteBalance = QStringLiteral("WhiteBalance");

PageFrameOptions imageOptions()
{
    PageFrameOptions options;
    options.hints = HintPolicy::Always;
    return options;
}

// The change handlers compare a box's current text with this result, so it has to go through the
// same translate() call that fill() uses for the captions.
QString textOf(const char *key)
{
    return translate(QString::fromLatin1(key));
}

// Entries whose caption is a text key are shown translated, numbers and rates as they are.
void fill(QComboBox *box, std::initializer_list<std::pair<const char *, QVariant>> items)
{
    for (const auto &[caption, value] : items) {
        const QString text = QString::fromLatin1(caption);
        // Only the "DeviceConfig." prefix marks a key, so "1/60(1/50)" or "50HZ" passes through
        // unchanged, and a key with another prefix would be shown raw.
        box->addItem(text.startsWith(QLatin1String("DeviceConfig.")) ? translate(text) : text, value);
    }
}

// The last number is included, so a last of 59 gives 60 entries. Position, caption and value are
// all the same number, which lets slot_save write currentIndex() directly.
void fillNumbers(QComboBox *box, int last)
{
    for (int i = 0; i <= last; ++i)
        box->addItem(QString::number(i), i);
}

// The fallback applies only when the key is absent; a key that is present, even with a JSON null,
// goes through jsonInt().
int intOf(const QJsonObject &o, const char *key, int missing = 0)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isUndefined() ? missing : jsonInt(v);
}

// Selects by index; a value beyond the entries leaves the box with no current entry.
void selectIndex(QComboBox *box, int index)
{
    // Fits only lists whose values run 0, 1, 2 in step with their positions. Lists with gaps or
    // another order, such as the shutter list, need selectByValue().
    box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
}

} // namespace

VideoSetting::VideoSetting(QWidget *parent, const QString &deviceId, int deviceType)
    : ConfigPage(parent, deviceId, deviceType, imageOptions()), ui(std::make_unique<Ui::VideoSetting>())
{
    ui->setupUi(this);
    applyTexts();
    setLimits();
    fillOptions();
    setCustomPeriodVisible(false);
    ui->label_wdr_level->hide();
    ui->cbx_wdr_level->hide();
    ui->widget_custom->hide();
    ui->btn_save->setEnabled(false);

    // Connected after fillOptions(), because adding the first entry to an empty box makes it
    // current and emits currentTextChanged, which would run the handlers before there is a value
    // from the camera.
    connect(ui->btn_save, &QPushButton::clicked, this, &VideoSetting::slot_save);
    connect(ui->cbx_mode, &QComboBox::currentTextChanged, this, &VideoSetting::modeChanged);
    connect(ui->cbx_wdr_mode, &QComboBox::currentTextChanged, this, &VideoSetting::wdrModeChanged);
    connect(ui->cbx_white_balance, &QComboBox::currentTextChanged, this, &VideoSetting::whiteBalanceChanged);
}

// Defined here, where ui_VideoSetting.h is included, because deleting the Ui object needs its
// complete type.
VideoSetting::~VideoSetting() = default;

void VideoSetting::applyTexts()
{
    setWindowTitle(textOf("DeviceConfig.VideoSetting"));
    ui->gbx_day_night->setTitle(textOf("DeviceConfig.DayNightMode"));
    ui->gbx_advanced->setTitle(textOf("DeviceConfig.AdvancedSettings"));
    ui->gbx_exposure->setTitle(textOf("DeviceConfig.ExposureControl"));
    ui->gbx_light->setTitle(textOf("DeviceConfig.LightBoardControl"));
    ui->gbx_gamma->setTitle(textOf("DeviceConfig.Gamma"));
    translateTexts({{ui->label_mode, "DeviceConfig.Mode"},
                    {ui->label_begin_time, "DeviceConfig.BeginTime"},
                    {ui->label_end_time, "DeviceConfig.EndTime"},
                    {ui->label_icr_out_trig, "DeviceConfig.IcrOutTrig"},
                    {ui->label_switch_time, "DeviceConfig.SwitchTime"},
                    {ui->label_day_night, "DeviceConfig.Day-Night"},
                    {ui->label_night_day, "DeviceConfig.Night-Day"},
                    {ui->label_mirror, "DeviceConfig.Mirror"},
                    {ui->label_wdr_mode, "DeviceConfig.WDRMode"},
                    {ui->label_wdr_level, "DeviceConfig.WDRLevel"},
                    {ui->label_3dnr, "DeviceConfig.3DNR"},
                    {ui->label_sharpness, "DeviceConfig.Sharpness"},
                    {ui->label_defogging, "DeviceConfig.Defogging"},
                    {ui->label_slow_shutter, "DeviceConfig.SlowShutter"},
                    {ui->label_white_balance, "DeviceConfig.WhiteBalance"},
                    {ui->label_blacklight, "DeviceConfig.Backlight"},
                    {ui->label_ae, "DeviceConfig.AEAlgorithms"},
                    {ui->label_agc, "DeviceConfig.AGC"},
                    {ui->label_shutter, "DeviceConfig.Shutter"},
                    {ui->label_infrared, "DeviceConfig.InfraredLightReceive"},
                    {ui->label_light_type, "DeviceConfig.LightType"},
                    {ui->label_model, "DeviceConfig.Model"},
                    {ui->label_brightness, "DeviceConfig.Brightness"},
                    {ui->label_gamma, "DeviceConfig.Gamma"},
                    {ui->label_power_frequency, "DeviceConfig.PowerFrequency"}});
}

// setValidator() does not take ownership, so the page is made parent of the validators and one of
// them can serve three edits. A validator lets an edit be empty while typing, so slot_save checks
// for that itself.
void VideoSetting::setLimits()
{
    ui->edit_switch_time->setValidator(new QIntValidator(0, 30, this));
    ui->edit_brightness->setValidator(new QIntValidator(0, 100, this));
    auto *threshold = new QIntValidator(0, 255, this);
    ui->edit_day_night->setValidator(threshold);
    ui->edit_night_day->setValidator(threshold);
    ui->edit_sharpness->setValidator(threshold);
}

// The second item of each pair is the camera's value. Where a list is read through selectIndex(),
// or saved by its index, the entries must stay in value order starting at 0; reordering them would
// show and store the wrong setting.
void VideoSetting::fillOptions()
{
    fill(ui->cbx_mode, {{"DeviceConfig.ExternalTrigger", 0}, {"DeviceConfig.Auto", 1}, {"DeviceConfig.Color", 2},
                        {"DeviceConfig.BlackWhite", 3}, {"DeviceConfig.Custom", 4}});
    fill(ui->cbx_icr_out_trig, {{"DeviceConfig.Forward", 0}, {"DeviceConfig.Backward", 1}});
    fill(ui->cbx_mirror, {{"DeviceConfig.Off", 0}, {"DeviceConfig.HorizontalMirror", 1},
                          {"DeviceConfig.VeticalMirror", 2}, {"DeviceConfig.180Rotation", 3}});
    // There is no entry for 1, and loadCapability() may append 3, so position and value differ
    // here: value 2 sits at index 1.
    fill(ui->cbx_wdr_mode, {{"DeviceConfig.Off", 0}, {"DeviceConfig.DWDR", 2}});
    fill(ui->cbx_wdr_level, {{"DeviceConfig.Low", 1}, {"DeviceConfig.Mid", 2}, {"DeviceConfig.High", 3}});
    fill(ui->cbx_3dnr, {{"DeviceConfig.Off", 0}, {"DeviceConfig.Low", 1}, {"DeviceConfig.Mid", 2},
                        {"DeviceConfig.Mid-High", 3}, {"DeviceConfig.High", 4}});
    fill(ui->cbx_defogging, {{"DeviceConfig.Off", 0}, {"DeviceConfig.On", 1}});
    fill(ui->cbx_slow_shutter, {{"DeviceConfig.Off", 0}, {"DeviceConfig.On", 1}});
    // The values are the camera's own words and need not match the caption key: the last entry is
    // captioned by FluorescentLamp but stands for "DaylightLamp".
    fill(ui->cbx_white_balance,
         {{"DeviceConfig.Auto", QStringLiteral("Auto")}, {"DeviceConfig.Custom", QStringLiteral("Custom")},
          {"DeviceConfig.LockedWb", QStringLiteral("LockedWb")},
          {"DeviceConfig.IncandescentLamp", QStringLiteral("IncandescentLamp")},
          {"DeviceConfig.WarmLight", QStringLiteral("WarmLight")},
          {"DeviceConfig.NaturalLight", QStringLiteral("NaturalLight")},
          {"DeviceConfig.FluorescentLamp", QStringLiteral("DaylightLamp")}});
    for (QComboBox *box : {ui->cbx_custom_1, ui->cbx_custom_2, ui->cbx_custom_3})
        fillNumbers(box, 255);
    fill(ui->cbx_backlight, {{"DeviceConfig.Off", 0}, {"DeviceConfig.HighlightCorrection", 1},
                             {"DeviceConfig.BacklightCorrection", 2}});
    fill(ui->cbx_ae, {{"DeviceConfig.Shutterfirst", 0}, {"DeviceConfig.Gainfirst", 1}});
    fill(ui->cbx_agc, {{"DeviceConfig.Low", 0}, {"DeviceConfig.Mid-Low", 1}, {"DeviceConfig.Mid", 2},
                       {"DeviceConfig.Mid-High", 3}, {"DeviceConfig.High", 4}});
    // Sorted by exposure time for the operator, not by value: "1/5" is value 32 at index 0 and
    // "1/30(1/25)" is value 1 at index 1. The list is therefore selected by value.
    fill(ui->cbx_shutter, {{"1/5", 32},     {"1/30(1/25)", 1}, {"1/60(1/50)", 2}, {"1/75", 33},
                           {"1/120(1/100)", 3}, {"1/125", 34}, {"1/150", 35},     {"1/175", 36},
                           {"1/200", 4},    {"1/225", 37},     {"1/250", 5},      {"1/300", 38},
                           {"1/400", 39},   {"1/500", 6},      {"1/750", 40},     {"1/1000", 7},
                           {"1/2000", 8},   {"1/4000", 41},    {"1/5000", 9},     {"1/10000", 10},
                           {"1/100000", 42}});
    // Listed with 1 before 0, so the index is the reverse of the value and must not be used in its
    // place.
    fill(ui->cbx_infrared, {{"DeviceConfig.CloseTheLight", 1}, {"DeviceConfig.OpenTheLight", 0}});
    fill(ui->cbx_model, {{"DeviceConfig.Off", 0}, {"DeviceConfig.Manual", 1}, {"DeviceConfig.Auto", 2}});
    fill(ui->cbx_gamma, {{"DeviceConfig.CURVE_1_6", 0}, {"DeviceConfig.CURVE_1_8", 1},
                         {"DeviceConfig.CURVE_2_0", 2}, {"DeviceConfig.CURVE_2_2", 3}});
    fill(ui->cbx_power_frequency, {{"DeviceConfig.Off", 0}, {"50HZ", 1}, {"60HZ", 2}});
    for (QComboBox *box : {ui->cbx_begin_hour, ui->cbx_end_hour})
        fillNumbers(box, 23);
    for (QComboBox *box : {ui->cbx_begin_min, ui->cbx_begin_sec, ui->cbx_end_min, ui->cbx_end_sec})
        fillNumbers(box, 59);
    ui->btn_save->setText(textOf("Public.Save"));
}

// Puts the given widget in place of widget_video. With null the page stays as it is.
void VideoSetting::takePreview(QWidget *preview)
{
    if (!preview)
        return;
    // Reparenting makes the page the owner, which deletes the preview with its other children
    // unless it is taken back first. It also hides the widget, hence the show() at the end.
    preview->setParent(this);
    ui->widget_video->hide();
    preview->move(370, 0);
    preview->show();
}

void VideoSetting::setCustomPeriodVisible(bool visible)
{
    // The braced list needs one common element type, so the labels are cast to QWidget pointers.
    for (QWidget *w : {static_cast<QWidget *>(ui->label_begin_time), static_cast<QWidget *>(ui->label_end_time),
                       ui->widget_begin, ui->widget_end})
        w->setVisible(visible);
}

// Runs on a text change and is also called directly by loadParameters(). An empty text, from a box
// with no current entry, hides the period and leaves the three edits enabled.
void VideoSetting::modeChanged(const QString &text)
{
    setCustomPeriodVisible(text == textOf("DeviceConfig.Custom"));
    const bool external = text == textOf("DeviceConfig.ExternalTrigger");
    for (QLineEdit *edit : {ui->edit_switch_time, ui->edit_day_night, ui->edit_night_day})
        edit->setEnabled(!external);
}

void VideoSetting::wdrModeChanged(const QString &text)
{
    const bool on = text != textOf("DeviceConfig.Off");
    ui->label_wdr_level->setVisible(on);
    ui->cbx_wdr_level->setVisible(on);
}

void VideoSetting::whiteBalanceChanged(const QString &text)
{
    ui->widget_custom->setVisible(text == textOf("DeviceConfig.Custom"));
}

void VideoSetting::load()
{
    // Must come before loadParameters(), which can only select a WDR mode or light type that is
    // already in its list. A failure here does not stop the parameters from being read.
    loadCapability();
    loadParameters();
}

void VideoSetting::loadCapability()
{
    // Entries in the light list mean an earlier load already got the answer; adding them again
    // would duplicate them.
    if (ui->cbx_light_type->count() > 0)
        return;
    QJsonObject data;
    if (!exchange(kCapability, envelope(0, 1, QStringLiteral("{}")),
                  QStringLiteral("DeviceConfig.GetLightAbilityFailed"), &data))
        return;
    if (jsonInt(data.value(QStringLiteral("SupportTWDR"))) == 1)
        ui->cbx_wdr_mode->addItem(textOf("DeviceConfig.TWDR"), 3);
    // The camera's word is kept as the entry's value, since LightType in the parameters is matched
    // against it. Words other than these three are skipped.
    for (const QJsonValue &light : data.value(QStringLiteral("SupportLights")).toArray()) {
        const QString name = light.toString();
        if (name == QLatin1String("Ir"))
            ui->cbx_light_type->addItem(textOf("DeviceConfig.InfraredLamp"), name);
        else if (name == QLatin1String("Warm"))
            ui->cbx_light_type->addItem(textOf("DeviceConfig.WarmLight"), name);
        else if (name == QLatin1String("Ir_Warm"))
            ui->cbx_light_type->addItem(textOf("DeviceConfig.DualLightSources"), name);
    }
}

// Fills the controls, then names and binds the lists, and last takes the baseline. If the request
// fails it returns before changing anything, so Save stays disabled on a page that has never been
// read.
void VideoSetting::loadParameters()
{
    QJsonObject data;
    if (!exchange(kParameters, envelope(0, 1, QStringLiteral("{}")),
                  QStringLiteral("DeviceConfig.GetVideoSettingFailed"), &data))
        return;
    // Opens the way for slot_current_index_changed() and for the writing part of slot_save(),
    // which both do nothing without a read object.
    m_read = true;
    setProperty("Data", data.toVariantMap());

    const QJsonObject dayNight = data.value(kDayNight).toObject();
    const int mode = intOf(dayNight, "DayNightMode");
    selectIndex(ui->cbx_mode, mode);
    // On a first load the box already stands at index 0, so selecting 0 emits no signal and the
    // handler has to be called by hand to disable the edits.
    if (mode == 0)
        modeChanged(textOf("DeviceConfig.ExternalTrigger"));
    if (mode == 4)
        setCustomPeriodVisible(true);
    ui->edit_switch_time->setText(QString::number(intOf(dayNight, "Delay")));
    selectIndex(ui->cbx_icr_out_trig, intOf(dayNight, "ircutOutTrig"));
    ui->edit_day_night->setText(QString::number(intOf(dayNight, "DayToNightThreshold")));
    ui->edit_night_day->setText(QString::number(intOf(dayNight, "NightToDayThreshold")));
    // Times are seconds since midnight. 23415 gives 23415 / 3600 = 6 hours, 1815 / 60 = 30 minutes
    // and 15 seconds. 86400 would give hour 24, beyond the entries 0 to 23, so the hour box would
    // have no current entry.
    const int start = intOf(dayNight, "DayStart");
    selectIndex(ui->cbx_begin_hour, start / 3600);
    selectIndex(ui->cbx_begin_min, start % 3600 / 60);
    selectIndex(ui->cbx_begin_sec, start % 60);
    const int end = intOf(dayNight, "DayEnd");
    selectIndex(ui->cbx_end_hour, end / 3600);
    selectIndex(ui->cbx_end_min, end % 3600 / 60);
    selectIndex(ui->cbx_end_sec, end % 60);

    const QJsonObject balance = data.value(kWhiteBalance).toObject();
    const QString wbMode = balance.value(QStringLiteral("Mode")).toString();
    selectByValue(ui->cbx_white_balance, wbMode);
    if (wbMode == QLatin1String("Custom"))
        ui->widget_custom->show();
    const QJsonObject gain = balance.value(QStringLiteral("Gain")).toObject();
    const std::pair<QComboBox *, const char *> gains[] = {
        {ui->cbx_custom_1, "R"}, {ui->cbx_custom_2, "G"}, {ui->cbx_custom_3, "B"}};
    for (const auto &[box, key] : gains) {
        // A gain outside 0 to 255 is not found and the box keeps its entry. The number read still
        // survives a save, because an untouched box is not written.
        const int i = box->findText(QString::number(intOf(gain, key)));
        if (i >= 0)
            box->setCurrentIndex(i);
    }

    // The name is the exact key under which slot_current_index_changed() stores the box's value in
    // "Data"; a misspelt one would add a new field instead of changing the setting.
    auto name = [](QWidget *w, const char *key) { w->setProperty("name", QString::fromLatin1(key)); };
    // A row the camera does not offer (-1) is hidden.
    auto optional = [&](QComboBox *box, QWidget *label, const char *key, bool nameWhenHidden) {
        // A missing key counts as 0 and shows the row at its first entry; only an explicit -1
        // hides it.
        const int value = intOf(data, key);
        if (value == -1) {
            box->hide();
            label->hide();
            if (nameWhenHidden)
                name(box, key);
            return;
        }
        selectIndex(box, value);
        name(box, key);
    };
    optional(ui->cbx_mirror, ui->label_mirror, "MinorMode", false);
    const int wdr = intOf(data, "WdrType");
    selectByValue(ui->cbx_wdr_mode, wdr);
    // Set from the number read, because wdrModeChanged() runs only when the text of the box
    // changes.
    ui->label_wdr_level->setVisible(wdr != 0);
    ui->cbx_wdr_level->setVisible(wdr != 0);
    name(ui->cbx_wdr_mode, "WdrType");
    selectByValue(ui->cbx_wdr_level, intOf(data, "WDMode"));
    name(ui->cbx_wdr_level, "WDMode");
    optional(ui->cbx_3dnr, ui->label_3dnr, "NRTfode", true);
    // Unlike the optional lists, a missing key is treated as -1 here, so the row is hidden in both
    // cases. slot_save() later relies on that hidden state.
    const int sharpness = intOf(data, "SharpnessLevel", -1);
    if (sharpness == -1) {
        ui->edit_sharpness->hide();
        ui->label_sharpness->hide();
    } else {
        ui->edit_sharpness->setText(QString::number(sharpness));
    }
    name(ui->edit_sharpness, "SharpnessLevel");
    selectIndex(ui->cbx_defogging, intOf(data, "Defog"));
    name(ui->cbx_defogging, "Defog");
    selectIndex(ui->cbx_slow_shutter, intOf(data, "AutoSlowShutter"));
    name(ui->cbx_slow_shutter, "AutoSlowShutter");
    selectIndex(ui->cbx_backlight, intOf(data, "LightCorrectMode"));
    name(ui->cbx_backlight, "LightCorrectMode");
    selectIndex(ui->cbx_ae, intOf(data, "AeRouteMode"));
    name(ui->cbx_ae, "AeRouteMode");
    optional(ui->cbx_agc, ui->label_agc, "GainMode", false);
    selectByValue(ui->cbx_shutter, intOf(data, "ShutterMode"));
    name(ui->cbx_shutter, "ShutterMode");
    selectByValue(ui->cbx_infrared, intOf(data, "ExposureLight"));
    name(ui->cbx_infrared, "ExposureLight");
    selectByValue(ui->cbx_light_type, data.value(QStringLiteral("LightType")).toString());
    selectIndex(ui->cbx_model, intOf(data, "IcrLightMode"));
    name(ui->cbx_model, "IcrLightMode");
    ui->edit_brightness->setText(QString::number(intOf(data, "IcrLightAue")));
    name(ui->edit_brightness, "IcrLightAue");
    if (intOf(data, "GammaMode") == -1) {
        // Without gamma the light group takes over the freed space: heights of 120 and 80 give 120
        // + 80 + 10 = 210. Neither box of the other branch is filled or named in this case.
        const int height = ui->gbx_light->height() + ui->gbx_gamma->height() + 10;
        ui->gbx_light->setFixedHeight(height);
        ui->gbx_gamma->hide();
    } else {
        selectIndex(ui->cbx_gamma, intOf(data, "GammaMode"));
        name(ui->cbx_gamma, "GammaMode");
        selectIndex(ui->cbx_power_frequency, intOf(data, "FreqMode"));
        name(ui->cbx_power_frequency, "FreqMode");
    }
    // Bound last, so that showing what was read changes nothing kept.
    bindNamedCombos(this, &VideoSetting::slot_current_index_changed);
    // Taken once everything is filled in, so that a later difference is the operator's doing.
    m_shown.remember(shownControls());
    ui->btn_save->setEnabled(true);
}

// The controls whose edits are found by comparison. A control tested with changed() in slot_save()
// must be listed here, or it has no baseline. The two named line edits belong here too, as only
// lists are bound to the slot.
QList<QWidget *> VideoSetting::shownControls() const
{
    return {ui->cbx_mode,        ui->edit_switch_time, ui->cbx_icr_out_trig,  ui->edit_day_night,
            ui->edit_night_day,  ui->cbx_begin_hour,   ui->cbx_begin_min,     ui->cbx_begin_sec,
            ui->cbx_end_hour,    ui->cbx_end_min,      ui->cbx_end_sec,       ui->cbx_white_balance,
            ui->cbx_custom_1,    ui->cbx_custom_2,     ui->cbx_custom_3,      ui->edit_brightness,
            ui->cbx_light_type,  ui->edit_sharpness};
}

// Stores the new value at the top level of "Data". The day/night and white balance lists cannot
// use it, since their fields lie in nested objects; slot_save() merges those.
void VideoSetting::slot_current_index_changed(int)
{
    auto *box = qobject_cast<QComboBox *>(sender());
    // No current entry means the camera's value is not in the list; storing something for it would
    // overwrite that value. sender() is null when the slot is called directly rather than by a
    // signal.
    if (!box || box->currentIndex() < 0 || !m_read)
        return;
    // property() returns a copy, so the changed map has to be set again.
    QVariantMap data = property("Data").toMap();
    data.insert(box->property("name").toString(), comboValue(box));
    setProperty("Data", data);
}

// Checks the required edits, merges the changes into a local copy, and sends the whole object. The
// copy replaces "Data" only after the camera has accepted it.
void VideoSetting::slot_save()
{
    const std::pair<QLineEdit *, const char *> required[] = {
        {ui->edit_switch_time, "DeviceConfig.SwitchTimeNull"},
        {ui->edit_day_night, "DeviceConfig.DayNightNull"},
        {ui->edit_night_day, "DeviceConfig.NightDayNull"},
        {ui->edit_sharpness, "DeviceConfig.SharpnessNull"},
        {ui->edit_brightness, "DeviceConfig.BrightnessNull"}};
    for (const auto &[edit, key] : required) {
        // isHidden() is true only for a widget that was itself hidden, so it tells a missing
        // sharpness setting apart from a page that is merely not on screen.
        if (edit == ui->edit_sharpness && edit->isHidden())
            continue;
        if (edit->text().trimmed().isEmpty()) {
            showHint(textOf(key));
            return;
        }
    }
    if (!m_read)
        return;

    // The object read, with the lists' edits in it; the fields below go in only when
    // the operator changed them, so what the page cannot show goes back as it came.
    QJsonObject data = QJsonObject::fromVariantMap(property("Data").toMap());
    // True as soon as one of the controls differs from the baseline, for values made up of several
    // boxes.
    auto changed = [this](std::initializer_list<QWidget *> controls) {
        for (QWidget *w : controls)
            if (m_shown.changed(w))
                return true;
        return false;
    };
    auto number = [](const QLineEdit *edit) { return edit->text().trimmed().toInt(); };
    // A part the camera sent beyond its list (no current entry) counts as 0 once the
    // operator has changed another part of that time.
    auto seconds = [](const QComboBox *h, const QComboBox *m, const QComboBox *s) {
        // An hour box without an entry next to 30 minutes gives 0 + 1800 + 0 = 1800; without qMax
        // its index of -1 would take away 3600.
        return qMax(0, h->currentIndex()) * 3600 + qMax(0, m->currentIndex()) * 60 + qMax(0, s->currentIndex());
    };

    QJsonObject dayNight = data.value(kDayNight).toObject();
    // The index can stand for the value because the mode entries are filled as 0 to 4 in order.
    if (changed({ui->cbx_mode}))
        dayNight.insert(QStringLiteral("DayNightMode"), ui->cbx_mode->currentIndex());
    if (changed({ui->edit_switch_time}))
        dayNight.insert(QStringLiteral("Delay"), number(ui->edit_switch_time));
    if (changed({ui->cbx_icr_out_trig}))
        dayNight.insert(QStringLiteral("ircutOutTrig"), ui->cbx_icr_out_trig->currentIndex());
    if (changed({ui->edit_day_night}))
        dayNight.insert(QStringLiteral("DayToNightThreshold"), number(ui->edit_day_night));
    if (changed({ui->edit_night_day}))
        dayNight.insert(QStringLiteral("NightToDayThreshold"), number(ui->edit_night_day));
    // The camera holds each time as one number, so a change to one part rewrites all three.
    if (changed({ui->cbx_begin_hour, ui->cbx_begin_min, ui->cbx_begin_sec}))
        dayNight.insert(QStringLiteral("DayStart"), seconds(ui->cbx_begin_hour, ui->cbx_begin_min, ui->cbx_begin_sec));
    if (changed({ui->cbx_end_hour, ui->cbx_end_min, ui->cbx_end_sec}))
        dayNight.insert(QStringLiteral("DayEnd"), seconds(ui->cbx_end_hour, ui->cbx_end_min, ui->cbx_end_sec));
    // An object the camera did not send is added only when it has gained a field, so no empty one
    // is introduced. The insert is needed because value() returned a copy.
    if (data.contains(kDayNight) || !dayNight.isEmpty())
        data.insert(kDayNight, dayNight);

    QJsonObject balance = data.value(kWhiteBalance).toObject();
    if (changed({ui->cbx_white_balance}))
        balance.insert(QStringLiteral("Mode"), ui->cbx_white_balance->currentData().toString());
    QJsonObject gain = balance.value(QStringLiteral("Gain")).toObject();
    const std::pair<QComboBox *, const char *> gains[] = {
        {ui->cbx_custom_1, "R"}, {ui->cbx_custom_2, "G"}, {ui->cbx_custom_3, "B"}};
    for (const auto &[box, key] : gains)
        if (changed({box}))
            gain.insert(QLatin1String(key), box->currentIndex());
    // The gains must go into the balance before the balance goes into the data, since each level
    // is a separate copy.
    if (balance.contains(QStringLiteral("Gain")) || !gain.isEmpty())
        balance.insert(QStringLiteral("Gain"), gain);
    if (data.contains(kWhiteBalance) || !balance.isEmpty())
        data.insert(kWhiteBalance, balance);

    if (changed({ui->edit_brightness}))
        data.insert(QStringLiteral("IcrLightAue"), number(ui->edit_brightness));
    if (changed({ui->cbx_light_type}))
        data.insert(QStringLiteral("LightType"), ui->cbx_light_type->currentData().toString());
    // With the row hidden, the field stays as the camera sent it, whether -1 or absent.
    if (!ui->edit_sharpness->isHidden() && changed({ui->edit_sharpness}))
        data.insert(QStringLiteral("SharpnessLevel"), number(ui->edit_sharpness));

    // After a failure "Data" and the baseline keep their state, so the operator's edits still
    // count as changed and the next Save sends them again.
    if (!command(kParameters, envelope(1, 1, data), QStringLiteral("DeviceConfig.SetVideoSettingFailed"),
                 QStringLiteral("DeviceConfig.SaveSuccess")))
        return;
    // What was sent becomes the new starting point: the next save builds on it, and only edits
    // made from now on differ from the baseline.
    setProperty("Data", data.toVariantMap());
    m_shown.remember(shownControls());
}
