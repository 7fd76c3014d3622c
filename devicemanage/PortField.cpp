#include "PortField.h"

#include <QIntValidator>
#include <QLineEdit>

namespace PortField {

void restrict(QLineEdit *edit)
{
    // 0 stays typeable on the way to 10, 20, ...; read() refuses it.
    edit->setValidator(new QIntValidator(0, 65535, edit));
    edit->setMaxLength(5);
}

bool read(const QLineEdit *edit, int *port)
{
    bool ok = false;
    const int value = edit->text().trimmed().toInt(&ok, 10);
    *port = ok ? value : 0;
    if (!ok || value < 1 || value > 65535) {
        *port = 0;
        return false;
    }
    return true;
}

} // namespace PortField
