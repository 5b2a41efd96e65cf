#pragma once

#include "data/db/tables/cattle.h"
#include "data/db/tables/farms.h"

#include <QCoroTask>
#include <QDate>
#include <QList>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace bovira {

class ActionButton;
class DateField;
class SegmentedChoice;
class ServiceContainer;
class SnackBar;

// The form that books one expense of a farm, against the whole farm or one
// of its animals, offline: the row and its change-queue entry are written at
// once and reach the server at the next sync. Only the farms on which the
// user may keep finance are offered. Portuguese only.
//
// The page hands its end to whoever opened it: closed(true) after a
// successful save, closed(false) when it is left by the back button.
class FinanceExpensePage : public QWidget
{
    Q_OBJECT
public:
    // The category codes, in the form's order, with the form's labels.
    static const QStringList &categoryCodes();
    static QString categoryFormLabel(const QString &code);
    // An animal as the "Animal" choice shows it: uid, then " · " and the
    // name when it has one.
    static QString animalLabel(const db::CattleRow &animal);

    // `farmId`: the farm chosen on the finance home (may be none); the first
    // finance farm is taken when it is not one of them.
    FinanceExpensePage(ServiceContainer &services, std::optional<QString> farmId, QWidget *parent = nullptr);
    ~FinanceExpensePage() override;

    bool isLoading() const { return m_loading; }
    bool isSaving() const { return m_saving; }
    std::optional<QString> loadError() const { return m_loadError; }
    const QList<db::FarmRow> &farms() const { return m_farms; }
    std::optional<QString> selectedFarm() const { return m_farmId; }
    // The animals offered: the farm's, all but the excluded ones.
    const QList<db::CattleRow> &animals() const { return m_animals; }
    QString category() const { return m_category; }
    QString scope() const { return m_scope; }
    std::optional<QString> chosenAnimal() const { return m_animalId; }
    QDate expenseDate() const;

    // Reads the finance farms and the selected farm's animals again.
    QCoro::Task<> boot();
    // "Salvar despesa".
    QCoro::Task<> save();

Q_SIGNALS:
    // The page is done: `saved` when an expense was written.
    void closed(bool saved);
    // A load ended, read or failed.
    void loaded();
    // A save ended, written or not.
    void saveFinished();

private:
    QWidget *buildForm();
    void chooseFarm(int index);
    void setSaving(bool saving);
    void render();
    SnackBar *lastingSnackBar() const;

    ServiceContainer &m_services;

    // State.
    QList<db::FarmRow> m_farms;
    std::optional<QString> m_farmId;
    QList<db::CattleRow> m_animals;
    QString m_category;
    QString m_scope;
    std::optional<QString> m_animalId;
    bool m_loading = true;
    bool m_saving = false;
    std::optional<QString> m_loadError;
    int m_loadRun = 0;

    // Controls.
    QToolButton *m_back = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_failureView = nullptr;
    QLabel *m_failure = nullptr;
    QScrollArea *m_scroll = nullptr;
    QComboBox *m_farmChoice = nullptr;
    DateField *m_date = nullptr;
    QComboBox *m_categoryChoice = nullptr;
    QLineEdit *m_amount = nullptr;
    SegmentedChoice *m_scopeChoice = nullptr;
    QWidget *m_animalField = nullptr;
    QComboBox *m_animalChoice = nullptr;
    QPlainTextEdit *m_notes = nullptr;
    ActionButton *m_saveButton = nullptr;
    SnackBar *m_snackBar = nullptr;
};

} // namespace bovira
