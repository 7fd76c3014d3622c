#include "NvrPages.h"

#include "PageFactory.h"

#include <mutex>

void registerNvrPages()
{
    static std::once_flag once;
    std::call_once(once, [] {
        PageFactory &factory = PageFactory::instance();
        // One line per recorder page, under its class name:
        //   factory.addDefault<NvrDisk>(QStringLiteral("NvrDisk"));
        // Until a page is listed here the dialog shows a placeholder in its place.
        Q_UNUSED(factory);
    });
}
