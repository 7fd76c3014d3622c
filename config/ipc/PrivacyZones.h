#pragma once

#include "ConfigPage.h"
#include "ControlBaseline.h"
#include "SharedPreview.h"

#include <QPointer>

#include <memory>

namespace Ui {
class PrivacyZones;
}
class PlayWidget;

// The camera's privacy masks: rectangles drawn with the mouse on the dialog's live
// preview, switched on or off together. The preview holds the rectangles; Save writes
// the form read from the camera with the switch and the rectangles, then reads it back.
class PrivacyZones : public ConfigPage, public PreviewPage
{
    Q_OBJECT
public:
    PrivacyZones(QWidget *parent, const QString &deviceId, int deviceType);
    ~PrivacyZones() override;

    // Puts the preview in the placeholder's place; drawing starts switched off.
    void takePreview(QWidget *preview) override;

public slots:
    void slot_draw();
    void slot_clear();
    void slot_save();
    void slot_state_changed(int);

protected:
    void load() override;

private:
    void initForm();
    void loadShelters();
    void stopDrawing();

    std::unique_ptr<Ui::PrivacyZones> ui;
    QPointer<PlayWidget> m_preview;
    ControlBaseline m_shown;
};
