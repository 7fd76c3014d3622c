#include "NvrPages.h"

#include "AccountSetting.h"
#include "NvrAutoReboot.h"
#include "NvrDateTime.h"
#include "NvrDeviceInfo.h"
#include "NvrNetwork.h"
#include "NvrSystem.h"
#include "PageFactory.h"

#include <mutex>

void registerNvrPages()
{
    static std::once_flag once;
    std::call_once(once, [] {
        PageFactory &factory = PageFactory::instance();
        // One line per recorder page, under its class name; a page not listed here shows
        // as a placeholder.
        factory.addDefault<NvrDeviceInfo>(QStringLiteral("NvrDeviceInfo"));
        factory.addDefault<AccountSetting>(QStringLiteral("AccountSetting"));
        factory.addDefault<NvrDateTime>(QStringLiteral("NvrDateTime"));
        factory.addDefault<NvrNetwork>(QStringLiteral("NvrNetwork"));
        factory.addDefault<NvrSystem>(QStringLiteral("NvrSystem"));
        factory.addDefault<NvrAutoReboot>(QStringLiteral("NvrAutoReboot"));
    });
}
