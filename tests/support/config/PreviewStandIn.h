#pragma once

#include <QWidget>

// Stands in for the drawing preview widget in tests of the camera dialog: the same
// constructor and draw type, no video.
class PreviewStandIn : public QWidget
{
    Q_OBJECT
public:
    PreviewStandIn(QWidget *parent, const QString &deviceId, int deviceType, int streamType);
    ~PreviewStandIn() override;

    void setDrawType(int type) { m_drawType = type; }
    int drawType() const { return m_drawType; }
    QString deviceId() const { return m_deviceId; }
    int streamType() const { return m_streamType; }

    static int instances() { return s_instances; }

private:
    QString m_deviceId;
    int m_streamType;
    int m_drawType = 0;
    static int s_instances;
};
