#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QJsonArray>
#include <QList>
#include <memory>

namespace Ui {
class CopyChannel;
}

// Picks the other channels of a recorder that a channel page's next writes also go to:
// one box per channel (CAM1, CAM2, ... eight to a row), an All box that sets or clears
// them together, and Save. It knows nothing of the settings or the device: the page hands
// it the channel count and its last choice, runs it, and takes back one 0 or 1 per channel
// when it was saved (exec() == 1). Closing it any other way keeps the page's choice.
class CopyChannel : public QDialog
{
    Q_OBJECT
public:
    explicit CopyChannel(QWidget *parent);
    ~CopyChannel() override;

    // Creates the boxes, once, before the preset; the height follows the rows.
    void initChannels(int channelCount);
    // Checks the boxes the preset marks 1 (element i: channel i + 1). Missing elements
    // read 0, elements past the last box are ignored, and All is checked only when every
    // box is marked 1.
    void setCopyChannels(const QJsonArray &preset);
    // The current choice: one integer 1 or 0 per box, in channel order.
    QJsonArray copyChannels() const;

public slots:
    void slot_save();
    // Every box takes All's state; single boxes never change All.
    void slot_state_changed(int);

private:
    std::unique_ptr<Ui::CopyChannel> ui;
    QList<QCheckBox *> m_boxes;
};
