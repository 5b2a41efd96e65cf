#pragma once

#include "data/db/tables/map_tables.h"
#include "ui/widgets/module_edit_dialog.h"

#include <QCoroTask>
#include <QDialog>
#include <QString>

#include <optional>

class QLineEdit;

namespace bovira {

// The paddock dialog's answer: with Save the trimmed, non-empty name; with
// EditShape and Delete the stored name.
struct PaddockEditResult
{
    MapEntityEditAction action = MapEntityEditAction::Save;
    QString name;
};

// "Editar piquete": the name, with "Excluir", "Editar polígono", "Cancelar"
// and "Salvar"; without the edit permission the name is disabled and only
// "Cancelar" is offered. Enter in the name saves. Portuguese only.
class PaddockEditDialog : public QDialog
{
    Q_OBJECT
public:
    PaddockEditDialog(bool canEdit, db::PaddockRow paddock, QWidget *parent = nullptr);

    std::optional<PaddockEditResult> editResult() const { return m_result; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void save();
    QCoro::Task<> askDelete();
    void finishWith(MapEntityEditAction action, const QString &name);

    const bool m_canEdit;
    const db::PaddockRow m_paddock;
    QLineEdit *m_name;
    std::optional<PaddockEditResult> m_result;
};

// Opens the paddock dialog over `parent` and completes with its answer;
// none when it was cancelled or dismissed (or its parent went away).
QCoro::Task<std::optional<PaddockEditResult>> showPaddockEditDialog(bool canEdit, QWidget *parent,
                                                                    db::PaddockRow paddock);

} // namespace bovira
