/*
 * Shows a translated caption above a fixed note, and lays a handed-over preview over the spot that
 * its own layout reserves for one.
 */
#include "PlaceholderPage.h"
#include "ui_PlaceholderPage.h"

#include "Translate.h"

PlaceholderPage::PlaceholderPage(QWidget *parent, const QString &pageClass, const QString &captionKey)
    : QWidget(parent), ui(std::make_unique<Ui::PlaceholderPage>())
{
    ui->setupUi(this);
    setObjectName(pageClass);
    ui->label_title->setText(translate(captionKey));
    ui->label_note->setText(translate(QStringLiteral("DeviceConfig.PageNotAvailable")));
    ui->widget_preview->hide();
}

PlaceholderPage::~PlaceholderPage() = default;

void PlaceholderPage::takePreview(QWidget *preview)
{
    if (!preview)
        return;
    ui->widget_preview->show();
    // The reserved area was hidden until now, so the layout must run before pos() is read, or the
    // preview would land at a stale place.
    layout()->activate();
    preview->setParent(this);
    preview->move(ui->widget_preview->pos());
    preview->raise();
    // Needed even for a preview that was visible before, because setParent() hides a widget.
    preview->show();
}
