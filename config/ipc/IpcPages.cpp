#include "IpcPages.h"

#include "PageFactory.h"

#include <mutex>

void registerIpcPages()
{
    static std::once_flag once;
    std::call_once(once, [] {
        PageFactory &factory = PageFactory::instance();
        // One line per camera page, under its class name:
        //   factory.addDefault<AudioSetting>(QStringLiteral("AudioSetting"));
        // Until a page is listed here the dialog shows a placeholder in its place.
        Q_UNUSED(factory);
    });
}
