#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class About;
}

// Shows the installed version: the registry's "DisplayVersion", or the copy in
// "./config/version.ini" where the registry has none.
class About : public QDialog
{
public:
    explicit About(QWidget *parent = nullptr);
    ~About() override;

private:
    std::unique_ptr<Ui::About> ui;
};
