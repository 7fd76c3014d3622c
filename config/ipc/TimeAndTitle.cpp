/*
 * Lets an operator edit the texts a camera draws over its video, together with four image values.
 * load() reads three forms, and the object in each reply is kept as a dynamic property on a
 * widget: the page itself for the single-line form, the multi-line edit for its form and the
 * brightness box for the image values. Later writes start from those kept objects, so members the
 * page has no control for travel back with them. Size, format and colour edits change a kept
 * object straight away, while texts and check boxes are picked up by slot_save(), which compares
 * them with the baseline in m_shown.
 */
#include "TimeAndTitle.h"
#include "ui_TimeAndTitle.h"

#include "ColorPicker.h"
#include "ComboBinding.h"
#include "JsonValues.h"
#include "LabelTranslation.h"
#include "Translate.h"

#include <QSignalBlocker>

#include <algorithm>

namespace {

// Each form nests its members under one object name: kSingle goes with kOsd, kMulti with kMultiOsd
// and kEffect with kVideoEffect. Requests and replies both use that pairing, so a form and its
// object have to be changed together.
const QString kSingle = QStringLiteral("frmSingleLineOSD");
const QString kMulti = QStringLiteral("frmMultiLineOSD");
const QString kEffect = QStringLiteral("frmVideoEffect");
const QString kOsd = QStringLiteral("OSD");
const QString kMultiOsd = QStringLiteral("MultiOSD");
const QString kVideoEffect = QStringLiteral("VideoEffect");
// The property that kept() and keep() use on whichever widget holds a form's object.
const char *const kDataProperty = "Data";
const QString kColorStyle = QStringLiteral("background-color:%1; border: 1 solid black;");
// The camera's on-screen coordinates run from 0 to 1000 on both axes.
constexpr int kCoordinateMax = 1000;

QString textOf(const char *key)
{
    return translate(QString::fromLatin1(key));
}

// Reads one member as a number. It serves sizes, formats and coordinates as well as flags; callers
// that want a flag compare the result with 1.
int flag(const QJsonObject &o, const char *key)
{
    return jsonInt(o.value(QLatin1String(key)));
}

} // namespace

TimeAndTitle::TimeAndTitle(QWidget *parent, const QString &deviceId, int deviceType)
    : ConfigPage(parent, deviceId, deviceType), ui(std::make_unique<Ui::TimeAndTitle>())
{
    ui->setupUi(this);
    applyTexts();
    fillOptions();
    // The order is fixed: the nudge slots and slot_save() pick the title, the time stamp and the
    // multi-line text as entries 0, 1 and 2. The x and y keys do double duty, as member names in
    // the form and as names of the box properties that hold the last known coordinates.
    m_positions = {
        {ui->cbx_name, ui->widget_name, kOsd, QStringLiteral("ChanNameLocation"), QStringLiteral("ChanNameTopLeftX"),
         QStringLiteral("ChanNameTopLeftY"), kSingle, "DeviceConfig.SetSingleOsdFailed"},
        {ui->cbx_dt, ui->widget_datetime, kOsd, QStringLiteral("TimeLocation"), QStringLiteral("OSDTopLeftX"),
         QStringLiteral("OSDTopLeftY"), kSingle, "DeviceConfig.SetSingleOsdFailed"},
        {ui->cbx_osd, ui->widget_m_osd, kMultiOsd, QStringLiteral("Location"), QStringLiteral("TopLeftX"),
         QStringLiteral("TopLeftY"), kMulti, "DeviceConfig.SetMultiOsdFailed"},
    };
    // Each button carries its step and axis as properties, so nudge() can serve them all. The y
    // axis grows downwards, hence -50 for up. A step of 50 is a twentieth of the 0 to 1000 range.
    const std::pair<QPushButton *, std::pair<int, const char *>> nudges[] = {
        {ui->btn_name_u, {-50, "vertical"}},   {ui->btn_name_d, {50, "vertical"}},
        {ui->btn_name_l, {-50, "horizontal"}}, {ui->btn_name_r, {50, "horizontal"}},
        {ui->btn_dt_u, {-50, "vertical"}},     {ui->btn_dt_d, {50, "vertical"}},
        {ui->btn_dt_l, {-50, "horizontal"}},   {ui->btn_dt_r, {50, "horizontal"}},
        {ui->btn_osd_u, {-50, "vertical"}},    {ui->btn_osd_d, {50, "vertical"}},
        {ui->btn_osd_l, {-50, "horizontal"}},  {ui->btn_osd_r, {50, "horizontal"}}};
    for (const auto &[button, step] : nudges) {
        button->setProperty("offset", step.first);
        button->setProperty("direction", QString::fromLatin1(step.second));
    }
    // Nothing is editable before the camera has told what it shows.
    ui->btn_save->setEnabled(false);
}

TimeAndTitle::~TimeAndTitle() = default;

void TimeAndTitle::applyTexts()
{
    setWindowTitle(textOf("DeviceConfig.TimeAndTitle"));
    ui->gbx_time_title->setTitle(textOf("DeviceConfig.TimeAndTitle"));
    ui->gbx_display_control->setTitle(textOf("DeviceConfig.DisplayPositionControl"));
    translateTexts({{ui->chx_title, "DeviceConfig.ShowTitle"},
                    {ui->label_title, "DeviceConfig.Title"},
                    {ui->label_name, "DeviceConfig.Title"},
                    {ui->label_main_stream_osd, "DeviceConfig.MainStreamOSD"},
                    {ui->label_sub_stream_osd, "DeviceConfig.SubStreamOSD"},
                    {ui->chx_osd, "DeviceConfig.ShowMultiLineOSD"},
                    {ui->label_multiline_osd, "DeviceConfig.MultiLineOSD"},
                    {ui->label_osd, "DeviceConfig.MultiLineOSD"},
                    {ui->chx_time, "DeviceConfig.ShowTime"},
                    {ui->label_time_format, "DeviceConfig.TimeFormat"},
                    {ui->label_date_format, "DeviceConfig.DateFormat"},
                    {ui->label_brightness, "DeviceConfig.ColorBrightness"},
                    {ui->label_contrast, "DeviceConfig.Contrast"},
                    {ui->label_saturation, "DeviceConfig.Saturation"},
                    {ui->label_hue, "DeviceConfig.Hue"},
                    {ui->label_dt, "DeviceConfig.Datetime"},
                    {ui->label_color, "DeviceConfig.OSDColor"},
                    {ui->btn_restore, "DeviceConfig.Restore"},
                    {ui->btn_save, "Public.Save"}});
    for (QPushButton *b : {ui->btn_name_u, ui->btn_dt_u, ui->btn_osd_u})
        b->setText(textOf("DeviceConfig.U"));
    for (QPushButton *b : {ui->btn_name_d, ui->btn_dt_d, ui->btn_osd_d})
        b->setText(textOf("DeviceConfig.D"));
    for (QPushButton *b : {ui->btn_name_l, ui->btn_dt_l, ui->btn_osd_l})
        b->setText(textOf("DeviceConfig.L"));
    for (QPushButton *b : {ui->btn_name_r, ui->btn_dt_r, ui->btn_osd_r})
        b->setText(textOf("DeviceConfig.R"));
}

void TimeAndTitle::fillOptions()
{
    // The label is for the operator; the number beside it is the item's data and is what gets
    // written. Choosing "18pt" therefore sends 15.
    const std::pair<const char *, int> mainSizes[] = {{"12pt", 10}, {"18pt", 15}, {"24pt", 20},
                                                      {"36pt", 30}, {"48pt", 40}, {"60pt", 50}};
    for (const auto &[text, value] : mainSizes)
        ui->cbx_main_stream_osd->addItem(QString::fromLatin1(text), value);
    // The sub stream offers the first three of the same sizes, so its largest is "24pt" with the
    // value 20.
    for (int i = 0; i < 3; ++i)
        ui->cbx_sub_stream_osd->addItem(QString::fromLatin1(mainSizes[i].first), mainSizes[i].second);
    ui->cbx_time_format->addItem(textOf("DeviceConfig.24Hour"), 0);
    ui->cbx_time_format->addItem(textOf("DeviceConfig.12Hour"), 1);
    const char *const dates[] = {"YYYY-MM-DD", "MM-DD-YYYY", "DD-MM-YYYY"};
    for (int i = 0; i < 3; ++i)
        ui->cbx_date_format->addItem(QString::fromLatin1(dates[i]), i);
    // The entries run from 1 to 255, and slot_restore() finds its value by the text "128". The
    // boxes stay disabled until load() knows whether the image values could be read.
    for (QComboBox *box : {ui->cbx_brightness, ui->cbx_contrast, ui->cbx_saturation, ui->cbx_hue}) {
        for (int v = 1; v <= 255; ++v)
            box->addItem(QString::number(v), v);
        box->setEnabled(false);
    }
    // An entry's index is the location number in the form: 0 is a custom position and 1 to 4 are
    // the corners. The slots send the index itself, so reordering this list would move texts to
    // the wrong place.
    const char *const corners[] = {"DeviceConfig.Custom", "DeviceConfig.TopLeft", "DeviceConfig.TopRight",
                                   "DeviceConfig.BottomLeft", "DeviceConfig.BottomRight"};
    for (QComboBox *box : {ui->cbx_name, ui->cbx_dt, ui->cbx_osd})
        for (int i = 0; i < 5; ++i)
            box->addItem(textOf(corners[i]), i);
}

void TimeAndTitle::takePreview(QWidget *preview)
{
    if (!preview)
        return;
    // Setting a new parent hides a widget in Qt, which is why show() has to follow. The page
    // becomes the preview's parent, and the position is in the page's own coordinates.
    preview->setParent(this);
    ui->widget_video->hide();
    preview->move(370, 0);
    preview->show();
}

// Gives a copy of the object, empty when nothing was kept on the holder. A change to the copy
// takes effect once it is handed back through keep().
QJsonObject TimeAndTitle::kept(const QObject *holder) const
{
    return QJsonObject::fromVariantMap(holder->property(kDataProperty).toMap());
}

void TimeAndTitle::keep(QObject *holder, const QJsonObject &object)
{
    holder->setProperty(kDataProperty, object.toVariantMap());
}

// Lists the controls slot_save() compares with the baseline. The size and format boxes are left
// out because their slot puts each change into the kept object as it happens.
void TimeAndTitle::rememberShown()
{
    m_shown.remember({ui->chx_title, ui->edit_title, ui->chx_time, ui->cbx_name, ui->cbx_dt, ui->edit_multiline_osd,
                      ui->chx_osd, ui->cbx_osd});
}

// Reads the three forms first and connects the combo boxes afterwards. A failed read costs the
// page that form's controls and leaves the other forms usable.
void TimeAndTitle::load()
{
    connect(ui->btn_restore, &QPushButton::clicked, this, &TimeAndTitle::slot_restore);
    connect(ui->btn_save, &QPushButton::clicked, this, &TimeAndTitle::slot_save);
    connect(ui->btn_color, &QPushButton::clicked, this, &TimeAndTitle::slot_change_color);
    m_singleRead = loadSingle();
    if (!loadMulti()) {
        // The camera has no multi-line text; its controls go for the page's life.
        m_multiSupported = false;
        for (QWidget *w : {ui->widget_label_m_osd, static_cast<QWidget *>(ui->edit_multiline_osd),
                           static_cast<QWidget *>(ui->chx_osd), static_cast<QWidget *>(ui->label_osd),
                           static_cast<QWidget *>(ui->cbx_osd), ui->widget_m_osd})
            w->hide();
    }
    // An image value is written together with the whole kept object. Without a successful read
    // that object would be empty, so m_effectRead governs both the boxes below and
    // slot_current_effect_changed().
    m_effectRead = loadEffect();
    bindNamedCombos(this, &TimeAndTitle::slot_current_index_changed);
    const auto changed = qOverload<int>(&QComboBox::currentIndexChanged);
    for (QComboBox *box : {ui->cbx_brightness, ui->cbx_contrast, ui->cbx_saturation, ui->cbx_hue}) {
        box->setEnabled(m_effectRead);
        connect(box, changed, this, &TimeAndTitle::slot_current_effect_changed);
    }
    // Connected after the reads: what the camera reports is shown, not sent back.
    for (QComboBox *box : {ui->cbx_name, ui->cbx_dt, ui->cbx_osd})
        connect(box, changed, this, &TimeAndTitle::slot_current_location_changed);
    for (QPushButton *b : {ui->btn_name_u, ui->btn_name_d, ui->btn_name_l, ui->btn_name_r})
        connect(b, &QPushButton::clicked, this, &TimeAndTitle::slot_name_location_offset);
    for (QPushButton *b : {ui->btn_dt_u, ui->btn_dt_d, ui->btn_dt_l, ui->btn_dt_r})
        connect(b, &QPushButton::clicked, this, &TimeAndTitle::slot_dt_location_offset);
    for (QPushButton *b : {ui->btn_osd_u, ui->btn_osd_d, ui->btn_osd_l, ui->btn_osd_r})
        connect(b, &QPushButton::clicked, this, &TimeAndTitle::slot_osd_location_offset);
    // The single-line form was never read: nothing of it may be written over the camera's.
    ui->btn_save->setEnabled(m_singleRead);
    for (QWidget *w : {static_cast<QWidget *>(ui->cbx_name), static_cast<QWidget *>(ui->cbx_dt), ui->widget_name,
                       ui->widget_datetime, static_cast<QWidget *>(ui->btn_color)})
        w->setEnabled(m_singleRead);
    // Taken last, so the baseline holds what the reads put into the controls and a later
    // difference is a change made on the page.
    rememberShown();
}

// Fills the title, time, size and position controls from the single-line form. When the exchange
// fails it returns before touching any of them. It runs in load() and again after a text was sent
// to a corner.
bool TimeAndTitle::loadSingle()
{
    QJsonObject data;
    if (!exchange(kSingle, envelope(0, 1, QStringLiteral("{}")), QStringLiteral("DeviceConfig.GetSingleOsdFailed"),
                  &data))
        return false;
    const QJsonObject osd = data.value(kOsd).toObject();
    // On a repeated read the position boxes are already connected. Without these blockers, showing
    // the reported location would send it straight back to the camera.
    const QSignalBlocker name(ui->cbx_name);
    const QSignalBlocker dt(ui->cbx_dt);
    ui->chx_title->setChecked(flag(osd, "IsShowChanName") == 1);
    ui->edit_title->setText(osd.value(QStringLiteral("ChanName")).toString());
    selectByValue(ui->cbx_main_stream_osd, flag(osd, "FirstStreamOsdSize"));
    ui->cbx_main_stream_osd->setProperty("name", QStringLiteral("FirstStreamOsdSize"));
    selectByValue(ui->cbx_sub_stream_osd, flag(osd, "SecondStreamOsdSize"));
    ui->cbx_sub_stream_osd->setProperty("name", QStringLiteral("SecondStreamOsdSize"));
    ui->chx_time->setChecked(flag(osd, "IsShowOSD") == 1);
    selectByValue(ui->cbx_date_format, flag(osd, "OSDType"));
    ui->cbx_date_format->setProperty("name", QStringLiteral("OSDType"));
    selectByValue(ui->cbx_time_format, flag(osd, "OSDHourType"));
    ui->cbx_time_format->setProperty("name", QStringLiteral("OSDHourType"));
    // Only the title and the time stamp live in this object; loadMulti() fills the third position.
    for (const Position &p : qAsConst(m_positions)) {
        if (p.object != kOsd)
            continue;
        const int location = jsonInt(osd.value(p.locationKey));
        // A location outside the list leaves the box without an entry: with five entries, 7
        // becomes -1. The nudge buttons show for location 0 alone, since a corner placement has no
        // free coordinates to move.
        p.box->setCurrentIndex(location >= 0 && location < p.box->count() ? location : -1);
        p.nudges->setVisible(location == 0);
        // The coordinates have no control of their own. They rest on the box, where nudge() takes
        // its starting point and slot_current_location_changed() finds the values for a custom
        // position.
        p.box->setProperty(qPrintable(p.xKey), jsonInt(osd.value(p.xKey)));
        p.box->setProperty(qPrintable(p.yKey), jsonInt(osd.value(p.yKey)));
    }
    // The form holds the colour without the leading '#', so it is added here; slot_change_color()
    // takes it off again.
    ui->btn_color->setStyleSheet(kColorStyle.arg(QLatin1Char('#') + osd.value(QStringLiteral("BitColor")).toString()));
    // Stored after the controls are filled. On a repeated read the size and format boxes can fire
    // their slot, which edits the kept object; this puts the camera's own reply in its place.
    keep(this, osd);
    return true;
}

// Asks without a failure text, because load() answers a camera that lacks this form by hiding the
// controls. It returns false both for a failed exchange and for a text that is too long.
bool TimeAndTitle::loadMulti()
{
    QJsonObject data;
    if (!exchange(kMulti, envelope(0, 1, QStringLiteral("{}")), QString(), &data, false))
        return false;
    const QJsonObject multi = data.value(kMultiOsd).toObject();
    const QSignalBlocker osd(ui->cbx_osd);
    // Once load() has given the multi-line text up, a repeated read skips this block. The hidden
    // controls stay as they are and an oversized text is not reported a second time.
    if (m_multiSupported) {
        const QString text = multi.value(QStringLiteral("Text")).toString();
        if (text.size() > kMaxMultiLineText) {
            // Laid out, such a text holds the interface for minutes; cut short, a save
            // would lose the rest. The page goes on as for a camera without the text.
            m_multiRefused = true;
            tellOversized(QStringLiteral("DeviceConfig.MultiLineOSD"), kMaxMultiLineText);
            return false;
        }
        ui->edit_multiline_osd->setPlainText(text);
        ui->chx_osd->setChecked(flag(multi, "IsShowMultiOSD") == 1);
        const int location = flag(multi, "Location");
        ui->cbx_osd->setCurrentIndex(location >= 0 && location < ui->cbx_osd->count() ? location : -1);
        ui->widget_m_osd->setVisible(location == 0);
    }
    // These property names match the x and y keys of the third entry in m_positions, through which
    // the other methods look them up.
    ui->cbx_osd->setProperty("TopLeftX", flag(multi, "TopLeftX"));
    ui->cbx_osd->setProperty("TopLeftY", flag(multi, "TopLeftY"));
    keep(ui->edit_multiline_osd, multi);
    return true;
}

// Reads the four image values. The brightness box holds the object for all four, so a change to
// any one can be sent along with the other three.
bool TimeAndTitle::loadEffect()
{
    QJsonObject data;
    if (!exchange(kEffect, envelope(0, 1, QStringLiteral("{}")), QStringLiteral("DeviceConfig.GetVideoEffectFailed"),
                  &data))
        return false;
    const QJsonObject effect = data.value(kVideoEffect).toObject();
    keep(ui->cbx_brightness, effect);
    const std::pair<QComboBox *, const char *> boxes[] = {{ui->cbx_brightness, "Brightness"},
                                                          {ui->cbx_contrast, "Contrast"},
                                                          {ui->cbx_saturation, "Saturation"},
                                                          {ui->cbx_hue, "Hue"}};
    for (const auto &[box, key] : boxes) {
        selectByValue(box, jsonInt(effect.value(QLatin1String(key))));
        box->setProperty("name", QString::fromLatin1(key));
    }
    return true;
}

// Takes a size or format choice into the kept single-line object without sending it; slot_save()
// writes it later. The box's "name" property, set in loadSingle(), is the member to change.
void TimeAndTitle::slot_current_index_changed(int)
{
    auto *box = qobject_cast<QComboBox *>(sender());
    // The image values have a form of their own and are sent as they change.
    if (!box || box == ui->cbx_brightness || box == ui->cbx_contrast || box == ui->cbx_saturation
        || box == ui->cbx_hue)
        return;
    const QString key = box->property("name").toString();
    const int value = comboValue(box);
    QJsonObject osd = kept(this);
    osd.insert(key, value);
    keep(this, osd);
    // The two text sizes also exist in the multi-line form under other names. Picking "18pt" for
    // the main stream sets FirstStreamOsdSize to 15 here and MainStreamFontSize to 15 there, so
    // both forms are saved with the same size.
    const QString mirror = key == QLatin1String("FirstStreamOsdSize")    ? QStringLiteral("MainStreamFontSize")
                           : key == QLatin1String("SecondStreamOsdSize") ? QStringLiteral("SubStreamFontSize")
                                                                         : QString();
    if (!mirror.isEmpty()) {
        QJsonObject multi = kept(ui->edit_multiline_osd);
        multi.insert(mirror, value);
        keep(ui->edit_multiline_osd, multi);
    }
}

bool TimeAndTitle::sendSet(const QString &form, const QString &object, const QJsonObject &members,
                           const char *failedKey)
{
    return exchange(form, envelope(1, 1, QJsonObject{{object, members}}), QString::fromLatin1(failedKey));
}

void TimeAndTitle::slot_current_effect_changed(int)
{
    auto *box = qobject_cast<QComboBox *>(sender());
    if (!box || !m_effectRead || box->currentIndex() < 0)
        return;
    // The other three values go along as last read or accepted. The kept object is replaced after
    // the camera agrees, so a refused value does not ride along with the next change to another
    // box.
    QJsonObject effect = kept(ui->cbx_brightness);
    effect.insert(box->property("name").toString(), comboValue(box));
    if (sendSet(kEffect, kVideoEffect, effect, "DeviceConfig.SetVideoEffectFailed"))
        keep(ui->cbx_brightness, effect);
}

// Sends nothing itself. Each box whose entry changes fires slot_current_effect_changed(), so this
// can cause up to four writes, and a box already at 128 causes none.
void TimeAndTitle::slot_restore()
{
    for (QComboBox *box : {ui->cbx_brightness, ui->cbx_contrast, ui->cbx_hue, ui->cbx_saturation})
        box->setCurrentText(QStringLiteral("128"));
}

// The result points into m_positions, which is filled once in the constructor. It is null for a
// box that has no position.
const TimeAndTitle::Position *TimeAndTitle::positionOf(const QObject *box) const
{
    for (const Position &p : m_positions)
        if (p.box == box)
            return &p;
    return nullptr;
}

// Writes a new placement at once. An index of -1 means the box lost its entry and is ignored, so
// it never reaches the camera as a location.
void TimeAndTitle::slot_current_location_changed(int index)
{
    const Position *found = positionOf(sender());
    if (!found || index < 0)
        return;
    const Position p = *found;
    p.nudges->setVisible(index == 0);
    QJsonObject members{{p.locationKey, index}};
    // A custom position needs its coordinates; a corner does not. With 200 and 100 on the time
    // box, choosing the first entry sends TimeLocation 0, OSDTopLeftX 200 and OSDTopLeftY 100,
    // whereas the third entry sends just TimeLocation 2.
    if (index == 0) {
        members.insert(p.xKey, p.box->property(qPrintable(p.xKey)).toInt());
        members.insert(p.yKey, p.box->property(qPrintable(p.yKey)).toInt());
    }
    // A refusal leaves before the baseline is renewed below. The box then still counts as changed,
    // and that is how slot_save() knows to send the position again.
    if (!sendSet(p.form, p.object, members, p.setFailedKey))
        return;
    // The accepted members are merged into the object of the form they belong to. Otherwise the
    // next save would write the old position back.
    QObject *holder = p.object == kOsd ? static_cast<QObject *>(this) : ui->edit_multiline_osd;
    keep(holder, PageFrame::merged(kept(holder), members));
    if (index != 0) {
        // The camera places a text in a corner itself: read where it put it.
        if (loadSingle())
            m_singleRead = true;
        loadMulti();
    }
    m_shown.remember({p.box});
}

// Moves one text by one step along the axis of the button that was clicked. It has to run from a
// button's signal, since the step and the axis are read from sender().
void TimeAndTitle::nudge(const Position &p)
{
    auto *button = qobject_cast<QPushButton *>(sender());
    if (!button)
        return;
    const int offset = button->property("offset").toInt();
    const bool horizontal = button->property("direction").toString() == QLatin1String("horizontal");
    const QString &key = horizontal ? p.xKey : p.yKey;
    // Clamped to the camera's range: 30 with a step of -50 gives 0, and 980 with a step of 50
    // gives 1000.
    const int moved = std::clamp(p.box->property(qPrintable(key)).toInt() + offset, 0, kCoordinateMax);
    // Location 0 goes with every step to mark the position as custom. Only the axis that moved is
    // sent.
    const QJsonObject members{{p.locationKey, 0}, {key, moved}};
    if (!sendSet(p.form, p.object, members, p.setFailedKey))
        return;
    // The new coordinate is recorded after the camera accepted it, so a refused step does not
    // shift the start of the next one.
    p.box->setProperty(qPrintable(key), moved);
    QObject *holder = p.object == kOsd ? static_cast<QObject *>(this) : ui->edit_multiline_osd;
    keep(holder, PageFrame::merged(kept(holder), members));
}

void TimeAndTitle::slot_name_location_offset()
{
    nudge(m_positions.at(0));
}

void TimeAndTitle::slot_dt_location_offset()
{
    nudge(m_positions.at(1));
}

void TimeAndTitle::slot_osd_location_offset()
{
    nudge(m_positions.at(2));
}

// Writes the single-line form and, once that is accepted, the multi-line one. If the second write
// fails the first remains in force, and its kept object and baseline have already been renewed to
// match.
void TimeAndTitle::slot_save()
{
    if (!m_singleRead)
        return;
    // What was read, with the value boxes' and the colour's edits in it, and the keys of
    // the controls the operator changed: what the page could not show goes back as read.
    QJsonObject osd = kept(this);
    if (m_shown.changed(ui->edit_title))
        osd.insert(QStringLiteral("ChanName"), ui->edit_title->text());
    m_shown.addFlag(ui->chx_title, QStringLiteral("IsShowChanName"), &osd);
    m_shown.addFlag(ui->chx_time, QStringLiteral("IsShowOSD"), &osd);
    // A position whose own write the camera refused goes with the save.
    auto addPosition = [this](QJsonObject &object, const Position &p) {
        // A box without an entry adds nothing, so the location in the kept object goes back as it
        // was read.
        if (!m_shown.changed(p.box) || p.box->currentIndex() < 0)
            return;
        object.insert(p.locationKey, p.box->currentIndex());
        object.insert(p.xKey, p.box->property(qPrintable(p.xKey)).toInt());
        object.insert(p.yKey, p.box->property(qPrintable(p.yKey)).toInt());
    };
    addPosition(osd, m_positions.at(0));
    addPosition(osd, m_positions.at(1));
    QJsonDocument reply;
    if (!sendRequest(kSingle, envelope(1, 1, QJsonObject{{kOsd, osd}}), &reply))
        return;
    // A reply that arrived can still be a refusal. Returning here leaves the kept object and the
    // baseline alone, so the edits still count as changed at the next save.
    if (!PageFrame::succeeded(reply.object())) {
        showHint(textOf("DeviceConfig.SetSingleOsdFailed"));
        return;
    }
    keep(this, osd);
    m_shown.remember({ui->edit_title, ui->chx_title, ui->chx_time, ui->cbx_name, ui->cbx_dt});
    // Without the multi-line text the save ends here. If the text was given up for its length, the
    // message names it so the operator knows it was not written.
    if (!m_multiSupported) {
        tellSaved(QStringLiteral("DeviceConfig.ModifySuccess"),
                  m_multiRefused ? QStringList{QStringLiteral("DeviceConfig.MultiLineOSD")} : QStringList());
        return;
    }
    QJsonObject multi = kept(ui->edit_multiline_osd);
    if (m_shown.changed(ui->edit_multiline_osd))
        multi.insert(QStringLiteral("Text"), ui->edit_multiline_osd->toPlainText());
    m_shown.addFlag(ui->chx_osd, QStringLiteral("IsShowMultiOSD"), &multi);
    addPosition(multi, m_positions.at(2));
    if (!sendRequest(kMulti, envelope(1, 1, QJsonObject{{kMultiOsd, multi}}), &reply))
        return;
    if (!PageFrame::succeeded(reply.object())) {
        showHint(textOf("DeviceConfig.SetMultiOsdFailed"));
        return;
    }
    keep(ui->edit_multiline_osd, multi);
    m_shown.remember({ui->edit_multiline_osd, ui->chx_osd, ui->cbx_osd});
    showHint(textOf("DeviceConfig.SaveSuccess"));
}

void TimeAndTitle::slot_change_color()
{
    const QColor initial = ui->btn_color->palette().color(QPalette::Window);
    const QColor chosen = pickColor(initial, this, textOf("DeviceConfig.ColorPick"));
    // A cancelled dialog keeps the colour there was.
    if (!chosen.isValid())
        return;
    const QString name = chosen.name(QColor::HexRgb);
    ui->btn_color->setStyleSheet(kColorStyle.arg(name));
    // The colour waits in the kept object until slot_save(). A choice of "#ff8000" is stored as
    // "ff8000", the form without '#' that loadSingle() expects.
    QJsonObject osd = kept(this);
    osd.insert(QStringLiteral("BitColor"), name.mid(1));
    keep(this, osd);
}
