#pragma once

#include "data/db/tables/farms.h"
#include "ui/widgets/elided_combo_box.h"

#include <QDate>
#include <QString>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace bovira {

class ActionButton;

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

// A drop-down of the forms: cut with an ellipsis when too long, with the
// list's arrow at its end; the wheel over it scrolls the page unless it has
// the focus.
class DropDown : public ElidedComboBox
{
public:
    explicit DropDown(const char *objectName, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
};

// `control` under its caption `label`, with an optional message line under
// it; the box is named after the control ("amount" -> "amountField").
QWidget *labelledField(const QString &label, QWidget *control, QLabel *error = nullptr);

// A text field for numbers: a decimal keypad where there is one.
QLineEdit *numberField(const char *objectName, const QString &hint = {});

// A section title over a list of the page.
QLabel *sectionTitle(const QString &text, const char *objectName);

// A scroll area holding `content` centred, at most `maxWidth` wide.
QScrollArea *centredScroll(QWidget *content, int maxWidth, const char *objectName);

// The frame of a form page: the app bar with its back button and title over
// a body that shows either the centred, scrolling form (its sections in a
// column) or the failed-load view with "Tentar de novo". The caller connects
// the back and retry buttons.
struct FormPageFrame
{
    QToolButton *back = nullptr;
    QScrollArea *scroll = nullptr;
    QWidget *failureView = nullptr;
    QLabel *failure = nullptr;
    ActionButton *retry = nullptr;
    QStackedWidget *body = nullptr;
};
FormPageFrame buildFormPageFrame(QWidget *page, const QString &title, const QList<QWidget *> &sections,
                                 int maxWidth);

} // namespace financeform

} // namespace bovira
