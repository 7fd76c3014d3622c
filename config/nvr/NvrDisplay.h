#pragma once

#include "ChannelSelector.h"
#include "ConfigPage.h"
#include "ControlBaseline.h"

#include <memory>

class OsdPositionView;
class QComboBox;
namespace Ui {
class NvrDisplay;
}

// The recorder's DISPLAY page, one channel at a time: the image adjustment (brightness,
// contrast, saturation, hue), which goes to the recorder at each change; the single-line
// on-screen display (title, date and time with their formats) and the recorder's own name
// of the channel, which Save writes in that order; and eight buttons that move the title
// or the date and time on the picture at once. Every write but a move carries the copy
// selection. A channel switch reads the new channel's three forms and sends nothing.
class NvrDisplay : public ConfigPage
{
    Q_OBJECT
public:
    NvrDisplay(QWidget *parent, const QString &deviceId, int deviceType);
    ~NvrDisplay() override;

public slots:
    void slot_copy();
    void slot_save();
    void slot_name_location_offset();
    void slot_dt_location_offset();
    void slot_channel_index_change(int index);
    void slot_current_effect_changed(int index);
    void slot_restore();
    void slot_state_changed(int);

protected:
    void load() override;

private:
    void initTexts();
    void initWidgets();
    void initConnections();
    void readChannel(int channel);
    void getVideoEffect(int channel);
    void getOsd(int channel);
    void getChannelName(int channel);
    bool setOsd();
    bool setChannelName();
    // Sends the box's new value; a refused change reads the channel's values again.
    bool applyEffect(QComboBox *box);
    // Moves the title or the date and time one step, as the button says.
    void moveItem(QObject *button, const QString &location, const QString &xKey, const QString &yKey);
    QJsonObject copySelection() const;
    // Shows where the title and the date and time stand, as kept and as edited.
    void showPositions();
    QList<QComboBox *> effectBoxes() const;

    std::unique_ptr<Ui::NvrDisplay> ui;
    ChannelSelector selector;
    OsdPositionView *m_positions;
    ControlBaseline m_shown; // the boxes as the channel's forms were read
};
