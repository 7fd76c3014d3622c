/*
 * Builds the designer form and adds one PlayProgressBar, a child of this widget, to its layout.
 */
#include "TimeBar.h"

#include "PlayProgressBar.h"
#include "ui_TimeBar.h"

TimeBar::TimeBar(QWidget *parent) : QWidget(parent), ui(std::make_unique<Ui::TimeBar>())
{
    ui->setupUi(this);
    progressBar = new PlayProgressBar(true, this);
    ui->horizontalLayout->addWidget(progressBar);
}

TimeBar::~TimeBar() = default;
