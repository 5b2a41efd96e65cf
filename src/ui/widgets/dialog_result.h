#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <type_traits>

class QLabel;
class QPushButton;
class QWidget;

namespace bovira {

// Opens `dialog` with open() (modal to its parent's window, without an event
// loop of its own) and completes with the code it finishes with; with
// QDialog::Rejected when the dialog is destroyed first (its page went away).
// The caller keeps ownership of the dialog.
QCoro::Task<int> openDialog(QDialog *dialog);

// Opens `dialog` (openDialog) and gives what `take` reads from it once it
// was accepted; none when it was not, or went away first. The dialog is
// deleted later once it answered.
template <typename Dialog, typename Take>
QCoro::Task<std::optional<std::invoke_result_t<Take, Dialog &>>> takeAnswer(QPointer<Dialog> dialog, Take take)
{
    QDialog *opened = dialog;
    const int code = co_await openDialog(opened);
    std::optional<std::invoke_result_t<Take, Dialog &>> answer;
    if (dialog) {
        if (code == QDialog::Accepted)
            answer = take(*dialog);
        dialog->deleteLater();
    }
    co_return answer;
}

// Lays out a question in `dialog`: its bold `title` over `text`, and under
// them, at the end of a row, `cancel`, which rejects the dialog, and
// `confirm`, which accepts it.
void layOutQuestion(QDialog *dialog, const QString &title, QLabel *text, QPushButton *cancel, QPushButton *confirm);

// A yes-or-no question in the application's own dialog (layOutQuestion):
// the names are the objects' names, `confirmVariant` the confirming
// button's look ("filled", "dangerFilled"). `text` may be empty.
struct Question
{
    const char *objectName = "";
    QString title = {};
    const char *textName = "";
    QString text = {};
    const char *cancelName = "";
    QString cancelLabel = {};
    const char *confirmName = "";
    QString confirmLabel = {};
    QString confirmVariant = QStringLiteral("filled");
};
// Asks `question` over `parent`: true only when it was confirmed (closing
// the dialog any other way, or its page going away, answers no).
QCoro::Task<bool> askQuestion(QWidget *parent, Question question);

// Leaves a form page unsaved, as its back button and Esc do: at once when
// nothing was entered (`hasEntries` false), else only once the user chose
// "Descartar" in the question "Descartar alterações?"; `leave` runs then,
// while the page is still there.
QCoro::Task<> leaveAfterAsking(QWidget *page, bool hasEntries, std::function<void()> leave);

} // namespace bovira
