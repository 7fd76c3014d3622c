#pragma once

class QLineEdit;

// The HTTP port fields of the device dialogs: digits only, 1 to 65535.
namespace PortField {
// Lets the field take only digits up to 65535.
void restrict(QLineEdit *edit);
// The port typed; false (and *port 0) for an empty field or a value outside 1-65535.
bool read(const QLineEdit *edit, int *port);
} // namespace PortField
