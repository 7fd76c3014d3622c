#include "ConfigPage.h"

#include <QTimer>

ConfigPage::ConfigPage(QWidget *parent, const QString &deviceId, int deviceType, const PageFrameOptions &options)
    : QWidget(parent), PageFrame(this, deviceId, deviceType, options), m_firstLoadTimer(new QTimer(this))
{
    // A child of the page: it dies with the page, so a page closed before it fires
    // sends nothing.
    m_firstLoadTimer->setObjectName(QStringLiteral("timer_first_load"));
    m_firstLoadTimer->setSingleShot(true);
    m_firstLoadTimer->setInterval(kFirstLoadDelayMs);
    connect(m_firstLoadTimer, &QTimer::timeout, this, &ConfigPage::runFirstLoad);
}

ConfigPage::~ConfigPage() = default;

void ConfigPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_loadArmed)
        return;
    m_loadArmed = true;
    m_firstLoadTimer->start();
}

void ConfigPage::load()
{
}

void ConfigPage::runFirstLoad()
{
    load();
    loaded = true;
}
