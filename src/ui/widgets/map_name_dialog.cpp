/*
 * Asks the user for a name in a small modal-style form. askMapObjectName creates the dialog,
 * suspends until it closes and reads the text only if it was accepted, then schedules its
 * deletion.
 */
#include "ui/widgets/map_name_dialog.h"

#include "ui/widgets/action_button.h"
#include "ui/widgets/dialog_result.h"
#include "ui/widgets/form_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace bovira {

MapNameDialog::MapNameDialog(const QString &title, const QString &hint, QWidget *parent)
    : QDialog(parent)
    , m_field(new QLineEdit)
{
    setObjectName(QStringLiteral("mapNameDialog"));
    setWindowTitle(title);
    auto *heading = new QLabel(title);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    // A title holding markup characters is shown as written instead of being read as rich text.
    heading->setTextFormat(Qt::PlainText);
    QFont font = heading->font();
    font.setPixelSize(18);
    font.setBold(true);
    heading->setFont(font);

    m_field->setObjectName(QStringLiteral("nameField"));
    m_field->setPlaceholderText(hint);
    connect(m_field, &QLineEdit::returnPressed, this, &QDialog::accept);

    auto *cancel = new ActionButton(QStringLiteral("text"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setLabel(QStringLiteral("Cancelar"));
    // Neither button is an automatic default, so Enter in the field accepts through returnPressed
    // and cannot press Cancelar.
    cancel->setAutoDefault(false);
    auto *save = new ActionButton(QStringLiteral("filled"));
    save->setObjectName(QStringLiteral("saveButton"));
    save->setLabel(QStringLiteral("Salvar"));
    save->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, &QDialog::accept);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(save);

    // Installing the layout on the dialog gives it ownership of the widgets created above without
    // a parent.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(10);
    column->addWidget(heading);
    column->addWidget(makeCaption(QStringLiteral("Nome")));
    column->addWidget(m_field);
    column->addSpacing(6);
    column->addLayout(buttons);
    setMinimumWidth(380);
}

QString MapNameDialog::name() const
{
    return m_field->text().trimmed();
}

void MapNameDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Set on each showing, so the user can type at once.
    m_field->setFocus();
}

QCoro::Task<std::optional<QString>> askMapObjectName(QWidget *parent, QString hint, QString title)
{
    // The dialog can be deleted along with its parent during the wait; the QPointer then turns
    // null and the answer stays none.
    QPointer<MapNameDialog> dialog = new MapNameDialog(title, hint, parent);
    const int code = co_await openDialog(dialog);
    std::optional<QString> name;
    if (dialog) {
        // Accepting an empty field gives an empty string, which callers must tell apart from none.
        if (code == QDialog::Accepted)
            name = dialog->name();
        dialog->deleteLater();
    }
    co_return name;
}

} // namespace bovira
