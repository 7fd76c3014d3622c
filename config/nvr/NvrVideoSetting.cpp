/*
 * Reads, shows and writes the encoding of one recorder channel, with the same code serving the
 * main and the sub stream through two Stream records. The recorder's ability lists fill four
 * combos per stream, then the set parameters select entries, all with signals blocked. After that
 * a combo change goes straight into the kept parameters, guided by the box's "type" and "name"
 * properties, while the text fields are collected at Save. Save checks both streams before it
 * writes either. A channel switch drops what was kept and reads again.
 */
#include "NvrVideoSetting.h"
#include "ui_NvrVideoSetting.h"

#include "CopyChannel.h"
#include "LabelTranslation.h"
#include "Translate.h"

#include <QIntValidator>
#include <QJsonArray>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QStyledItemDelegate>

#include <climits>
#include <vector>

namespace {

const QString kAbilityForm = QStringLiteral("frmVideoCompressAbility");
const QString kParaForm = QStringLiteral("frmVideoCompressPara");
const QString kPara = QStringLiteral("CompressPara");

// The bitrate a list entry's name stands for, in the custom edit's unit (Kbps): "4096",
// "512Kbps", "2Mbps" (thousands); -1 when the name holds no number.
int bitrateOf(const QString &name)
{
    // Anchored at the start, so a number further on in the name does not count. Decimals are
    // taken: "1.5Mbps" gives 1500.
    static const QRegularExpression number(QStringLiteral("^\\s*(\\d+(?:\\.\\d+)?)"));
    const QRegularExpressionMatch match = number.match(name);
    if (!match.hasMatch())
        return -1;
    double value = match.captured(1).toDouble();
    if (name.contains(QLatin1String("mbps"), Qt::CaseInsensitive))
        value *= 1000;
    // Capped before the conversion, because turning a double beyond int's range into an int is
    // undefined.
    return int(qMin(value, double(INT_MAX)));
}

// A list entry's name as the camera's pages write it: a resolution as "2560x1440", a bare
// bit rate (Kbps) with its unit ("4096" as "4Mbps", "512" as "512Kbps").
QString shownName(const QString &name)
{
    QString text = name;
    text.replace(QLatin1Char('*'), QLatin1Char('x'));
    bool number = false;
    // The conversion fails on a text that is more than a number, so "2Mbps" and "2560x1440" are
    // returned as they stand.
    const int kbps = text.toInt(&number);
    if (!number || kbps <= 0)
        return text;
    // Only whole multiples of 1024 get the larger unit: 6144 becomes "6Mbps", while 1536 leaves a
    // remainder of 512 and becomes "1536Kbps".
    return kbps % 1024 == 0 ? QStringLiteral("%1Mbps").arg(kbps / 1024) : QStringLiteral("%1Kbps").arg(kbps);
}

// Selects the item carrying the value; none when no item does, so a value the list
// cannot show is never shown as another.
void selectValue(QComboBox *box, const QJsonValue &value)
{
    box->setCurrentIndex(box->findData(value.toInt()));
}

} // namespace

NvrVideoSetting::NvrVideoSetting(QWidget *parent, const QString &deviceId, int deviceType)
    : ConfigPage(parent, deviceId, deviceType, PageFrameOptions{HintPolicy::ByFlag, true, QueryData::Object}),
      ui(std::make_unique<Ui::NvrVideoSetting>()), selector(*this)
{
    ui->setupUi(this);
    // The values follow the order of Stream's fields, so a field added or moved there has to be
    // added or moved in both lists here. The bitrate validator belongs to its edit and starts with
    // the range 0 to 0; getAbility() sets the range from the recorder's list.
    m_main = {QStringLiteral("main"), 0, ui->cbx_stream_main, ui->cbx_resolution_main, ui->cbx_frame_rate_main,
              ui->cbx_video_main, ui->cbx_bitrate_type_main, ui->cbx_bitrate_main, ui->cbx_image_quality_main,
              ui->edit_i_frame_main, ui->edit_bitrate_main, ui->label_bitrate_main,
              new QIntValidator(0, 0, ui->edit_bitrate_main)};
    m_sub = {QStringLiteral("sub"), 1, ui->cbx_stream_sub, ui->cbx_resolution_sub, ui->cbx_frame_rate_sub,
             ui->cbx_video_sub, ui->cbx_bitrate_type_sub, ui->cbx_bitrate_sub, ui->cbx_image_quality_sub,
             ui->edit_i_frame_sub, ui->edit_bitrate_sub, ui->label_bitrate_sub,
             new QIntValidator(0, 0, ui->edit_bitrate_sub)};

    // Each stream's parameters are a slot of one form, kept on its column caption. Reads
    // are silent; a stream whose read failed is not written.
    const struct {
        const Stream &stream;
        QLabel *holder;
        const char *failedKey;
        const char *successKey;
    } forms[] = {{m_main, ui->label_main_stream, "DeviceConfig.SetMainVideoEncodeParaFailed", ""},
                 {m_sub, ui->label_sub_stream, "DeviceConfig.SetSubVideoEncodeParaFailed", "DeviceConfig.SaveSuccess"}};
    for (const auto &f : forms) {
        FormBinding binding;
        binding.form = kParaForm;
        // Both bindings name the same form. The page's later calls tell the streams apart by this
        // id, the requests by the "AbilityType" in the slot, 0 for main and 1 for sub.
        binding.id = f.stream.id;
        binding.slot = QJsonObject{{QStringLiteral("AbilityType"), f.stream.abilityType}};
        binding.readHint = false;
        binding.unreadKey = QStringLiteral("DeviceConfig.GetVideoEncodeParaFailed");
        binding.writeFailedKey = QString::fromLatin1(f.failedKey);
        binding.writeSuccessKey = QString::fromLatin1(f.successKey);
        binding.holder = f.holder;
        addForm(binding);
    }

    initTexts();
    initWidgets();
    // The custom bit rate's edit and unit keep their room while hidden: the sub stream's
    // column lies behind the main stream's, and would move whenever the main stream's
    // bit rate is chosen custom or listed.
    for (QWidget *custom : std::initializer_list<QWidget *>{m_main.customBitrate, m_main.customUnit,
                                                           m_sub.customBitrate, m_sub.customUnit}) {
        QSizePolicy policy = custom->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        custom->setSizePolicy(policy);
    }
    // A positive number without a leading zero.
    auto *iFrame = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[1-9]|[1-9][0-9]+$")), this);
    ui->edit_i_frame_main->setValidator(iFrame);
    ui->edit_i_frame_sub->setValidator(iFrame);
    m_main.customBitrate->setValidator(m_main.bitrateBounds);
    m_sub.customBitrate->setValidator(m_sub.bitrateBounds);
    selector.init(ui->cbx_channel, ui->btn_copy);
    // The sub stream's type follows the main stream's.
    ui->cbx_stream_sub->setEnabled(false);
    // The combos' signals are connected in load(), so the first visibility has to be set directly.
    updateVisibility();
}

NvrVideoSetting::~NvrVideoSetting() = default;

void NvrVideoSetting::initTexts()
{
    setWindowTitle(translate(QStringLiteral("DeviceConfig.NvrVideoSetting")));
    translateTexts({
        {ui->label_main_stream, "DeviceConfig.MainStream"},
        {ui->label_sub_stream, "DeviceConfig.SubStream"},
        {ui->label_stream_type, "DeviceConfig.StreamType"},
        {ui->label_resolution, "DeviceConfig.Resolution"},
        {ui->label_frame_rate, "DeviceConfig.FrameRate"},
        {ui->label_video_encode, "DeviceConfig.VideoEncode"},
        {ui->label_i_frame_interval, "DeviceConfig.IFrameInterval"},
        {ui->label_bitrate_type, "DeviceConfig.BitrateType"},
        {ui->label_bitrate, "DeviceConfig.Bitrate"},
        {ui->label_image_quality, "DeviceConfig.ImageQuality"},
        {ui->btn_save, "Public.Save"},
        {ui->btn_copy, "NvrConfig.CopyChannels"},
        {ui->label_channel, "NvrConfig.Channel"},
    });
}

// Fills the three lists that do not come from the recorder and marks each stream's seven combos
// with their stream and parameter key. What is matched and sent is an entry's data, not its text:
// quality runs from 0 for "Highest" to 5 for "Lowest".
void NvrVideoSetting::initWidgets()
{
    const char *const qualities[] = {"DeviceConfig.Highest", "DeviceConfig.Higher", "DeviceConfig.Better",
                                     "DeviceConfig.General", "DeviceConfig.Lower",  "DeviceConfig.Lowest"};
    for (Stream *s : {&m_main, &m_sub}) {
        for (int i = 0; i < 6; ++i)
            s->quality->addItem(translate(QString::fromLatin1(qualities[i])), i);
        s->streamType->addItem(translate(QStringLiteral("DeviceConfig.EncodeMainStream")), 0);
        s->streamType->addItem(translate(QStringLiteral("DeviceConfig.EncodeAuxStream")), 1);
        s->bitrateType->addItem(translate(QStringLiteral("DeviceConfig.EncodeCBR")), 0);
        s->bitrateType->addItem(translate(QStringLiteral("DeviceConfig.EncodeVBR")), 1);
        // Which stream's parameters a combo edits, and under which key.
        const std::vector<std::pair<QComboBox *, const char *>> keys{
            {s->quality, "PicQuality"},    {s->frameRate, "VideoFrameRate"}, {s->bitrateType, "BitrateType"},
            {s->encodeType, "VideoEncType"}, {s->bitrate, "VideoBitrate"},   {s->resolution, "Resolution"},
            {s->streamType, "StreamType"}};
        // These are the keys inside "CompressPara": getPara() looks a box's value up by them and
        // slot_current_index_changed() stores it under them. The ability lists use partly
        // different keys, such as "FrameRate" for what is "VideoFrameRate" here, so the two tables
        // must stay separate.
        for (const auto &[box, key] : keys) {
            box->setProperty("type", s->id);
            box->setProperty("name", QString::fromLatin1(key));
        }
        for (QComboBox *box : {s->bitrate, s->encodeType, s->bitrateType})
            box->setProperty("streamType", s->id);
    }
}

// Meant to run once: these connections are not unique ones, so a second call would make each slot
// run twice per change.
void NvrVideoSetting::initConnections()
{
    for (Stream *s : {&m_main, &m_sub}) {
        connect(s->bitrateType, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                &NvrVideoSetting::slot_bitrate_type_changed);
        connect(s->bitrate, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                &NvrVideoSetting::slot_bitrate_changed);
    }
    connect(ui->cbx_stream_main, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &NvrVideoSetting::slot_stream_type_changed);
    connect(ui->cbx_channel, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &NvrVideoSetting::slot_channel_index_change);
    connect(ui->btn_save, &QPushButton::clicked, this, &NvrVideoSetting::slot_save);
    connect(ui->btn_copy, &QPushButton::clicked, this, &NvrVideoSetting::slot_copy);
}

void NvrVideoSetting::load()
{
    initConnections();
    // Channel 1 is read when the selector reports nothing above 0.
    readChannel(qMax(1, selector.channel()));
    setupComboBoxes();
}

// Connects the boxes that edit a parameter, recognised by the "name" property, so initWidgets()
// must have run before. It sets none on the channel box, since a channel switch is no parameter
// change. The unique connection keeps a repeated call from connecting a box twice.
void NvrVideoSetting::setupComboBoxes()
{
    for (QComboBox *box : findChildren<QComboBox *>()) {
        box->setItemDelegate(new QStyledItemDelegate(box));
        if (!box->property("name").toString().isEmpty())
            connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                    &NvrVideoSetting::slot_current_index_changed, Qt::UniqueConnection);
    }
}

QList<QComboBox *> NvrVideoSetting::combos(const Stream &stream) const
{
    return {stream.streamType, stream.resolution, stream.frameRate, stream.encodeType,
            stream.bitrateType, stream.bitrate, stream.quality};
}

// Finds the stream by the "type" property set in initWidgets(). The result is null for a null
// widget or one without that mark, so callers have to check it.
NvrVideoSetting::Stream *NvrVideoSetting::streamOf(QObject *widget)
{
    const QString type = widget ? widget->property("type").toString() : QString();
    if (type == m_main.id)
        return &m_main;
    if (type == m_sub.id)
        return &m_sub;
    return nullptr;
}

void NvrVideoSetting::readChannel(int channel)
{
    // Abilities come before parameters, because selectValue() finds a value only among entries
    // already listed. The other way round, freshly filled lists would stand on their first entry
    // instead of the one that is set.
    getAbility(m_main, channel);
    getAbility(m_sub, channel);
    getPara(m_main, channel);
    getPara(m_sub, channel);
}

// Asks what one stream offers on the channel and appends it to the four lists. It does not empty
// them, so a repeated read needs clearAbilityLists() first. A failed request leaves the lists and
// the bitrate range as they were.
void NvrVideoSetting::getAbility(Stream &stream, int channel)
{
    QJsonObject data;
    const QJsonObject query{{QStringLiteral("AbilityType"), stream.abilityType}};
    if (!exchange(kAbilityForm, envelope(0, channel, query), QString(), &data, false))
        return;
    const QJsonObject abilities = data.value(QStringLiteral("CompressAbility")).toObject();
    // Filling a list moves its selection: nothing of it may reach the kept parameters.
    const QSignalBlocker blockResolution(stream.resolution), blockRate(stream.frameRate),
        blockBitrate(stream.bitrate), blockEncode(stream.encodeType);
    const std::vector<std::pair<QComboBox *, const char *>> lists{{stream.resolution, "Resolution"},
                                                                  {stream.frameRate, "FrameRate"},
                                                                  {stream.bitrate, "Bitrate"},
                                                                  {stream.encodeType, "VideoEncType"}};
    int lowest = -1;
    int highest = -1;
    for (const auto &[box, key] : lists) {
        for (const QJsonValue &entry : abilities.value(QLatin1String(key)).toArray()) {
            // An entry is a pair of name and number: ["2560*1440", 7], for instance, is listed as
            // "2560x1440" and carries 7. Entries of another shape are skipped.
            const QJsonArray pair = entry.toArray();
            if (pair.size() != 2 || !pair.at(0).isString() || !pair.at(1).isDouble())
                continue;
            const QString name = pair.at(0).toString();
            const int value = pair.at(1).toInt();
            QString text = name;
            if (box == stream.frameRate && name == QLatin1String("FULL")) {
                const QString key = QStringLiteral("DeviceConfig.Encode") + name; // "DeviceConfig.EncodeFULL"
                text = translate(key);
            } else if (box == stream.resolution || (box == stream.bitrate && value != 0)) {
                text = shownName(name);
            }
            box->addItem(text, value);
            // The custom edit takes what the listed bitrates span; the custom entry
            // (value 0) and names without a number do not count.
            const int bitrate = box == stream.bitrate && value != 0 ? bitrateOf(name) : -1;
            if (bitrate >= 0) {
                if (lowest < 0)
                    lowest = bitrate;
                highest = bitrate;
            }
        }
    }
    // The first and the last counted bitrate give the range and are put in order here, so a list
    // running from 4096 down to 256 also gives 256 to 4096. When none counted, both are still -1
    // and the range is 0 to 0.
    stream.bitrateBounds->setRange(qMax(0, qMin(lowest, highest)), qMax(0, qMax(lowest, highest)));
}

// Shows what is set for one stream on the channel. When the read fails, the widgets are left
// untouched.
void NvrVideoSetting::getPara(Stream &stream, int channel)
{
    QJsonObject data;
    if (!readForm(stream.id, &data, channel))
        return;
    const QJsonObject para = data.value(kPara).toObject();
    {
        // The boxes stay blocked until the last one is set. Otherwise showing the main stream's
        // type would change the sub stream's through slot_stream_type_changed(), and a value just
        // read would be taken for the operator's edit.
        std::vector<std::unique_ptr<QSignalBlocker>> blocked;
        for (QComboBox *box : combos(stream))
            blocked.push_back(std::make_unique<QSignalBlocker>(box));
        for (QComboBox *box : combos(stream))
            selectValue(box, para.value(box->property("name").toString()));
    }
    stream.iFrame->setText(QString::number(para.value(QStringLiteral("IFrameInterval")).toInt()));
    stream.customBitrate->setText(QString::number(para.value(QStringLiteral("InBit")).toInt()));
    // The blocked boxes did not run the slots that normally do this.
    updateVisibility();
}

// Empties the lists getAbility() fills; stream type, bitrate type and quality keep their fixed
// entries. Signals are blocked because clearing moves a box to index -1, which is not a choice of
// the operator.
void NvrVideoSetting::clearAbilityLists()
{
    for (Stream *s : {&m_main, &m_sub})
        for (QComboBox *box : {s->resolution, s->frameRate, s->encodeType, s->bitrate}) {
            const QSignalBlocker blocker(box);
            box->clear();
        }
}

void NvrVideoSetting::updateVisibility()
{
    for (Stream *s : {&m_main, &m_sub}) {
        // Quality only means something at a variable bitrate; a listed bitrate of 0 stands
        // for one the operator types.
        s->quality->setVisible(s->bitrateType->currentIndex() >= 0 && s->bitrateType->currentData().toInt() != 0);
        // The index is tested first because a box without a selection has empty data, which
        // converts to 0 and would pass for the custom entry.
        const bool custom = s->bitrate->currentIndex() >= 0 && s->bitrate->currentData().toInt() == 0;
        s->customBitrate->setVisible(custom);
        s->customUnit->setVisible(custom);
    }
    // One caption serves both columns and stays while either quality box is shown. isHidden() is
    // asked because isVisible() is false for every child until the page itself is on screen.
    ui->label_image_quality->setVisible(!m_main.quality->isHidden() || !m_sub.quality->isHidden());
}

void NvrVideoSetting::slot_copy()
{
    // The channels chosen go out as "CopyChannels" with a later Save.
    selector.editCopyChannels<CopyChannel>(this);
}

void NvrVideoSetting::slot_save()
{
    // Both streams are checked before either is sent.
    if (!checkPara(m_main) || !checkPara(m_sub))
        return;
    // A failed write of the main stream ends the save, and the sub stream is not sent.
    if (setPara(m_main))
        setPara(m_sub);
}

bool NvrVideoSetting::checkPara(const Stream &stream)
{
    if (!checkWritable(stream.id))
        return false;
    if (stream.iFrame->text().trimmed().isEmpty()) {
        showHint(translate(QStringLiteral("DeviceConfig.IFrameIsNull")));
        return false;
    }
    // The custom bitrate is required only while its edit is shown; for a hidden one setPara()
    // sends 0 whatever it contains.
    if (!stream.customBitrate->isHidden() && stream.customBitrate->text().trimmed().isEmpty()) {
        showHint(translate(QStringLiteral("DeviceConfig.BitrateIsNull")));
        return false;
    }
    return true;
}

// Adds what slot_current_index_changed() has not already put into the kept parameters: the I-frame
// interval and the typed bitrate. The list's bitrate is sent along so that it agrees with the
// typed one.
bool NvrVideoSetting::setPara(Stream &stream)
{
    QJsonObject changes{{QStringLiteral("IFrameInterval"), stream.iFrame->text().trimmed().toInt()}};
    // A bitrate the list cannot show goes back as it was read.
    if (stream.bitrate->currentIndex() >= 0) {
        // The two values belong together. The custom entry with 3000 typed gives "VideoBitrate" 0
        // and "InBit" 3000; a listed entry carrying 5 gives "VideoBitrate" 5 and "InBit" 0.
        changes.insert(QStringLiteral("VideoBitrate"), stream.bitrate->currentData().toInt());
        changes.insert(QStringLiteral("InBit"),
                       stream.customBitrate->isHidden() ? 0 : stream.customBitrate->text().trimmed().toInt());
    }
    // Each stream's write carries the copy selection, so the chosen channels are named for main
    // and sub alike.
    return writeForm(stream.id, QJsonObject{{kPara, changes}}, kFormChannel,
                     QJsonObject{{QStringLiteral("CopyChannels"), selector.copyChannels()}});
}

void NvrVideoSetting::slot_current_index_changed(int index)
{
    // sender() is the changed box only while the slot runs from that box's signal. In a direct
    // call it is null, and the slot changes nothing.
    auto *box = qobject_cast<QComboBox *>(sender());
    Stream *stream = streamOf(box);
    const QString name = box ? box->property("name").toString() : QString();
    // Only the operator's choices edit what was read, and only what was read is edited.
    if (index < 0 || !stream || name.isEmpty() || !isFormRead(stream->id))
        return;
    // Choosing a resolution that carries 7 merges {"CompressPara": {"Resolution": 7}} into the
    // kept data of the box's own stream. Nothing is sent before Save.
    setKeptData(stream->id, merged(keptData(stream->id), QJsonObject{{kPara, QJsonObject{{name, box->currentData().toInt()}}}}));
}

void NvrVideoSetting::slot_bitrate_type_changed(int)
{
    // Only the visibility is handled here; the new value is stored by
    // slot_current_index_changed(), which is connected to the same signal.
    updateVisibility();
}

void NvrVideoSetting::slot_bitrate_changed(int)
{
    updateVisibility();
}

void NvrVideoSetting::slot_stream_type_changed(int index)
{
    // The sub box is disabled for the operator but still signals a change made by code, so
    // slot_current_index_changed() stores the new type for the sub stream too. Passing the index
    // on works because initWidgets() gives both boxes the same entries in the same order.
    ui->cbx_stream_sub->setCurrentIndex(index);
}

void NvrVideoSetting::slot_channel_index_change(int)
{
    // What was kept belongs to the channel left: it is dropped, and the lists are filled
    // afresh for the new one without a change reaching anything kept.
    clearAbilityLists();
    for (const Stream *s : {&m_main, &m_sub})
        setKeptData(s->id, QJsonObject());
    // Has to follow the clearing, since getAbility() appends: the new channel's entries would
    // otherwise come after the old ones.
    readChannel(selector.channel());
    // A copy selection made for the channel left must not go out with a save of the new one.
    selector.resetCopyChannels();
}
