#pragma once

#include "data/cattle/cattle_list_filter.h"
#include "data/db/tables/farms.h"
#include "data/db/tables/map_tables.h"

#include <QWidget>

#include <optional>

class QComboBox;
class QGridLayout;
class QLineEdit;

namespace bovira {

class DomainLabels;

// The herd list's advanced filters: eighteen cells in a grid whose column
// count follows the panel's width. Choices are announced as the user makes
// them; the twelve texts are only read when the page filters again. The
// cells show the filter's stored choices (see render). Portuguese only, but
// for the herd code labels.
class CattleFilterPanel : public QWidget
{
    Q_OBJECT
public:
    enum class Choice { Sex, Breed, Category, Status, Pregnancy, Module, Paddock, MapLot, Sort };
    Q_ENUM(Choice)

    static constexpr int kHorizontalSpacing = 12;
    static constexpr int kVerticalSpacing = 14;

    explicit CattleFilterPanel(QWidget *parent = nullptr);

    // 5 columns wider than 1100, 4 wider than 800, 2 wider than 560, else 1.
    static int columnsFor(int width);
    int columns() const { return m_columns; }

    // Copies the twelve texts as typed into the filter.
    void readTexts(cattle::CattleListFilter &filter) const;
    void clearTexts();

    // Fills the choices from the reference data and shows the filter's
    // stored values: a code, or the first entry when it is empty; a module,
    // paddock or lot only while it is among the options, else "Todos" (the
    // choice stays in force); "_default" always, with no entry shown when no
    // option carries it.
    void render(const cattle::CattleListFilter &filter, const QList<db::FarmRow> &farms,
                const QList<db::ModuleRow> &modules, const QList<db::PaddockRow> &paddocks,
                const QList<cattle::MapLotOption> &lots, const DomainLabels &labels);

    QComboBox *comboFor(Choice choice) const;

Q_SIGNALS:
    // The user chose; none for "Todos" and the other entries without a value.
    void choiceChanged(bovira::CattleFilterPanel::Choice choice, const std::optional<QString> &value);
    // Enter in an age field.
    void applyRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QLineEdit *textField(const char *objectName, const QString &placeholder = {});
    QComboBox *choiceBox(const char *objectName, Choice choice);
    QWidget *cell(const QString &caption, QWidget *control, const QString &hint = {});
    QWidget *range(QLineEdit *from, QLineEdit *to);
    void place(int columns);

    QGridLayout *m_grid;
    QList<QWidget *> m_cells;
    int m_columns = 0;

    QLineEdit *m_name;
    QLineEdit *m_tagFrom;
    QLineEdit *m_tagTo;
    QLineEdit *m_weightMin;
    QLineEdit *m_weightMax;
    QLineEdit *m_ageFrom;
    QLineEdit *m_ageTo;
    QLineEdit *m_sire;
    QLineEdit *m_dam;
    QLineEdit *m_branding;
    QLineEdit *m_electronicTag;
    QLineEdit *m_tattoo;
    QComboBox *m_sex;
    QComboBox *m_breed;
    QComboBox *m_category;
    QComboBox *m_status;
    QComboBox *m_pregnancy;
    QComboBox *m_module;
    QComboBox *m_paddock;
    QComboBox *m_mapLot;
    QComboBox *m_sort;
};

} // namespace bovira
