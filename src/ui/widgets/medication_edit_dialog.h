#pragma once

#include "data/brete/medication_dosing.h"

#include <QCoroTask>
#include <QDialog>
#include <QStringList>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace bovira {

class SegmentedChoice;
class SnackBar;

// What the medication dialog ends with: a draft to save, or the request to
// delete the entry.
struct MedicationEditOutcome
{
    bool deleted = false;
    std::optional<brete::MedicationDraft> draft; // set when saved, none with `deleted`
};

// Creates or changes one entry of the farm's medication catalogue. While
// the operator types it previews the dose for the animal on the chute (or
// a 200 kg example animal) and the cost of one application. It stores
// nothing itself.
//
// Stored numbers show with up to four decimals; a number field left as it
// opened keeps the stored number exactly when the entry is saved.
class MedicationEditDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kContentWidth = 440;
    static constexpr int kUnitWidth = 96;
    // The weight the previews use when no animal weight is given.
    static constexpr double kExampleKg = 200.0;

    MedicationEditDialog(std::optional<brete::MedicationDraft> initial, const QStringList &units,
                         std::optional<double> weightKg, bool canDelete, QWidget *parent = nullptr);

    // How the dialog ended; none after "Cancelar" or dismissing it.
    const std::optional<MedicationEditOutcome> &outcome() const { return m_outcome; }

    // The units offered, in order.
    const QStringList &units() const { return m_units; }
    // The draft of the current inputs; none when they are incomplete.
    std::optional<brete::MedicationDraft> build() const;
    // The message "Salvar" shows without a draft.
    QString refusal() const;

    // The previews as shown; empty when hidden.
    QString dosePreview() const;
    QString costPreview() const;

    // A typed number: blanks around it ignored, "," read as "."; none when
    // the text is not a number.
    static std::optional<double> parse(const QString &text);

public Q_SLOTS:
    void applyCustomUnit();
    void save();
    void requestDelete();

private:
    void openState(const QStringList &units);
    void buildChoices();
    QWidget *buildContent();

    // One of the number fields with the stored number it opened with.
    struct NumberField
    {
        QLineEdit *edit = nullptr;
        std::optional<double> stored;
        QString shown; // the text it opened with
    };

    static QString shownNumber(std::optional<double> stored);
    // The stored number while the field shows what it opened with,
    // otherwise what the field reads.
    static std::optional<double> valueOf(const NumberField &field);

    QLineEdit *numberEdit(const char *objectName);
    void fillUnits();
    void refresh();

    const std::optional<brete::MedicationDraft> m_initial;
    const std::optional<double> m_weightKg;
    QStringList m_units;
    QString m_kind;
    QString m_doseBasis;
    QString m_costBasis;
    QString m_unit;

    QLineEdit *m_name;
    QComboBox *m_kindBox;
    SegmentedChoice *m_doseBasisChoice;
    NumberField m_dose;
    QComboBox *m_unitBox;
    QWidget *m_perKgRow;
    NumberField m_perKg;
    QLineEdit *m_customUnit;
    QLabel *m_dosePreview;
    SegmentedChoice *m_costBasisChoice;
    NumberField m_cost;
    QLabel *m_costPreview;
    SnackBar *m_snackBar;
    std::optional<MedicationEditOutcome> m_outcome;
};

// Shows the dialog modal over `parent` and completes with its outcome, or
// none when it was closed without one (or `parent` went away).
QCoro::Task<std::optional<MedicationEditOutcome>> showMedicationEditDialog(
    QWidget *parent, std::optional<brete::MedicationDraft> initial, QStringList units,
    std::optional<double> weightKg, bool canDelete);

} // namespace bovira
