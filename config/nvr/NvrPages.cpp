/*
 * Fills the shared page factory with the recorder's pages, each type under the text of its class
 * name. It has to run before the first page is created, as a name that is not registered by then
 * gets no real page. A new page needs its include here and one more line in the list.
 */
#include "NvrPages.h"

#include "AccountSetting.h"
#include "NvrAutoReboot.h"
#include "NvrDateTime.h"
#include "NvrDeviceInfo.h"
#include "NvrDisk.h"
#include "NvrDisplay.h"
#include "NvrGroup.h"
#include "NvrNetwork.h"
#include "NvrStorage.h"
#include "NvrSystem.h"
#include "NvrVideoSetting.h"
#include "PageFactory.h"

#include <mutex>

void registerNvrPages()
{
    // However often the function is called, the list runs once; a second thread arriving meanwhile
    // waits until it is complete.
    static std::once_flag once;
    std::call_once(once, [] {
        PageFactory &factory = PageFactory::instance();
        // One line per recorder page, under its class name; the dialog shows a
        // placeholder for a page not listed here.
        factory.addDefault<NvrDeviceInfo>(QStringLiteral("NvrDeviceInfo"));
        factory.addDefault<AccountSetting>(QStringLiteral("AccountSetting"));
        factory.addDefault<NvrDateTime>(QStringLiteral("NvrDateTime"));
        factory.addDefault<NvrVideoSetting>(QStringLiteral("NvrVideoSetting"));
        factory.addDefault<NvrDisplay>(QStringLiteral("NvrDisplay"));
        factory.addDefault<NvrNetwork>(QStringLiteral("NvrNetwork"));
        factory.addDefault<NvrSystem>(QStringLiteral("NvrSystem"));
        factory.addDefault<NvrAutoReboot>(QStringLiteral("NvrAutoReboot"));
        factory.addDefault<NvrStorage>(QStringLiteral("NvrStorage"));
        factory.addDefault<NvrDisk>(QStringLiteral("NvrDisk"));
        factory.addDefault<NvrGroup>(QStringLiteral("NvrGroup"));
    });
}
