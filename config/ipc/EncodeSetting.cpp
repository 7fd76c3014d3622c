/*
 * Shows the encoding settings of a camera's main and sub streams in two columns and writes back
 * what the operator changes. Both columns share one set of methods: a Stream bundles a column's
 * widgets, id and limits, and properties set on the combo boxes lead the shared slots back to the
 * right Stream. load() fills the lists from the camera's abilities, selects the current
 * parameters, and only then starts recording changes. Values picked from most lists go into the
 * form's kept data at once, while the I-frame interval and the bit rate are gathered on Save.
 */
#include "EncodeSetting.h"
#include "ui_EncodeSetting.h"

#include "ComboBinding.h"
#include "DeviceBase.h"
#include "EncodeValues.h"
#include "JsonValues.h"
#include "LabelTranslation.h"
#include "PlayWidget.h"
#include "Translate.h"

#include <QIntValidator>
#include <QJsonArray>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace {

const QString kAbility = QStringLiteral("frmVideoCompressAbility");
const QString kParams = QStringLiteral("frmVideoIPCSetPara");
const QString kMain = QStringLiteral("main");
const QString kSub = QStringLiteral("sub");
const QString kVideoBitrate = QStringLiteral("VideoBitrate");
// A positive decimal integer without a leading zero.
const QString kIFramePattern = QStringLiteral("[1-9]|[1-9][0-9]+$");

PageFrameOptions encodeOptions()
{
    PageFrameOptions options;
    options.hints = HintPolicy::Always;
    return options;
}

QString textOf(const char *key)
{
    return translate(QString::fromLatin1(key));
}

} // namespace

EncodeSetting::EncodeSetting(QWidget *parent, const QString &deviceId, int deviceType)
    : ConfigPage(parent, deviceId, deviceType, encodeOptions()), ui(std::make_unique<Ui::EncodeSetting>())
{
    ui->setupUi(this);
    // The widgets are matched to Stream's members by position. Most of them are combo boxes, so
    // two swapped entries would still compile and quietly tie a list to the wrong setting.
    m_main = Stream{kMain, ui->label_main_stream, ui->cbx_stream_main, ui->cbx_resolution_main,
                    ui->cbx_frame_rate_main, ui->cbx_video_main, ui->cbx_level_main, ui->cbx_bitrate_type_main,
                    ui->cbx_bitrate_main, ui->cbx_image_quality_main, ui->edit_i_frame_main, ui->edit_bitrate_main,
                    ui->label_bitrate_main};
    m_sub = Stream{kSub, ui->label_sub_stream, ui->cbx_stream_sub, ui->cbx_resolution_sub,
                   ui->cbx_frame_rate_sub, ui->cbx_video_sub, ui->cbx_level_sub, ui->cbx_bitrate_type_sub,
                   ui->cbx_bitrate_sub, ui->cbx_image_quality_sub, ui->edit_i_frame_sub, ui->edit_bitrate_sub,
                   ui->label_bitrate_sub};
    applyTexts();
    initOptions();
    // The custom bit rate's edit and unit keep their room while hidden: the table of both
    // streams stands centred in its box, and both columns would move whenever a stream's
    // bit rate is chosen custom or listed.
    for (const Stream *s : {&m_main, &m_sub}) {
        for (QWidget *custom : std::initializer_list<QWidget *>{s->customBitrate, s->customUnit}) {
            QSizePolicy policy = custom->sizePolicy();
            policy.setRetainSizeWhenHidden(true);
            custom->setSizePolicy(policy);
        }
    }
    const QRegularExpression iFrame(kIFramePattern);
    // One validator serves both fields. It cannot rule out an empty field or a number too large
    // for an int, so checkStream tests the text again.
    auto *validator = new QRegularExpressionValidator(iFrame, this);
    ui->edit_i_frame_main->setValidator(validator);
    ui->edit_i_frame_sub->setValidator(validator);

    // Type 0 is the main stream and 1 the sub stream. Both bindings use the same form and differ
    // in their id, by which reading, kept data and writing tell them apart.
    for (int type = 0; type < 2; ++type) {
        Stream &s = type == 0 ? m_main : m_sub;
        FormBinding binding;
        binding.form = kParams;
        binding.id = s.id;
        binding.slot = QJsonObject{{QStringLiteral("AbilityType"), type}};
        binding.holder = s.header;
        binding.property = "data";
        binding.readFailedKey = QStringLiteral("DeviceConfig.GetVideoEncodeParaFailed");
        binding.writeFailedKey = type == 0 ? QStringLiteral("DeviceConfig.SetMainVideoEncodeParaFailed")
                                        : QStringLiteral("DeviceConfig.SetSubVideoEncodeParaFailed");
        // No message for a single stream: saveSubStream gives one for the whole save.
        binding.writeSuccessKey.clear();
        addForm(binding);
    }
}

EncodeSetting::~EncodeSetting() = default;

// Anything but "sub", an empty string included, means the main stream. The slots pass a box's
// property here, so a box of the sub stream without that property would act on the main one.
EncodeSetting::Stream &EncodeSetting::stream(const QString &type)
{
    return type == kSub ? m_sub : m_main;
}

void EncodeSetting::applyTexts()
{
    setWindowTitle(textOf("DeviceConfig.EncodeSetting"));
    ui->gbx_encode_setting->setTitle(textOf("DeviceConfig.EncodeSetting"));
    translateTexts({{ui->label_main_stream, "DeviceConfig.MainStream"},
                    {ui->label_sub_stream, "DeviceConfig.SubStream"},
                    {ui->label_stream_type, "DeviceConfig.StreamType"},
                    {ui->label_resolution, "DeviceConfig.Resolution"},
                    {ui->label_frame_rate, "DeviceConfig.FrameRate"},
                    {ui->label_video_encode, "DeviceConfig.VideoEncode"},
                    {ui->label_video_level, "DeviceConfig.EncodeLevel"},
                    {ui->label_i_frame_interval, "DeviceConfig.IFrameInterval"},
                    {ui->label_bitrate_type, "DeviceConfig.BitrateType"},
                    {ui->label_bitrate, "DeviceConfig.Bitrate"},
                    {ui->label_image_quality, "DeviceConfig.ImageQuality"},
                    {ui->btn_save, "Public.Save"}});
}

void EncodeSetting::initOptions()
{
    static const char *const qualities[] = {"DeviceConfig.Highest", "DeviceConfig.Higher", "DeviceConfig.Better",
                                            "DeviceConfig.General", "DeviceConfig.Lower", "DeviceConfig.Lowest"};
    for (Stream *s : {&m_main, &m_sub}) {
        // The item data is the position, from 0 for Highest to 5 for Lowest, and loadParams
        // selects PicQuality by it.
        for (int value = 0; value < 6; ++value)
            s->quality->addItem(textOf(qualities[value]), value);
        // Two properties carry the same id: "streamType" is read by the slots that show and hide
        // fields, "type" by the slot that records a picked value.
        for (QComboBox *box : {s->bitrateType, s->video, s->bitrate})
            box->setProperty("streamType", s->id);
        for (QComboBox *box : {s->streamType, s->resolution, s->frameRate, s->video, s->level, s->bitrateType,
                               s->bitrate, s->quality})
            box->setProperty("type", s->id);
    }
    // The sub stream's type follows the main stream's.
    ui->cbx_stream_sub->setEnabled(false);
}

// load() calls this before the lists are filled. The first entry added to an empty box moves its
// index from -1 to 0, so filling and selecting already run these slots and set which fields are
// visible.
void EncodeSetting::connectRules()
{
    const auto changed = qOverload<int>(&QComboBox::currentIndexChanged);
    for (QComboBox *box : {ui->cbx_video_main, ui->cbx_video_sub})
        connect(box, changed, this, &EncodeSetting::slot_encode_type_changed);
    for (QComboBox *box : {ui->cbx_bitrate_type_main, ui->cbx_bitrate_type_sub})
        connect(box, changed, this, &EncodeSetting::slot_bitrate_type_changed);
    for (QComboBox *box : {ui->cbx_bitrate_main, ui->cbx_bitrate_sub})
        connect(box, changed, this, &EncodeSetting::slot_bitrate_changed);
    connect(ui->cbx_stream_main, changed, this, &EncodeSetting::slot_stream_type_changed);
    connect(ui->btn_save, &QPushButton::clicked, this, &EncodeSetting::slot_save);
}

void EncodeSetting::takePreview(QWidget *preview)
{
    // A null preview skips only the main picture; the sub stream's preview is still set up below.
    if (preview) {
        // Changing the parent hides a widget, hence the show() after the move.
        preview->setParent(this);
        ui->widget_main_video->hide();
        preview->move(0, 0);
        preview->show();
    }
    const std::shared_ptr<DeviceBase> target = device();
    // Only a camera on the LAN serves its sub stream to a second preview.
    if (!target || target->protocolType() != QLatin1String("R6H"))
        return;
    // Created once as a child of the page and used again on later hand-overs.
    if (!m_subPreview)
        m_subPreview = new PlayWidget(this, deviceId, deviceType, 1);
    ui->widget_sub_video->hide();
    m_subPreview->move(370, 0);
    m_subPreview->show();
}

PlayWidget *EncodeSetting::subPreview() const
{
    return m_subPreview.data();
}

// The order matters. The rules are connected first so that loading sets the visible fields, and
// the abilities come before the parameters so that there are entries to select. The recording slot
// is bound last, so that selections made while loading do not pass for the operator's changes.
void EncodeSetting::load()
{
    connectRules();
    loadAbility(m_main, 0);
    loadAbility(m_sub, 1);
    loadParams(m_main);
    loadParams(m_sub);
    bindNamedCombos(this, &EncodeSetting::slot_current_index_changed);
    // A stream whose abilities or parameters did not arrive is neither shown as editable
    // nor written: its lists would write placeholders over the camera's settings.
    for (const Stream *s : {&m_main, &m_sub}) {
        for (QWidget *w : columnOf(*s))
            w->setEnabled(usable(*s));
        // The loop above has just enabled this box along with the rest of a usable sub column, so
        // it is locked again.
        ui->cbx_stream_sub->setEnabled(false);
        // Taken after loading, this is the state that saveStream compares with to decide what to
        // send.
        m_shown.remember({s->iFrame, s->bitrate});
    }
    ui->btn_save->setEnabled(usable(m_main) || usable(m_sub));
}

QList<QWidget *> EncodeSetting::columnOf(const Stream &s) const
{
    return {s.header, s.streamType, s.resolution, s.frameRate, s.video, s.level, s.bitrateType,
            s.bitrate, s.quality, s.iFrame, s.customBitrate, s.customUnit};
}

// Both reads are needed: lists without current values, or values without lists, keep the column
// locked and out of Save.
bool EncodeSetting::usable(const Stream &s) const
{
    return s.abilityRead && isFormRead(s.id);
}

void EncodeSetting::loadAbility(Stream &s, int abilityType)
{
    QJsonObject data;
    const QJsonObject request = envelope(0, 1, QJsonObject{{QStringLiteral("AbilityType"), abilityType}});
    if (!exchange(kAbility, request, QStringLiteral("DeviceConfig.GetVideoCompressAbilityFailed"), &data))
        return;
    // Set only after a successful exchange. On failure the camera's lists stay empty and usable()
    // stays false.
    s.abilityRead = true;
    auto list = [&data](const char *key) { return data.value(QLatin1String(key)).toArray(); };
    using namespace encodevalues;
    for (const QJsonValue &e : list("BaudRate"))
        s.streamType->addItem(translate(encodeKey(entryName(e))), entryValue(e));
    for (const QJsonValue &e : list("Resolution"))
        s.resolution->addItem(entryName(e), entryValue(e));
    // The first element is the lowest rate and the second the highest. With a range of 1 to 25, an
    // entry of 25 is kept and one of 30 is dropped, while 0 is kept whatever the range. Without a
    // range both limits are 0, so only a 0 entry remains.
    const QJsonArray range = list("FpsRange");
    const int lowest = range.isEmpty() ? 0 : jsonInt(range.at(0));
    const int highest = range.isEmpty() ? 0 : jsonInt(range.at(1));
    for (const QJsonValue &e : list("FrameRate")) {
        const int value = entryValue(e);
        if (value != 0 && (value < lowest || value > highest))
            continue;
        const QString name = entryName(e);
        s.frameRate->addItem(name == QLatin1String("FULL") ? translate(encodeKey(name)) : name, value);
    }
    for (const QJsonValue &e : list("BitrateType"))
        s.bitrateType->addItem(translate(encodeKey(entryName(e))), entryValue(e));
    const QJsonArray rates = list("Bitrate");
    for (const QJsonValue &e : rates)
        s.bitrate->addItem(entryName(e), entryValue(e));
    // The ends of the list bound the custom bit rate, which relies on the camera listing its rates
    // in ascending order. If they parse to 32 and 8192, the custom field is limited to 32 through
    // 8192.
    const QString first = rates.isEmpty() ? QString() : entryName(rates.first());
    const QString last = rates.isEmpty() ? QString() : entryName(rates.last());
    s.low = kbpsOfName(first);
    s.high = kbpsOfName(last);
    // The validator lets through a number that is still too short, such as 5 with a minimum of 32,
    // so checkStream tests the range again.
    s.customBitrate->setValidator(new QIntValidator(s.low, s.high, s.customBitrate));
    // The extra entry shows the range as its caption and carries -1, the mark by which the slots
    // and Save recognise a custom rate.
    s.bitrate->addItem(first + QStringLiteral(" - ") + last, -1);
    for (const QJsonValue &e : list("VideoEncType"))
        s.video->addItem(entryName(e), entryValue(e));
    for (const QJsonValue &e : list("H264PROFILE"))
        s.level->addItem(entryName(e), entryValue(e));
}

void EncodeSetting::loadParams(Stream &s)
{
    QJsonObject data;
    if (!readForm(s.id, &data))
        return;
    auto value = [&data](const char *key) { return jsonInt(data.value(QLatin1String(key))); };
    // Selects the value and names the box after its JSON key. slot_current_index_changed later
    // stores under that name, and it ignores a box without one.
    auto pick = [&](QComboBox *box, const char *key) {
        selectByValue(box, value(key));
        box->setProperty("name", QString::fromLatin1(key));
    };
    pick(s.quality, "PicQuality");
    pick(s.frameRate, "VideoFrameRate");
    s.iFrame->setText(QString::number(value("IFrameInterval")));
    pick(s.bitrateType, "BitrateType");
    pick(s.video, "VideoEncType");
    pick(s.level, "VideoH264Profile");
    const QJsonValue rate = data.value(kVideoBitrate);
    // A custom rate selects the -1 entry and fills the edit; any other is turned into its list
    // value. The box is given no "name", which keeps it out of the recording slot.
    if (const std::optional<int> custom = encodevalues::customBitrate(rate)) {
        selectByValue(s.bitrate, -1);
        s.customBitrate->setText(QString::number(*custom));
    } else {
        selectByValue(s.bitrate, encodevalues::listBitrate(rate));
    }
    // The bit rate is written by Save, from the list and the custom field.
    pick(s.resolution, "Resolution");
    // For the main stream this also moves the sub stream's box through slot_stream_type_changed.
    // load() reads the sub stream afterwards, so the sub stream's own value, if read, has the last
    // word.
    pick(s.streamType, "StreamType");
}

// Replaces one key in the stream's kept data and leaves the others as read: picking the entry with
// value 3 in the sub stream's quality box sets PicQuality to 3 for the sub stream alone. The sub
// stream's locked type box is recorded this way too, when the main one moves it. It depends on
// sender(), so a direct call does nothing.
void EncodeSetting::slot_current_index_changed(int)
{
    auto *box = qobject_cast<QComboBox *>(sender());
    if (!box)
        return;
    const QString key = box->property("name").toString();
    const Stream &s = stream(box->property("type").toString());
    if (key.isEmpty() || !isFormRead(s.id))
        return;
    QJsonObject kept = keptData(s.id);
    kept.insert(key, comboValue(box));
    setKeptData(s.id, kept);
}

void EncodeSetting::slot_bitrate_type_changed(int)
{
    auto *box = qobject_cast<QComboBox *>(sender());
    if (!box)
        return;
    Stream &s = stream(box->property("streamType").toString());
    // The quality list applies to bit rate type 0 only. Hiding it leaves its selection as it was.
    s.quality->setVisible(comboValue(box) == 0);
    // The row label is shared and goes only when both lists are hidden. isHidden() is used because
    // isVisible() is false for every child while the page itself is not shown, which would hide
    // the label during loading.
    ui->label_image_quality->setVisible(!ui->cbx_image_quality_main->isHidden()
                                        || !ui->cbx_image_quality_sub->isHidden());
}

void EncodeSetting::slot_bitrate_changed(int)
{
    auto *box = qobject_cast<QComboBox *>(sender());
    if (!box)
        return;
    Stream &s = stream(box->property("streamType").toString());
    // The index test keeps a box with nothing selected from being taken for the custom entry,
    // whatever comboValue gives for it.
    const bool custom = box->currentIndex() >= 0 && comboValue(box) == -1;
    s.customBitrate->setVisible(custom);
    s.customUnit->setVisible(custom);
}

void EncodeSetting::slot_encode_type_changed(int)
{
    auto *box = qobject_cast<QComboBox *>(sender());
    if (!box)
        return;
    Stream &s = stream(box->property("streamType").toString());
    // The level applies to encoder value 0 only; as with the quality row, the shared label stays
    // while either stream still shows its list.
    s.level->setVisible(comboValue(box) == 0);
    ui->label_video_level->setVisible(!ui->cbx_level_main->isHidden() || !ui->cbx_level_sub->isHidden());
}

void EncodeSetting::slot_stream_type_changed(int)
{
    // By value: the two streams may list their types in different orders.
    if (ui->cbx_stream_main->currentIndex() >= 0)
        selectByValue(ui->cbx_stream_sub, ui->cbx_stream_main->currentData());
}

// Only reads the fields and shows a hint for the first one that fails, so it can run on both
// streams before anything is sent.
bool EncodeSetting::checkStream(const Stream &s)
{
    const QString iFrame = s.iFrame->text().trimmed();
    if (iFrame.isEmpty()) {
        showHint(textOf("DeviceConfig.IFrameIsNull"));
        return false;
    }
    static const QRegularExpression whole(QStringLiteral("^[1-9][0-9]*$"));
    bool ok = false;
    iFrame.toInt(&ok);
    // The pattern refuses 0, signs and leading zeros, and toInt() refuses what does not fit an
    // int: "050" fails the first test, "99999999999" the second.
    if (!whole.match(iFrame).hasMatch() || !ok) {
        showHint(textOf("DeviceConfig.IFrameIsInvalid"));
        return false;
    }
    if (comboValue(s.bitrate) == -1) {
        const QString text = s.customBitrate->text().trimmed();
        if (text.isEmpty()) {
            showHint(textOf("DeviceConfig.BitrateIsNull"));
            return false;
        }
        const int kbps = text.toInt(&ok);
        // Both limits are allowed: with 32 to 8192, 32 passes and 31 is refused.
        if (!ok || kbps < s.low || kbps > s.high) {
            showHint(textOf("DeviceConfig.BitrateOutOfRange").arg(s.low).arg(s.high));
            return false;
        }
    }
    return true;
}

// Gathers only the I-frame interval and the bit rate; the other lists have already put their
// values into the kept data. The fields must have passed checkStream, as the numbers are converted
// here without a test.
bool EncodeSetting::saveStream(Stream &s)
{
    QJsonObject changes;
    if (m_shown.changed(s.iFrame))
        changes.insert(QStringLiteral("IFrameInterval"), s.iFrame->text().trimmed().toInt());
    const int rate = comboValue(s.bitrate);
    if (rate == -1) {
        // A custom rate is sent on each save, changed or not, because the snapshot covers the list
        // box but not the custom field, and a new number typed there would go unnoticed. Typing
        // 3000 sends VideoBitrate -1 and Bit 3000; a listed rate goes with Bit 0.
        changes.insert(kVideoBitrate, -1);
        changes.insert(QStringLiteral("Bit"), s.customBitrate->text().trimmed().toInt());
    } else if (m_shown.changed(s.bitrate)) {
        // A rate the list lacks goes back as read unless the operator picks another.
        changes.insert(kVideoBitrate, rate);
        changes.insert(QStringLiteral("Bit"), 0);
    }
    if (!writeForm(s.id, changes))
        return false;
    // Renewed only after a successful write, so that after a failure the next Save still sees the
    // fields as changed.
    m_shown.remember({s.iFrame, s.bitrate});
    return true;
}

// A failed write of the main stream ends the save before the sub stream is sent. A main stream
// that was not read is passed over, and the sub stream still goes.
void EncodeSetting::saveMainStream()
{
    if (usable(m_main) && !saveStream(m_main))
        return;
    saveSubStream();
}

void EncodeSetting::saveSubStream()
{
    if (usable(m_sub) && !saveStream(m_sub))
        return;
    // A stream whose read failed was not written: the message names it.
    QStringList unread;
    if (!usable(m_main))
        unread << QStringLiteral("DeviceConfig.MainStream");
    if (!usable(m_sub))
        unread << QStringLiteral("DeviceConfig.SubStream");
    tellSaved(QStringLiteral("DeviceConfig.SaveSuccess"), unread);
}

void EncodeSetting::slot_save()
{
    // Both streams are checked before either is written, so a refused field never leaves
    // the camera with one stream changed and the other not.
    for (const Stream *s : {&m_main, &m_sub}) {
        // A stream that was not read is skipped, since its empty fields would fail the check and
        // block saving the other one.
        if (usable(*s) && !checkStream(*s))
            return;
    }
    // Without this, a direct call with neither stream read would fall through to the closing
    // message although nothing was written.
    if (!usable(m_main) && !usable(m_sub))
        return;
    saveMainStream();
}
