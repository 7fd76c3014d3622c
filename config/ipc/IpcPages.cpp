/*
 * Ties the camera page classes to string names in the one PageFactory instance, so that a page can
 * be asked for by name. The work is done once per process, however often and from whichever thread
 * the function is called. The only state shared between calls is the flag that records that the
 * list has been entered.
 */
#include "IpcPages.h"

#include "HumanDetect.h"
#include "LightAlert.h"
#include "MotionDetect.h"
#include "VoiceAlert.h"

#include "AudioSetting.h"
#include "AutoReboot.h"
#include "CloudSetting.h"
#include "CustomSetting.h"
#include "DeviceInformation.h"
#include "Ethernet.h"
#include "NetStatus.h"
#include "PageFactory.h"
#include "RestoreDefault.h"
#include "StreamSetting.h"
#include "TimeSetting.h"
#include "EncodeSetting.h"
#include "PrivacyZones.h"
#include "TimeAndTitle.h"
#include "VideoSetting.h"
#include "VideoStatus.h"

#include <mutex>

void registerIpcPages()
{
    // One flag serves every call. The first caller runs the lambda, callers arriving meanwhile
    // wait until it has finished, and later ones return at once. Were the lambda to throw, the
    // flag would stay unset and the next call would try again.
    static std::once_flag once;
    std::call_once(once, [] {
        PageFactory &factory = PageFactory::instance();
        // One line per camera page, under its class name; the dialog shows a placeholder
        // for a page not listed here.
        factory.addDefault<Ethernet>(QStringLiteral("Ethernet"));
        // The compiler does not tie the string to the class: a misspelt name still builds, so a
        // renamed page needs both changed.
        factory.addDefault<CloudSetting>(QStringLiteral("CloudSetting"));
        factory.addDefault<CustomSetting>(QStringLiteral("CustomSetting"));
        factory.addDefault<AutoReboot>(QStringLiteral("AutoReboot"));
        factory.addDefault<DeviceInformation>(QStringLiteral("DeviceInformation"));
        factory.addDefault<NetStatus>(QStringLiteral("NetStatus"));
        factory.addDefault<StreamSetting>(QStringLiteral("StreamSetting"));
        factory.addDefault<AudioSetting>(QStringLiteral("AudioSetting"));
        factory.addDefault<TimeSetting>(QStringLiteral("TimeSetting"));
        factory.addDefault<RestoreDefault>(QStringLiteral("RestoreDefault"));
        factory.addDefault<EncodeSetting>(QStringLiteral("EncodeSetting"));
        factory.addDefault<PrivacyZones>(QStringLiteral("PrivacyZones"));
        factory.addDefault<TimeAndTitle>(QStringLiteral("TimeAndTitle"));
        factory.addDefault<VideoSetting>(QStringLiteral("VideoSetting"));
        factory.addDefault<VideoStatus>(QStringLiteral("VideoStatus"));
        factory.addDefault<VoiceAlert>(QStringLiteral("VoiceAlert"));
        factory.addDefault<HumanDetect>(QStringLiteral("HumanDetect"));
        factory.addDefault<MotionDetect>(QStringLiteral("MotionDetect"));
        factory.addDefault<LightAlert>(QStringLiteral("LightAlert"));
    });
}
