#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class HelpHint;
}

// The Login dialog's help about logging in (read-only text).
class HelpHint : public QDialog
{
public:
    explicit HelpHint(QWidget *parent = nullptr);
    ~HelpHint() override;

private:
    std::unique_ptr<Ui::HelpHint> ui;
};
