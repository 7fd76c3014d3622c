/*
 * Moves the alarm linkage between a form's JSON and three widgets. fillSounds has to run before
 * show, which finds the sound by the "Id" stored with each item. addChanges then compares the
 * widgets with the baseline and writes out only what differs.
 */
#include "AlarmLinkage.h"

#include "ControlBaseline.h"
#include "JsonValues.h"
#include "PageFrame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>

namespace {

const int kLightBit = 0x200;

} // namespace

bool AlarmLinkage::soundsFit(const QJsonObject &soundList)
{
    // A list of exactly 64 passes; a missing list counts as empty.
    return soundList.value(QStringLiteral("ResList")).toArray().size() <= kMaxSounds;
}

void AlarmLinkage::limitSoundList(FormBinding *binding)
{
    binding->fits = &soundsFit;
    binding->partKey = QStringLiteral("DeviceConfig.VoiceContent");
    binding->limit = kMaxSounds;
}

void AlarmLinkage::fillSounds(const QJsonObject &soundList) const
{
    for (const QJsonValue &value : soundList.value(QStringLiteral("ResList")).toArray()) {
        const QJsonObject entry = value.toObject();
        sound->addItem(entry.value(QStringLiteral("Name")).toString(), jsonInt(entry.value(QStringLiteral("Id"))));
    }
}

void AlarmLinkage::show(const QJsonObject &data) const
{
    audio->setChecked(jsonInt(data.value(QStringLiteral("EnableAudio"))) != 0);
    const QJsonValue audioNo = data.value(QStringLiteral("AudioNo"));
    // findData() gives -1 for an unlisted "Id", which clears the selection just as a missing
    // "AudioNo" does.
    sound->setCurrentIndex(audioNo.isUndefined() ? -1 : sound->findData(jsonInt(audioNo)));
    // The box is checked only if the handling switch is on and the light's bit is set.
    light->setChecked(jsonInt(data.value(QStringLiteral("EnableHandle"))) == 1
                      && (jsonInt(data.value(QStringLiteral("HandleType"))) & kLightBit) != 0);
}

void AlarmLinkage::addChanges(const ControlBaseline &shown, const QJsonObject &kept, QJsonObject *changes) const
{
    shown.addFlag(audio, QStringLiteral("EnableAudio"), changes);
    if (shown.changed(sound) && sound->currentIndex() >= 0)
        changes->insert(QStringLiteral("AudioNo"), sound->currentData().toInt());
    if (shown.changed(light)) {
        const int handle = jsonInt(kept.value(QStringLiteral("HandleType")));
        if (light->isChecked()) {
            changes->insert(QStringLiteral("HandleType"), handle | kLightBit);
            changes->insert(QStringLiteral("EnableHandle"), 1);
        } else {
            // "EnableHandle" stays as it is, since other bits may still need it: 0x203 becomes
            // 0x003. Checking the box turns 0x003 into 0x203 and sets the switch too.
            changes->insert(QStringLiteral("HandleType"), handle & ~kLightBit);
        }
    }
}
