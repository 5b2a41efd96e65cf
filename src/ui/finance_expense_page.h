#pragma once

#include "data/db/live_query.h"
#include "data/db/row_sequence.h"
#include "data/db/tables/cattle.h"
#include "ui/finance_form_parts.h"

#include <QList>
#include <QPointer>

class QLineEdit;
class QPlainTextEdit;

namespace bovira {

class ChoiceListModel;
class DateField;
class SegmentedChoice;

// The form that books one expense of a farm, against the whole farm or one
// of its animals, offline: the row and its change-queue entry are written at
// once and reach the server at the next sync. Only the farms on which the
// user may keep finance are offered. Portuguese only.
class FinanceExpensePage : public FinanceFormPage
{
    Q_OBJECT
public:
    // The category codes, in the form's order, with the form's labels.
    static const QStringList &categoryCodes();
    static QString categoryFormLabel(const QString &code);
    // An animal as the "Animal" choice shows it: uid, then " · " and the
    // name when it has one.
    static QString animalLabel(const QString &uid, const QString &name);
    static QString animalLabel(const db::CattleRow &animal);

    FinanceExpensePage(ServiceContainer &services, std::optional<QString> farmId, QWidget *parent = nullptr);
    ~FinanceExpensePage() override;

    // The animals offered: the farm's, all but the excluded ones, newest
    // change first. Read over the turns after the farm is shown: the page is
    // loading until they are on it.
    const db::RowSequence<db::CattleChoiceRow> &animals() const { return m_animals; }
    QString category() const { return m_category; }
    QString scope() const { return m_scope; }
    std::optional<QString> chosenAnimal() const { return m_animalId; }
    QDate expenseDate() const;

    // "Salvar despesa".
    QCoro::Task<> save();

    // An amount or notes typed, or the date, category, scope or animal
    // changed.
    bool hasEntries() const override;

private:
    QWidget *buildForm();
    // The selected farm's animals.
    std::function<void()> readFarm(const std::optional<QString> &farm) override;
    void showAnimals(const db::RowSequence<db::CattleChoiceRow> &animals);
    void farmChosen() override;
    void render() override;

    db::RowSequence<db::CattleChoiceRow> m_animals;
    // The read of the farm's animals under way, if any.
    QPointer<db::LiveQuery<db::RowSequence<db::CattleChoiceRow>>> m_animalsLive;
    QString m_category;
    QString m_scope;
    std::optional<QString> m_animalId;
    // The date the page opened with.
    QDate m_startDate;

    DateField *m_date = nullptr;
    QComboBox *m_categoryChoice = nullptr;
    QLineEdit *m_amount = nullptr;
    SegmentedChoice *m_scopeChoice = nullptr;
    QWidget *m_animalField = nullptr;
    QComboBox *m_animalChoice = nullptr;
    ChoiceListModel *m_animalList = nullptr;
    QPlainTextEdit *m_notes = nullptr;
    ActionButton *m_saveButton = nullptr;
};

} // namespace bovira
