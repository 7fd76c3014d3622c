#include "MainServices.h"

#include "Calvane.h"
#include "ClientDb.h"
#include "CloudLogin.h"

namespace {
MainServices *g_installed = nullptr;
}

MainServices &MainServices::instance()
{
    static ClientServices own;
    return g_installed ? *g_installed : own;
}

void MainServices::setInstance(MainServices *services)
{
    g_installed = services;
}

void ClientServices::initMp4Library()
{
    Calvane_init();
}

void ClientServices::uninitMp4Library()
{
    Calvane_uninit();
}

void ClientServices::cloudLogout()
{
    ::cloudLogout();
}

void ClientServices::dropPreviewSettings()
{
    ClientDb::deleteConfigGroup(QStringLiteral("Preview"));
}
