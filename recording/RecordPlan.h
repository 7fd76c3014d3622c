#pragma once

#include "EmptyPage.h"

// The record-schedule page. For now an empty page with the functions the main window
// calls; the strategy tree and the weekly plans come with local recording itself.
class RecordPlan : public EmptyPage
{
    Q_OBJECT
public:
    explicit RecordPlan(QWidget *parent = nullptr);
    ~RecordPlan() override;

    // Re-reads the record strategies into the page's strategy tree.
    void refreshStrategyTree();
    // Marks the channels of running strategies as recording in the device tree.
    void markRecordingChannels();
};
