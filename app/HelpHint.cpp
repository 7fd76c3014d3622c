#include "HelpHint.h"
#include "ui_HelpHint.h"

#include "ProgramDir.h"
#include "Translate.h"

#include <QDir>

HelpHint::HelpHint(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::HelpHint>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(translate(QStringLiteral("Login.HelpHint")));
    ui->groupBox->setTitle(translate(QStringLiteral("Login.HelpTitle")));
    ui->plainTextEdit->setReadOnly(true);
    ui->plainTextEdit->appendPlainText(translate(QStringLiteral("Login.Help1")));
    // The first login fills the password in, so a newcomer never types it, yet the lock
    // screen and the password change ask for it.
    ui->plainTextEdit->appendPlainText(
        translate(QStringLiteral("Login.HelpFirstPassword")).arg(QDir::toNativeSeparators(programDir())));
    ui->plainTextEdit->appendPlainText(translate(QStringLiteral("Login.Help2")));
    ui->plainTextEdit->moveCursor(QTextCursor::Start); // appending scrolled to the end
    ui->plainTextEdit->setFocusPolicy(Qt::NoFocus);
}

HelpHint::~HelpHint() = default;
