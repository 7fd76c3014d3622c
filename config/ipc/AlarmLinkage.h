#pragma once

#include <QJsonObject>

class ControlBaseline;
struct FormBinding;
class QCheckBox;
class QComboBox;

// What a detection alarm sets off, as the motion and human detection pages show it: a
// sound from the camera's list, and the alarm light, which is one bit of the camera's
// handling mask ("HandleType") with "EnableHandle" as its switch.
struct AlarmLinkage {
    // The most sounds a camera's list may hold for the pages to show it; a longer list
    // is refused.
    static constexpr int kMaxSounds = 64;
    // Whether a sound list ("frmAudioAlarmCfg" "Data") holds no more than kMaxSounds.
    static bool soundsFit(const QJsonObject &soundList);
    // Makes a read of the sound list refuse a longer one.
    static void limitSoundList(FormBinding *binding);

    QCheckBox *audio = nullptr;
    QComboBox *sound = nullptr;
    QCheckBox *light = nullptr;

    // Lists the sounds of the camera's sound list ("frmAudioAlarmCfg") by "Id".
    void fillSounds(const QJsonObject &soundList) const;
    // Shows the linkage members of a form's "Data". A sound the camera no longer lists
    // shows none, so it goes back as read.
    void show(const QJsonObject &data) const;
    // The members the operator changed since shown, laid over what was read (kept): the
    // handling mask keeps its other bits.
    void addChanges(const ControlBaseline &shown, const QJsonObject &kept, QJsonObject *changes) const;
};
