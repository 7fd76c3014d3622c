#pragma once

#include "ChannelSelector.h"
#include "ConfigPage.h"

#include <memory>

class QComboBox;
class QIntValidator;
class QLabel;
class QLineEdit;
namespace Ui {
class NvrVideoSetting;
}

// The recorder's STREAM page: the encoding of one channel's main and sub stream side by
// side. The recorder says what each stream offers (its abilities: resolutions, frame
// rates, bitrates, encode types) and what is set; each combo change edits the kept
// parameters of its stream at once, and Save writes both streams, main first, with the
// copy selection. A channel switch reads the new channel and sends nothing.
class NvrVideoSetting : public ConfigPage
{
    Q_OBJECT
public:
    NvrVideoSetting(QWidget *parent, const QString &deviceId, int deviceType);
    ~NvrVideoSetting() override;

public slots:
    void slot_copy();
    void slot_save();
    void slot_current_index_changed(int index);
    void slot_bitrate_type_changed(int index);
    void slot_bitrate_changed(int index);
    void slot_stream_type_changed(int index);
    void slot_channel_index_change(int index);

protected:
    void load() override;

private:
    // One stream's widgets and its kept parameters ("main" or "sub").
    struct Stream {
        QString id;
        int abilityType;
        QComboBox *streamType, *resolution, *frameRate, *encodeType, *bitrateType, *bitrate, *quality;
        QLineEdit *iFrame, *customBitrate;
        QLabel *customUnit;
        QIntValidator *bitrateBounds;
    };

    void initTexts();
    void initWidgets();
    void initConnections();
    void getAbility(Stream &stream, int channel);
    void getPara(Stream &stream, int channel);
    // Checks a stream before anything of a save is sent; false after telling why.
    bool checkPara(const Stream &stream);
    bool setPara(Stream &stream);
    void clearAbilityLists();
    void setupComboBoxes();
    void readChannel(int channel);
    void updateVisibility();
    Stream *streamOf(QObject *widget);
    QList<QComboBox *> combos(const Stream &stream) const;

    std::unique_ptr<Ui::NvrVideoSetting> ui;
    ChannelSelector selector;
    Stream m_main;
    Stream m_sub;
};
