#pragma once

#include "EmptyPage.h"

// The live-preview page. For now an empty page with the functions the main window
// calls; the grid, the device tree and the PTZ panel come with the preview itself.
class Preview : public EmptyPage
{
    Q_OBJECT
public:
    explicit Preview(QWidget *parent = nullptr);
    ~Preview() override;

public slots:
    // Closes the live video of every pane that shows a channel of that device.
    void slot_close_realtime_by_serialnum(QString serial);
};
