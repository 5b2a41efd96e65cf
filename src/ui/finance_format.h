#pragma once

#include <QString>

#include <optional>

class QComboBox;

namespace bovira::financeui {

// Money as shown on the finance pages: "R$ 1.234,50", the symbol, a no-break
// space, groups of thousands and exactly two decimals, in the Brazilian way.
QString money(double amount);
// Money for a text field that is read back with parseMoney: the Brazilian
// decimal comma and two decimals, without grouping ("1234,50").
QString moneyFieldText(double amount);
// A quantity (a weight) in its shortest decimal form with the Brazilian
// decimal comma and no grouping, as typed and read back with parseMoney
// ("450", "412,5").
QString decimalText(double value);
// A stored date or date-time as "dd/MM/yyyy"; a text that does not read as
// one (blanks around it included) is shown as it is.
QString displayDate(const QString &stored);

// "Compra", "Venda", "Baixa"; any other type as stored.
QString transactionTypeLabel(const QString &type);
// The short label of an expense category in lists; "Outro" for an unknown code.
QString expenseCategoryLabel(const QString &category);

// The finance pages' drop-down: the text cut with an ellipsis and the list's
// mark drawn at its end; it takes the wheel only while focused.
QComboBox *makeDropDown(const char *objectName);

} // namespace bovira::financeui
