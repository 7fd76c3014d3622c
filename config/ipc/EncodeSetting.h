#pragma once

#include "ConfigPage.h"
#include "ControlBaseline.h"
#include "SharedPreview.h"

#include <QPointer>

#include <memory>

namespace Ui {
class EncodeSetting;
}
class PlayWidget;
class QComboBox;
class QLabel;
class QLineEdit;

// The encoding of the camera's main and sub streams side by side, with both streams live
// above. The lists come from what the camera says each stream supports; each stream's
// parameters are kept as read, a changed list writes its key into them, and Save writes
// both streams back, main first, once the fields of both have been checked.
class EncodeSetting : public ConfigPage, public PreviewPage
{
    Q_OBJECT
public:
    EncodeSetting(QWidget *parent, const QString &deviceId, int deviceType);
    ~EncodeSetting() override;

    // Puts the dialog's shared preview (the main stream) in the left slot; a camera on the
    // LAN also gets a preview of its sub stream on the right, made once.
    void takePreview(QWidget *preview) override;
    PlayWidget *subPreview() const;

public slots:
    void slot_save();
    void slot_current_index_changed(int);
    void slot_bitrate_type_changed(int);
    void slot_bitrate_changed(int);
    void slot_encode_type_changed(int);
    void slot_stream_type_changed(int);

protected:
    void load() override;

private:
    struct Stream {
        QString id; // the form's id in the frame: "main" or "sub"
        QLabel *header;
        QComboBox *streamType, *resolution, *frameRate, *video, *level, *bitrateType, *bitrate, *quality;
        QLineEdit *iFrame, *customBitrate;
        QLabel *customUnit;
        int low = 0, high = 0; // the custom bit rate's bounds, in Kbps
        bool abilityRead = false;
    };
    Stream &stream(const QString &type);
    void applyTexts();
    void initOptions();
    void connectRules();
    void loadAbility(Stream &s, int abilityType);
    void loadParams(Stream &s);
    bool usable(const Stream &s) const;
    bool checkStream(const Stream &s);
    bool saveStream(Stream &s);
    void saveMainStream();
    void saveSubStream();
    QList<QWidget *> columnOf(const Stream &s) const;

    std::unique_ptr<Ui::EncodeSetting> ui;
    Stream m_main;
    Stream m_sub;
    ControlBaseline m_shown;
    QPointer<PlayWidget> m_subPreview;
};
