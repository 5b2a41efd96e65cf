/*
 * Asks the user through modal dialogs without blocking, as coroutines that await one another.
 * leaveAfterAsking() awaits askQuestion(), which builds the dialog, has layOutQuestion() place and
 * connect its buttons, and awaits openDialog(); there a DialogEnd turns finishing and destruction
 * into one signal to wait on. A page or dialog can go away during a wait, so the pointers needed
 * after one are held as QPointer and checked first.
 */
#include "ui/widgets/dialog_result.h"

#include "ui/widgets/action_button.h"
#include "ui/widgets/form_card.h"

#include <QCoroSignal>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace bovira {

namespace {

// Announces once how a dialog ended: its finished() code, or Rejected when
// it is destroyed before it finished. It lives in the awaiting frame, so the
// wait ends even when the dialog does not outlive it.
class DialogEnd : public QObject
{
    Q_OBJECT
public:
    explicit DialogEnd(QDialog *dialog)
    {
        connect(dialog, &QDialog::finished, this, &DialogEnd::end);
        // With `this` as context the connection ends with the watcher, so a dialog destroyed after
        // the wait calls nothing.
        connect(dialog, &QObject::destroyed, this, [this] { end(QDialog::Rejected); });
    }

Q_SIGNALS:
    void ended(int result);

private:
    void end(int result)
    {
        if (m_ended)
            return;
        // Set before emitting, since the signal may resume the coroutine whose frame holds this
        // object and so destroy it; no member is touched after the emit.
        m_ended = true;
        Q_EMIT ended(result);
    }

    bool m_ended = false;
};

} // namespace

QCoro::Task<int> openDialog(QDialog *dialog)
{
    DialogEnd end(dialog);
    dialog->open();
    // `dialog` is not read again from here on, as it may already be destroyed when the wait ends.
    const std::optional<int> result = co_await qCoro(&end, &DialogEnd::ended);
    co_return result.value_or(int(QDialog::Rejected));
}

void layOutQuestion(QDialog *dialog, const QString &title, QLabel *text, QPushButton *cancel, QPushButton *confirm)
{
    QLabel *heading = makeCaption(title);
    QFont headingFont = heading->font();
    headingFont.setPixelSize(18);
    headingFont.setBold(true);
    heading->setFont(headingFont);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    // Built on `dialog`, which must have no layout yet; the widgets added become the dialog's
    // children and are destroyed with it.
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(12);
    column->addWidget(heading);
    column->addWidget(text);
    column->addSpacing(8);
    column->addLayout(buttons);
}

QCoro::Task<bool> askQuestion(QWidget *parent, Question question)
{
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setObjectName(QLatin1String(question.objectName));
    dialog->setWindowTitle(question.title);
    QLabel *text = makeCaption(question.text);
    text->setObjectName(QLatin1String(question.textName));
    text->setVisible(!question.text.isEmpty());
    auto *cancel = new ActionButton(QStringLiteral("text"));
    cancel->setObjectName(QLatin1String(question.cancelName));
    cancel->setLabel(question.cancelLabel);
    auto *confirm = new ActionButton(question.confirmVariant);
    confirm->setObjectName(QLatin1String(question.confirmName));
    confirm->setLabel(question.confirmLabel);
    layOutQuestion(dialog, question.title, text, cancel, confirm);
    dialog->setMinimumWidth(360);
    dialog->setMaximumWidth(560);
    QDialog *opened = dialog;
    const int answer = co_await openDialog(opened);
    // Null when the parent took the dialog down with it during the wait. Otherwise it is deleted
    // later rather than at once, because this code may be running inside the dialog's own
    // finished() signal.
    if (dialog)
        dialog->deleteLater();
    co_return answer == QDialog::Accepted;
}

QCoro::Task<> leaveAfterAsking(QWidget *page, bool hasEntries, std::function<void()> leave)
{
    QPointer<QWidget> self(page);
    if (hasEntries) {
        Question question{.objectName = "discardQuestion",
                          .title = QStringLiteral("Descartar alterações?"),
                          .textName = "discardText",
                          .text = QStringLiteral("O que foi preenchido nesta página será perdido."),
                          .cancelName = "keepEditingButton",
                          .cancelLabel = QStringLiteral("Continuar editando"),
                          .confirmName = "discardButton",
                          .confirmLabel = QStringLiteral("Descartar"),
                          .confirmVariant = QStringLiteral("dangerFilled")};
        const bool discard = co_await askQuestion(page, std::move(question));
        // The page may have gone while the question was open, and `leave` must not run without it.
        if (!discard || !self)
            co_return;
    }
    leave();
}

} // namespace bovira

#include "dialog_result.moc"
