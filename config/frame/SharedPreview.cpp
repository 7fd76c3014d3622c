/*
 * Keeps one factory for the whole process; setSharedPreviewFactory replaces it, and
 * createSharedPreview calls it.
 */
#include "SharedPreview.h"

namespace {
SharedPreviewFactory &currentFactory()
{
    // Built on first use, so it exists even for a caller that runs during static initialisation.
    static SharedPreviewFactory factory;
    return factory;
}
} // namespace

void setSharedPreviewFactory(SharedPreviewFactory factory)
{
    currentFactory() = std::move(factory);
}

bool hasSharedPreviewFactory()
{
    return bool(currentFactory());
}

std::unique_ptr<SharedPreview> createSharedPreview(QWidget *parent, const QString &deviceId, int deviceType,
                                                   int streamType)
{
    const SharedPreviewFactory &factory = currentFactory();
    // Calling an empty std::function would throw, so the caller gets null instead.
    if (!factory)
        return nullptr;
    return factory(parent, deviceId, deviceType, streamType);
}
