// The drawing preview widget of the camera dialog over live video of a simulated camera,
// with shapes drawn by mouse as an operator draws them.
#include "Screenshot.h"

#include "DeviceBase.h"
#include "DeviceR6H.h"
#include "DeviceSim.h"
#include "Globals.h"
#include "PlayWidget.h"
#include "RtspClient.h"
#include "StreamManager.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QCoreApplication>
#include <QMouseEvent>

using namespace shot;

namespace {

// The camera the widget's stream manager finds, for the length of one mode.
std::shared_ptr<DeviceBase> &liveCamera()
{
    static std::shared_ptr<DeviceBase> device;
    return device;
}

std::shared_ptr<DeviceBase> findLiveCamera(const QString &serial)
{
    const std::shared_ptr<DeviceBase> &device = liveCamera();
    return device && device->serialNumber() == serial ? device : nullptr;
}

void mouse(QWidget *w, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, w->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

void drag(QWidget *w, QPoint from, QPoint to)
{
    mouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton);
    mouse(w, QEvent::MouseMove, to, Qt::LeftButton);
    mouse(w, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

// A simulated camera with live video, the preview on it and the shapes the steps draw;
// the widget as it shows once the picture runs.
bool livePreview(const QString &mode, int drawType, const std::function<void(PlayWidget *)> &draw)
{
    g_loginMode = LoginModeLocal;
    Mavo_RTSPClient_Init(1);
    DeviceSim::Options options;
    options.address = QStringLiteral("127.0.0.1");
    options.rtspPort = 0;
    DeviceSim camera(options);
    if (!camera.start()) {
        fprintf(stderr, "the device simulator did not start (ORVEX_TOOLS_DIR?)\n");
        return false;
    }
    LoginParam login;
    login.ip = camera.address();
    login.port = camera.httpPort();
    login.userName = options.user;
    login.passWord = options.password;
    liveCamera() = DeviceR6H::login(login);
    if (!liveCamera())
        return false;
    StreamManager::setDeviceLookup(&findLiveCamera);

    bool ok = false;
    {
        PlayWidget widget(nullptr, liveCamera()->serialNumber(), 3, 0);
        widget.setDrawType(drawType);
        widget.show();
        settle(300);
        draw(&widget);
        widget.setDrawing(false, widget.mode());
        // Past the half-second delay of the stream and its first key frames.
        settle(2500);
        ok = capture(&widget, mode);
    }
    settle(300);
    StreamManager::setDeviceLookup(nullptr);
    liveCamera().reset();
    return ok;
}

const ShotModes previewModes{QStringLiteral("preview"), {
    {QStringLiteral("playwidget-detect"),
     [] {
         // A detection area over the middle, two masks cut out of it.
         return livePreview(QStringLiteral("playwidget-detect"), PlayWidget::DrawDetectArea, [](PlayWidget *w) {
             w->setDrawing(true, QStringLiteral("Detect"));
             drag(w, QPoint(40, 50), QPoint(310, 240));
             w->setDrawing(true, QStringLiteral("Mask"));
             drag(w, QPoint(60, 70), QPoint(140, 140));
             drag(w, QPoint(230, 160), QPoint(295, 225));
         });
     }},
    {QStringLiteral("playwidget-motion"),
     [] {
         return livePreview(QStringLiteral("playwidget-motion"), PlayWidget::DrawMotionGrid, [](PlayWidget *w) {
             w->setDrawing(true, QStringLiteral("Detect"));
             drag(w, QPoint(96, 60), QPoint(208, 150));
             drag(w, QPoint(240, 180), QPoint(320, 240));
         });
     }},
    {QStringLiteral("playwidget-privacy"),
     [] {
         return livePreview(QStringLiteral("playwidget-privacy"), PlayWidget::DrawPrivacy, [](PlayWidget *w) {
             w->setDrawing(true, QStringLiteral("Detect"));
             drag(w, QPoint(20, 20), QPoint(120, 90));
             drag(w, QPoint(250, 170), QPoint(340, 250));
         });
     }},
}};

} // namespace
