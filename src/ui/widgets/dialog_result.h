#pragma once

#include <QCoroTask>

class QDialog;

namespace bovira {

// Opens `dialog` with open() (modal to its parent's window, without an event
// loop of its own) and completes with the code it finishes with; with
// QDialog::Rejected when the dialog is destroyed first (its page went away).
// The caller keeps ownership of the dialog.
QCoro::Task<int> openDialog(QDialog *dialog);

} // namespace bovira
