#pragma once

#include "ControlBaseline.h"
#include "DetectionPage.h"

#include <memory>

namespace Ui {
class MotionDetect;
}

// The camera's motion detection: on or off, sensitivity, the motion area drawn as a grid
// over the dialog's live preview, the linked alarm sound and light, and the weekly
// schedule. The camera's sound list is read first, so that the linked sound can be
// picked from it; Save writes the motion settings read with the operator's changes.
// The preview comes with draw type 3 (the motion grid).
class MotionDetect : public DetectionPage
{
    Q_OBJECT
public:
    MotionDetect(QWidget *parent, const QString &deviceId, int deviceType);
    ~MotionDetect() override;

public slots:
    void slot_save();

protected:
    void load() override;

private:
    void loadMotionParams();
    void saveMotionParams();
    QList<QWidget *> controls() const;

    std::unique_ptr<Ui::MotionDetect> ui;
    ControlBaseline m_shown;
};
