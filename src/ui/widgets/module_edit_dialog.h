#pragma once

#include "data/db/tables/map_tables.h"

#include <QCoroTask>
#include <QDialog>
#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

class QHBoxLayout;
class QLabel;

namespace bovira {

class SnackBar;
class SwitchRow;

// What the user chose in a module's or a paddock's dialog.
enum class MapEntityEditAction { EditShape, Save, Delete };

// The module dialog's answer. With Save: the trimmed name, whether the
// usable area is set by hand, the usable area (above 0) and, per paddock,
// whether it counts in the module's usable area. With EditShape and Delete:
// the stored name and usable area with the marks as they stood.
struct ModuleEditResult
{
    MapEntityEditAction action = MapEntityEditAction::Save;
    QString name;
    bool usableAreaManual = false;
    std::optional<double> usableAreaHa;
    QHash<QString, bool> counts;
};

// An area as the map's dialogs show it: two decimals, a point and " ha";
// "—" when there is none.
QString mapAreaText(std::optional<double> areaHa);

// Asks "Excluir?" with `text`, "Não" and "Excluir"; true only for
// "Excluir" (dismissing answers no).
QCoro::Task<bool> confirmMapDeletion(QWidget *parent, QString text);

// The title of a module's or a paddock's dialog.
QLabel *mapDialogHeading(const QString &text);

// The actions of a module's or a paddock's dialog: "Excluir" and "Editar
// polígono" with the edit permission, "Cancelar" (which rejects the
// dialog), then "Salvar" with the permission, the default button when
// `saveIsDefault`.
struct MapDialogActions
{
    std::function<void()> remove;
    std::function<void()> editShape;
    std::function<void()> save;
    bool saveIsDefault = false;
};
QHBoxLayout *mapDialogButtons(QDialog *dialog, bool canEdit, MapDialogActions actions);

// "Editar módulo": the name, the module's and its paddocks' areas, which
// paddocks count in the usable area, and the usable area itself, typed by
// hand or the sum of the marked paddocks. Offers "Excluir", "Editar
// polígono", "Cancelar" and "Salvar"; without the edit permission only
// "Cancelar", with every field disabled. Portuguese only.
class ModuleEditDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kContentWidth = 640;
    // Two columns side by side from this content width on.
    static constexpr int kTwoColumnsFrom = 520;
    static constexpr int kPaddockListMaxHeight = 180;
    static constexpr std::chrono::milliseconds kMessageDuration{4000};
    // The content scrolls once it is taller than this.
    static constexpr int kMaxContentHeight = 520;

    // `paddocks`: the module's, in the order they are listed.
    ModuleEditDialog(bool canEdit, db::ModuleRow module, QList<db::PaddockRow> paddocks, QWidget *parent = nullptr);

    // The answer once the dialog closed with one; none when cancelled.
    std::optional<ModuleEditResult> editResult() const { return m_result; }

    // The usable area from the marked paddocks (a paddock without a mark
    // counts as marked), else the module's own area when it has no
    // paddocks; none otherwise.
    std::optional<double> autoHa() const;
    bool isTwoColumns() const { return m_twoColumns; }
    SnackBar *snackBar() const { return m_snack; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void arrange(bool twoColumns);
    // Makes the dialog as tall as its content, while the screen leaves room.
    void fitContent();
    void setMark(const QString &paddockId, bool counts);
    void setManual(bool manual);
    void refreshMarked();
    void writeAutoArea();
    void save();
    QCoro::Task<> askDelete();
    void finishWith(MapEntityEditAction action);

    const bool m_canEdit;
    const db::ModuleRow m_module;
    const QList<db::PaddockRow> m_paddocks;

    QLineEdit *m_name;
    QLineEdit *m_usable;
    SwitchRow *m_manualRow;
    QLabel *m_marked;
    QWidget *m_left;
    QWidget *m_right;
    QGridLayout *m_columns;
    QScrollArea *m_scroll;
    QScrollArea *m_marksScroll = nullptr;
    SnackBar *m_snack;
    bool m_twoColumns = true;
    bool m_manual = false;
    QHash<QString, bool> m_counts;
    std::optional<ModuleEditResult> m_result;
};

// Opens the module dialog over `parent` and completes with its answer;
// none when it was cancelled or dismissed (or its parent went away).
QCoro::Task<std::optional<ModuleEditResult>> showModuleEditDialog(bool canEdit, QWidget *parent,
                                                                  db::ModuleRow module,
                                                                  QList<db::PaddockRow> paddocks);

} // namespace bovira
