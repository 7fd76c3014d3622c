#pragma once

#include "ConfigPage.h"
#include "ControlBaseline.h"

#include <memory>

class QLineEdit;
namespace Ui {
class StreamSetting;
}

// The camera's streaming services: RTSP port and authentication, RTMP push, and the HTTP
// port. RTSP is always there; a camera that gives no usable answer for RTMP or HTTP loses
// those rows, and one that refuses them keeps them shown but disabled. A confirmed port
// change the client reaches the camera by moves the client's record along.
class StreamSetting : public ConfigPage
{
    Q_OBJECT
public:
    StreamSetting(QWidget *parent, const QString &deviceId, int deviceType);
    ~StreamSetting() override;

public slots:
    void slot_save();

protected:
    void load() override;

private:
    // Ports whose change the client's record follows; -1 where nothing moved.
    struct RecordPorts {
        int rtsp = -1;
        int rtmp = -1;
        int http = -1;
    };

    void initForm();
    void loadSettings();
    void updateEnabled();
    // Every port the save writes holds a number from 1 to 65535.
    bool checkPorts();
    bool writeAll(RecordPorts *moved);
    // Moves the record of the camera to the ports it now serves on; false when the
    // record could not be changed.
    bool followPorts(const RecordPorts &moved);
    QList<QWidget *> controls() const;

    std::unique_ptr<Ui::StreamSetting> ui;
    ControlBaseline m_shown;
};
