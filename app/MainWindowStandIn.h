#pragma once

#include <QDialog>

// An empty main window until the real one with its pages takes its place. It keeps the
// main-window-alive flag as the real one does.
class MainWindowStandIn : public QDialog
{
public:
    explicit MainWindowStandIn(QWidget *parent = nullptr);
    ~MainWindowStandIn() override;
};
