#pragma once

#include "DeviceBase.h"
#include "PageFrame.h"

#include <QJsonArray>
#include <QPointer>

class QAbstractButton;
class QComboBox;
class QWidget;

// The channel choice of a recorder's channel pages: the combo box of "CAM1" .. "CAMn"
// (item data: the channel number) and the copy selection, one 0 or 1 per channel in the
// copy button's property "CopyChannels", which every write of a channel setting carries.
class ChannelSelector
{
public:
    explicit ChannelSelector(PageFrame &frame);

    // Fills the channel list from the recorder's channel count and sets the copy selection
    // to zeros; with the recorder unknown both stay empty. Called once, at construction.
    void init(QComboBox *channels, QAbstractButton *copyButton);

    // The channel of the current item; 0 while the list is empty.
    int channel() const;
    // The copy selection as the JSON array a write carries; empty when it was never set.
    QJsonArray copyChannels() const;
    void setCopyChannels(const QJsonArray &selection);
    // After a channel switch: zeros again, one per channel, while the recorder is known;
    // otherwise the selection stays.
    void resetCopyChannels();

    // The copy button's action: runs the copy dialog (a CopyDialog(QWidget *parent) with
    // initChannels(int), setCopyChannels(QJsonArray), exec() and copyChannels()) over the
    // current selection and keeps its choice only when it was saved (exec() == 1). Nothing
    // happens while the recorder is unknown; nothing is sent.
    template <class CopyDialog>
    void editCopyChannels(QWidget *page)
    {
        const int count = channelCount();
        if (count < 0)
            return;
        CopyDialog dialog(page);
        dialog.initChannels(count);
        dialog.setCopyChannels(copyChannels());
        if (dialog.exec() == 1)
            setCopyChannels(dialog.copyChannels());
    }

private:
    // The recorder's channel count, -1 when it is not registered.
    int channelCount() const;
    void storeZeros(int count);

    PageFrame &m_frame;
    QPointer<QComboBox> m_channels;
    QPointer<QAbstractButton> m_copyButton;
};
