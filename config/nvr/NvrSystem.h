#pragma once

#include "ConfigPage.h"

#include <memory>

class QImage;
class QLabel;

namespace Ui {
class NvrSystem;
}

// The recorder's versions and the two QR codes for the mobile app, each with its name,
// and how to use them. Read-only, and silent: a recorder that does not answer leaves the
// page empty.
class NvrSystem : public ConfigPage
{
    Q_OBJECT
public:
    NvrSystem(QWidget *parent, const QString &deviceId, int deviceType);
    ~NvrSystem() override;

protected:
    void load() override;

private:
    void initText();
    void loadFactoryInfo();
    void loadP2PInfo();
    // The picture sent as Base64 text; null for a text that is not Base64 of a JPEG or
    // PNG, or of one that costs more than BoundedPicture allows.
    static QImage pictureOf(const QString &base64);
    // Shows the picture scaled into the label; a null one leaves the label empty.
    static void showPicture(QLabel *label, const QImage &image);

    std::unique_ptr<Ui::NvrSystem> ui;
};
