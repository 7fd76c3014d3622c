#pragma once

#include "EmptyPage.h"

// The local-playback page. For now an empty page with the function the main window
// calls; searching and playing the client's own recordings comes with playback itself.
class LocalPlayback : public EmptyPage
{
    Q_OBJECT
public:
    explicit LocalPlayback(QWidget *parent = nullptr);
    ~LocalPlayback() override;

    // Closes every playback of the page.
    void closeAllPlayback();
};
