#pragma once

#include "data/db/tables/farms.h"
#include "ui/finance_farm_load.h"
#include "ui/widgets/elided_combo_box.h"
#include "ui/widgets/form_card.h"
#include "util/attempt.h"

#include <QCoroTask>
#include <QDate>
#include <QString>
#include <QWidget>

#include <functional>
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
class ServiceContainer;
class SnackBar;
class Spinner;

// What the finance and feed forms share: the Brazilian Portuguese way of
// showing and reading numbers and money, their drop-down and the labelled
// field.
namespace financeform {

// "Informe um número válido.": a typed number that does not read.
extern const QString kInvalidNumber;

// An amount in the currency format of Brazilian Portuguese: "R$ 1.234,56".
// The symbol is "R$" for "BRL" (and an empty code), else the code itself.
// Whole cents show two decimals; an amount with more places (a rate of
// 0,875 per head) shows all it has.
QString moneyText(double amount, const QString &currency = QStringLiteral("BRL"));

// A number as a person in Brazil writes it, without thousands separators so
// that it reads back the same: the shortest form that does, with one decimal
// for whole numbers ("0,15", "150,0", "1,05").
QString numberText(double value);

// A typed number: a decimal comma or point, no thousands separators ("7,5"
// and "7.5" read 7.5; "1.234,56" does not read). None for empty or
// unreadable text.
std::optional<double> readNumber(const QString &text);

// Whether the field's text is empty or reads as a number.
bool isEmptyOrNumber(const QString &text);

// A stored "yyyy-MM-dd" (or ISO date-time) as "dd/MM/yyyy"; the text as it
// is when it does not read as a date.
QString storedDateText(const QString &stored);

// The day a date picker may reach: today plus `days`.
QDate todayPlusDays(int days);

// The farm a page shows: `wanted` when it is among `farms`, else the first,
// else none.
std::optional<QString> settleFarm(const QList<db::FarmRow> &farms, const std::optional<QString> &wanted);

// Fills a "Fazenda" choice with the farms (label the name, value the id),
// without announcing it.
void fillFarmChoice(QComboBox *choice, const QList<db::FarmRow> &farms);
// Shows `farmId`'s item (none: nothing chosen), without announcing it.
void showFarm(QComboBox *choice, const std::optional<QString> &farmId);

// The forms' drop-down (FormComboBox).
using DropDown = FormComboBox;

// A text field for numbers: a decimal keypad where there is one.
QLineEdit *numberField(const char *objectName, const QString &hint = {});

// A section title over a list of the page.
QLabel *sectionTitle(const QString &text, const char *objectName);

// A notes field two lines of text high.
QPlainTextEdit *notesField(const char *objectName);

// What both finance frames hold: the app bar's back button and the
// failed-load view with "Tentar de novo".
struct PageFrameHead
{
    QToolButton *back = nullptr;
    QWidget *failureView = nullptr;
    QLabel *failure = nullptr;
    ActionButton *retry = nullptr;
};
// The frame of a form page: the app bar with its back button and title over
// a body that shows either the centred, scrolling form (its sections in a
// column) or the failed-load view with "Tentar de novo". The caller connects
// the back and retry buttons.
struct FormPageFrame : PageFrameHead
{
    QScrollArea *scroll = nullptr;
    QStackedWidget *body = nullptr;
};
FormPageFrame buildFormPageFrame(QWidget *page, const QString &title, const QList<QWidget *> &sections,
                                 int maxWidth);

// The frame of a finance page that loads: its app bar with a back button and
// `title` over the spinner, centred, the failed-load view and the page's own
// `views`, each taking the page's height while shown. The caller connects
// the back and retry buttons.
struct LoadingPageFrame : PageFrameHead
{
    Spinner *spinner = nullptr;
};
LoadingPageFrame buildLoadingPageFrame(QWidget *page, const QString &title, const QList<QWidget *> &views);

// The farms on which the user may keep finance, or why they could not be read.
QCoro::Task<Attempt<QList<db::FarmRow>>> readFinanceFarms(ServiceContainer &services);

// Reads what a page shows of a farm (none: no farm to show) and gives what
// puts it on the page; throws when it cannot be read.
using FarmReader = std::function<std::function<void()>(const std::optional<QString> &farm)>;

// A page's load of the finance farms and of the farm it shows.
struct FarmLoad
{
    QList<db::FarmRow> farms;
    std::optional<QString> selected;
    std::function<void()> show; // puts what was read of the selected farm on the page
    std::optional<QString> failure;
};
// Settles `wanted` among the farms `read` (the first when it is not one of
// them) and reads the selected farm with `readFarm`; a failure of either is
// the load's.
FarmLoad settleFarmLoad(const Attempt<QList<db::FarmRow>> &read, const std::optional<QString> &wanted,
                        const FarmReader &readFarm);

} // namespace financeform

// What the finance form pages (expense, daily cost, season) have in common:
// the frame of a form page, the "Fazenda" choice over the finance farms, the
// load and save state, and the end of a save. Portuguese only.
//
// The page hands its end to whoever opened it: closed(true) after a
// successful save, closed(false) when it is left by the back button or Esc
// (which ask first when something was entered).
class FinanceFormPage : public QWidget
{
    Q_OBJECT
public:
    ~FinanceFormPage() override;

    bool isLoading() const { return m_load.loading; }
    bool isSaving() const { return m_saving; }
    std::optional<QString> loadError() const { return m_load.error; }
    const QList<db::FarmRow> &farms() const { return m_load.farms; }
    std::optional<QString> selectedFarm() const { return m_load.farmId; }

    // Reads the finance farms, settles the selected one among them (the one
    // chosen when it is one of them, else the first) and reads what the page
    // shows of it. A failure shows with "Tentar de novo" over what was shown.
    virtual QCoro::Task<> boot();
    // Whether something was entered that leaving would lose: none while a
    // save runs, which goes on without the page.
    virtual bool hasEntries() const;
    // The back button: closes the page unsaved, asking first when it has
    // entries.
    void leave();

Q_SIGNALS:
    // The page is done: `saved` when something was written.
    void closed(bool saved);
    // A load ended, read or failed.
    void loaded();
    // A save ended, written or not.
    void saveFinished();

protected:
    // `farmId`: the farm chosen on the finance home (may be none); the first
    // finance farm is taken when it is not one of them.
    FinanceFormPage(ServiceContainer &services, std::optional<QString> farmId, QWidget *parent);

    // The frame around the form's `sections`, its back button and Esc
    // (leave()), "Tentar de novo" (which boots again) and the snack bar.
    void buildFrame(const QString &title, const QList<QWidget *> &sections, int maxWidth);
    // Reads what the page shows of `farm` (none: no farm to show) and gives
    // what puts it on the page once the whole load stands; throws when it
    // cannot be read.
    virtual std::function<void()> readFarm(const std::optional<QString> &farm);
    // For what readFarm's result puts on the page over later turns of the
    // event loop (a large farm's animals, read in steps): called by that
    // result, it keeps the load under way, its save held back, until
    // endLoad() with the number it gives, which says loaded().
    int holdLoad();
    // The held load `load` ended: read, or failed for `failure` (shown with
    // "Tentar de novo" over what was shown). Nothing once a later load began.
    void endLoad(int load, const std::optional<QString> &failure = std::nullopt);
    // Starts a save that needs a farm and the number typed in `field`: the
    // number, with the page saving; none while a save or a load runs, or
    // without a farm or a readable number (then saying `missing` and
    // saveFinished()).
    std::optional<double> beginSave(const QLineEdit *field, const QString &missing);
    // The "Fazenda" choice: choosing another farm than the selected one
    // selects it and calls farmChosen().
    QComboBox *buildFarmChoice();
    virtual void farmChosen();
    // Shows the form, or the failed load with its reason, and the selected
    // farm.
    void renderFrame();
    virtual void render() = 0;
    void setSaving(bool saving);
    // Where a message that outlives the page goes: the snack bar of the page
    // below, else the page's own.
    SnackBar *lastingSnackBar() const;
    // Ends a save that `saving` awaits: while the page is still shown it
    // stops saving and says saveFinished(); a failure shows in the page's
    // snack bar, which keeps everything typed for another try; a success
    // shows `savedText` in the lasting snack bar and closes the page.
    QCoro::Task<> finishSave(QCoro::Task<std::optional<QString>> saving, QString savedText);

    ServiceContainer &m_services;

    // State.
    FarmLoadState m_load;
    bool m_loadHeld = false;
    bool m_saving = false;

    // Controls.
    QToolButton *m_back = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_failureView = nullptr;
    QLabel *m_failure = nullptr;
    QScrollArea *m_scroll = nullptr;
    QComboBox *m_farmChoice = nullptr;
    SnackBar *m_snackBar = nullptr;
};

} // namespace bovira
