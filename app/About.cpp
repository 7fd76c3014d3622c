/*
 * Brings the registry and version.ini into step whenever the dialog is built, then shows the
 * result. The version is also left in g_versionText, which outlives the dialog.
 */
#include "About.h"
#include "ui_About.h"

#include "ConfigFiles.h"
#include "Globals.h"
#include "RegistryStore.h"
#include "Translate.h"

#include <QSettings>

About::About(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::About>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(translate(QStringLiteral("MainDlg.About")));

    // The version is settled afresh each time: an update may have changed it.
    g_versionText = orvex::RegistryStore::value(QLatin1String(kVersionRegistryKey),
                                                QStringLiteral("DisplayVersion")).toString();
    QSettings version(versionIniPath(), QSettings::IniFormat);
    // A registry version is copied into the file, so a later start without the registry entry
    // still finds it; an empty one must not overwrite that copy.
    if (!g_versionText.isEmpty())
        version.setValue(QStringLiteral("Version/Version"), g_versionText);
    else
        g_versionText = version.value(QStringLiteral("Version/Version"), QString()).toString();

    ui->label_text->setText(QStringLiteral("%1 %2").arg(translate(QStringLiteral("About.Version")), g_versionText));
}

About::~About() = default;
