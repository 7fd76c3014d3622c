#include "IpcPages.h"

#include "AutoReboot.h"
#include "CloudSetting.h"
#include "CustomSetting.h"
#include "DeviceInformation.h"
#include "Ethernet.h"
#include "PageFactory.h"

#include <mutex>

void registerIpcPages()
{
    static std::once_flag once;
    std::call_once(once, [] {
        PageFactory &factory = PageFactory::instance();
        // One line per camera page, under its class name; the dialog shows a placeholder
        // for a page not listed here.
        factory.addDefault<Ethernet>(QStringLiteral("Ethernet"));
        factory.addDefault<CloudSetting>(QStringLiteral("CloudSetting"));
        factory.addDefault<CustomSetting>(QStringLiteral("CustomSetting"));
        factory.addDefault<AutoReboot>(QStringLiteral("AutoReboot"));
        factory.addDefault<DeviceInformation>(QStringLiteral("DeviceInformation"));
    });
}
