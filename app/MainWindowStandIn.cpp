/*
 * Shows one centred caption in a dialog, and sets g_mainWindowAlive in the constructor and clears
 * it in the destructor, so the flag follows the object's lifetime, not its visibility.
 */
#include "MainWindowStandIn.h"

#include "Globals.h"
#include "Translate.h"

#include <QLabel>
#include <QVBoxLayout>

MainWindowStandIn::MainWindowStandIn(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("MainDlg"));
    setWindowTitle(QStringLiteral("OrvexClient"));
    auto *label = new QLabel(translate(QStringLiteral("MainDlg.Preview")), this);
    label->setAlignment(Qt::AlignCenter);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(label);
    resize(1024, 640);
    g_mainWindowAlive = true;
}

MainWindowStandIn::~MainWindowStandIn()
{
    g_mainWindowAlive = false;
}
