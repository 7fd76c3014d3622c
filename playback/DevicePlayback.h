#pragma once

#include "EmptyPage.h"

// The device-playback page. For now an empty page with the function the main window
// calls; searching and playing the recordings of devices comes with playback itself.
class DevicePlayback : public EmptyPage
{
    Q_OBJECT
public:
    explicit DevicePlayback(QWidget *parent = nullptr);
    ~DevicePlayback() override;

    // Closes every playback of the page.
    void closeAllPlayback();
};
