// The camera's video pages: encoding (both streams live), on-screen text, image
// settings, privacy masks (two masks drawn on the live picture) and video status, filled
// from the simulated camera.
#include "Screenshot.h"

#include "CameraPages.h"

#include "DeviceConfig.h"
#include "DeviceLookup.h"
#include "StreamManager.h"

#include <QComboBox>

#include <functional>


using namespace shot;

namespace {

// The page once loaded, with time for the live pictures to arrive, and what `choose`
// then chose on it.
bool shootVideoPage(const QString &mode, const QString &pageClass,
                    const std::function<void(QWidget *page)> &choose = {})
{
    if (!simulated())
        return false;
    // The previews find the camera the pages speak to.
    StreamManager::setDeviceLookup(&findConfigDevice);
    DeviceConfig *dialog = cameraDialogOn(pageClass);
    const bool ok = save(dialog, mode, true, [&] {
        settle(2500);
        if (choose)
            choose(dialog->page(pageClass));
    });
    // The previews close their streams while the camera can still be found.
    delete dialog;
    settle(300);
    StreamManager::setDeviceLookup(nullptr);
    return ok;
}

const ShotModes cameraVideoModes{QStringLiteral("camera-video"), {
    {QStringLiteral("ipc-encode"), [] { return shootVideoPage(QStringLiteral("ipc-encode"), QStringLiteral("EncodeSetting")); }},
    // The custom bit rate chosen for both streams: their edits and units show, and the
    // columns stand where they stood.
    {QStringLiteral("ipc-encode-custom"),
     [] {
         return shootVideoPage(QStringLiteral("ipc-encode-custom"), QStringLiteral("EncodeSetting"), [](QWidget *page) {
             for (const char *name : {"cbx_bitrate_main", "cbx_bitrate_sub"})
                 if (auto *bitrate = page ? page->findChild<QComboBox *>(QString::fromLatin1(name)) : nullptr)
                     bitrate->setCurrentIndex(bitrate->findData(-1));
         });
     }},
    {QStringLiteral("ipc-privacy"), [] { return shootVideoPage(QStringLiteral("ipc-privacy"), QStringLiteral("PrivacyZones")); }},
    {QStringLiteral("ipc-osd"), [] { return shootVideoPage(QStringLiteral("ipc-osd"), QStringLiteral("TimeAndTitle")); }},
    {QStringLiteral("ipc-image"), [] { return shootVideoPage(QStringLiteral("ipc-image"), QStringLiteral("VideoSetting")); }},
    {QStringLiteral("ipc-videostatus"),
     [] { return shootVideoPage(QStringLiteral("ipc-videostatus"), QStringLiteral("VideoStatus")); }},
}};

} // namespace
