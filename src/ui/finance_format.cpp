/*
 * Turns amounts, quantities, stored dates and stored codes into the Brazilian Portuguese texts of
 * the finance pages, and makes their drop-down. The functions share no state, only the fixed
 * locale from brazil(), so the computer's own language settings don't change the money texts. A
 * date or transaction type that isn't recognised comes back as stored, while an unknown expense
 * category gets one general label.
 */
#include "ui/finance_format.h"

#include "config/bovira_theme.h"
#include "ui/widgets/elided_combo_box.h"
#include "ui/widgets/material_icons.h"
#include "util/calendar_date.h"
#include "util/number_format.h"
#include "util/rounding.h"

#include <QLocale>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include <algorithm>

namespace bovira::financeui {

namespace {

QLocale brazil()
{
    return QLocale(QLocale::Portuguese, QLocale::Brazil);
}

} // namespace

QString money(double amount)
{
    // Rounded as in moneyFieldText, so a card and a field show the same cents for one amount.
    return brazil().toCurrencyString(roundHalfAway(amount, 2), QStringLiteral("R$"), 2);
}

QString moneyFieldText(double amount)
{
    QLocale locale = brazil();
    // Without this option 1234.5 would come out as "1.234,50"; it is set on a local copy only.
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(roundHalfAway(amount, 2), 'f', 2);
}

QString decimalText(double value)
{
    return shortestDecimalComma(value);
}

QString displayDate(const QString &stored)
{
    if (stored != stored.trimmed())
        return stored;
    const std::optional<QDate> date = parseIsoCalendarDate(stored);
    return date ? date->toString(QStringLiteral("dd/MM/yyyy")) : stored;
}

QString transactionTypeLabel(const QString &type)
{
    if (type == QLatin1String("purchase"))
        return QStringLiteral("Compra");
    if (type == QLatin1String("sale"))
        return QStringLiteral("Venda");
    if (type == QLatin1String("death_writeoff"))
        return QStringLiteral("Baixa");
    return type;
}

QString expenseCategoryLabel(const QString &category)
{
    if (category == QLatin1String("feed"))
        return QStringLiteral("Alimentação");
    if (category == QLatin1String("health"))
        return QStringLiteral("Sanidade");
    if (category == QLatin1String("freight"))
        return QStringLiteral("Frete");
    if (category == QLatin1String("labor"))
        return QStringLiteral("Mão de obra");
    if (category == QLatin1String("pasture"))
        return QStringLiteral("Pastagem");
    return QStringLiteral("Outro");
}

QComboBox *makeDropDown(const char *objectName)
{
    // No parent is passed: the caller must put the box in a layout or delete it.
    return new FormComboBox(objectName);
}

} // namespace bovira::financeui
