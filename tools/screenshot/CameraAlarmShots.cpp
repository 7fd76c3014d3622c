// The camera's alarm pages (voice alert, human and motion detection with their areas on
// the preview, light alert), filled from the simulated camera.
#include "Screenshot.h"

#include "CameraPages.h"

#include "DeviceConfig.h"


using namespace shot;

namespace {

bool shootAlarmPage(const QString &mode, const QString &pageClass)
{
    return simulated() && save(cameraDialogOn(pageClass), mode);
}

const ShotModes cameraAlarmModes{QStringLiteral("camera-alarm"), {
    {QStringLiteral("ipc-voicealert"),
     [] { return shootAlarmPage(QStringLiteral("ipc-voicealert"), QStringLiteral("VoiceAlert")); }},
    {QStringLiteral("ipc-humandetect"),
     [] { return shootAlarmPage(QStringLiteral("ipc-humandetect"), QStringLiteral("HumanDetect")); }},
    {QStringLiteral("ipc-motiondetect"),
     [] { return shootAlarmPage(QStringLiteral("ipc-motiondetect"), QStringLiteral("MotionDetect")); }},
    {QStringLiteral("ipc-lightalert"),
     [] { return shootAlarmPage(QStringLiteral("ipc-lightalert"), QStringLiteral("LightAlert")); }},
}};

} // namespace
