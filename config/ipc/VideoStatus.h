#pragma once

#include "ConfigPage.h"

#include <memory>

namespace Ui {
class VideoStatus;
}
class QLabel;

// What the camera encodes now on its main and sub streams, read once: each value shown
// by the name the camera's ability list gives it for that stream.
class VideoStatus : public ConfigPage
{
    Q_OBJECT
public:
    VideoStatus(QWidget *parent, const QString &deviceId, int deviceType);
    ~VideoStatus() override;

    // The name of the first entry of the label's ability list whose value is value;
    // empty when none is or the label has no list.
    static QString nameForValue(int value, const QWidget *label);

protected:
    void load() override;

private:
    struct Labels {
        QLabel *resolution;
        QLabel *encodeType;
        QLabel *iFrame;
        QLabel *bitrateType;
        QLabel *bitrate;
        QLabel *frameRate;
    };
    Labels labelsOf(int stream) const;
    void loadAbility(int stream);
    void loadParams(int stream);

    std::unique_ptr<Ui::VideoStatus> ui;
};
