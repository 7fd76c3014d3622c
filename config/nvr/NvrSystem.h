#pragma once

#include "ConfigPage.h"

#include <memory>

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
    // Shows the picture sent as Base64 text scaled into the label; a text that is not
    // Base64 of a picture, or of one larger than BoundedPicture allows, leaves the label
    // empty.
    static void showPicture(QLabel *label, const QString &base64);

    std::unique_ptr<Ui::NvrSystem> ui;
};
