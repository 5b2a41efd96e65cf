/*
 * Lets the user rename a paddock, or ask to delete it or edit its shape, and hands the choice back
 * as a value without storing anything itself. The answers all go through finishWith, which sets
 * the result before accepting the dialog, so the coroutine that opened it can read the result
 * after closing. Cancelling leaves no result.
 */
#include "ui/widgets/paddock_edit_dialog.h"

#include "config/bovira_theme.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/dialog_result.h"
#include "ui/widgets/form_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace bovira {

PaddockEditDialog::PaddockEditDialog(bool canEdit, db::PaddockRow paddock, QWidget *parent)
    : QDialog(parent)
    , m_canEdit(canEdit)
    , m_paddock(std::move(paddock))
    , m_name(new QLineEdit)
{
    setObjectName(QStringLiteral("paddockEditDialog"));
    setWindowTitle(QStringLiteral("Editar piquete"));
    m_name->setObjectName(QStringLiteral("nameField"));
    m_name->setText(m_paddock.name);
    m_name->setEnabled(m_canEdit);
    connect(m_name, &QLineEdit::returnPressed, this, [this] {
        if (m_canEdit)
            save();
    });

    QHBoxLayout *buttons = mapDialogButtons(
        this, m_canEdit,
        {.remove = [this] { askDelete(); },
         .editShape = [this] { finishWith(MapEntityEditAction::EditShape, m_paddock.name); },
         .save = [this] { save(); }});

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(12);
    column->addWidget(mapDialogHeading(QStringLiteral("Editar piquete")));
    column->addWidget(makeCaption(QStringLiteral("Nome")));
    column->addWidget(m_name);
    column->addSpacing(6);
    column->addLayout(buttons);
    setMinimumWidth(420);
}

void PaddockEditDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (m_canEdit)
        m_name->setFocus();
}

void PaddockEditDialog::save()
{
    const QString name = m_name->text().trimmed();
    // A name of spaces alone trims to empty; the dialog then stays open and no result is set.
    if (name.isEmpty())
        return;
    finishWith(MapEntityEditAction::Save, name);
}

QCoro::Task<> PaddockEditDialog::askDelete()
{
    // The dialog can be destroyed while the question is open, and this pointer then turns null.
    QPointer<PaddockEditDialog> self(this);
    const QString text = QStringLiteral("Excluir o piquete «%1»?").arg(m_paddock.name);
    const bool confirmed = co_await confirmMapDeletion(this, text);
    // The pointer is tested first, since isVisible() needs a living dialog; a dialog that was
    // closed in the meantime must not be answered again.
    if (!self || !confirmed || !isVisible())
        co_return;
    // Passes the stored name, so text typed but not saved is dropped.
    finishWith(MapEntityEditAction::Delete, m_paddock.name);
}

void PaddockEditDialog::finishWith(MapEntityEditAction action, const QString &name)
{
    m_result = PaddockEditResult{action, name};
    accept();
}

QCoro::Task<std::optional<PaddockEditResult>> showPaddockEditDialog(bool canEdit, QWidget *parent,
                                                                    db::PaddockRow paddock)
{
    QPointer<PaddockEditDialog> dialog = new PaddockEditDialog(canEdit, std::move(paddock), parent);
    const int code = co_await openDialog(dialog);
    std::optional<PaddockEditResult> result;
    // The parent may have deleted the dialog during the wait; there is then nothing to read or
    // free, and the answer is empty.
    if (dialog) {
        if (code == QDialog::Accepted)
            result = dialog->editResult();
        dialog->deleteLater();
    }
    co_return result;
}

} // namespace bovira
