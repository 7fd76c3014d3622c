#pragma once

#include "SharedPreview.h"

#include <QWidget>
#include <memory>

namespace Ui {
class PlaceholderPage;
}

// Stands in a dialog's stack for a page this version does not offer yet: the page's
// caption and a short note. It reads nothing from the device. Given the shared preview,
// it shows it under the note, so a video page's preview still goes where it belongs.
class PlaceholderPage : public QWidget, public PreviewPage
{
    Q_OBJECT
public:
    // The page takes the class name it stands for as its object name.
    PlaceholderPage(QWidget *parent, const QString &pageClass, const QString &captionKey);
    ~PlaceholderPage() override;

    QString pageClass() const { return objectName(); }
    void takePreview(QWidget *preview) override;

private:
    std::unique_ptr<Ui::PlaceholderPage> ui;
};
