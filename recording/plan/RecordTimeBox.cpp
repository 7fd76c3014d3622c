/*
 * Builds the editor from its form, adding the weekday bar before the grid; the form's layout gives
 * both a parent that deletes them.
 */
#include "RecordTimeBox.h"

#include "PeriodTimeLeftBar.h"
#include "PeriodTimeProgress.h"
#include "ui_RecordTimeBox.h"

RecordTimeBox::RecordTimeBox(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::RecordTimeBox>())
{
    ui->setupUi(this);
    leftBar = new PeriodTimeLeftBar;
    ui->horizontalLayout->addWidget(leftBar);
    progress = new PeriodTimeProgress;
    ui->horizontalLayout->addWidget(progress);
}

// Defined here, where the Ui type is complete, as unique_ptr needs.
RecordTimeBox::~RecordTimeBox() = default;
