#include "ui/finance_form_parts.h"

#include "config/bovira_theme.h"
#include "data/finance/cost_estimate.h"
#include "data/finance/pricing.h"
#include "ui/widgets/app_bar.h"
#include "ui/widgets/card.h"
#include "ui/widgets/failure_view.h"
#include "ui/widgets/form_card.h"
#include "ui/widgets/material_icons.h"
#include "util/clock.h"
#include "util/rounding.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QScrollArea>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace bovira::financeform {

namespace {

constexpr int kArrowSize = 22;
// Closer than this to whole cents is whole cents.
constexpr double kSameCents = 1e-9;

QLocale brazilian()
{
    return QLocale(QLocale::Portuguese, QLocale::Brazil);
}

} // namespace

const QString kInvalidNumber = QStringLiteral("Informe um número válido.");

QString moneyText(double amount, const QString &currency)
{
    const QString code = currency.trimmed().isEmpty() ? QStringLiteral("BRL") : currency.trimmed().toUpper();
    const QString symbol = code == QLatin1String("BRL") ? QStringLiteral("R$") : code;
    const double cents = roundHalfAway(amount, 2);
    if (std::abs(cents - amount) < kSameCents)
        return brazilian().toCurrencyString(cents, symbol, 2);
    // Places beyond the cents, without the noise of binary fractions.
    return brazilian().toCurrencyString(roundHalfAway(amount, 6), symbol, QLocale::FloatingPointShortest);
}

QString numberText(double value)
{
    QLocale locale = brazilian();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    if (std::isfinite(value) && std::trunc(value) == value)
        return locale.toString(value, 'f', 1);
    return locale.toString(value, 'f', QLocale::FloatingPointShortest);
}

std::optional<double> readNumber(const QString &text)
{
    return finance::parseMoney(QVariant(text));
}

bool isEmptyOrNumber(const QString &text)
{
    return text.trimmed().isEmpty() || readNumber(text).has_value();
}

QString storedDateText(const QString &stored)
{
    const std::optional<QDate> date = finance::parseIsoDate(stored);
    return date ? date->toString(QStringLiteral("dd/MM/yyyy")) : stored;
}

QDate todayPlusDays(int days)
{
    return Clock::current().nowUtc().addSecs(qint64(days) * 86400).toLocalTime().date();
}

std::optional<QString> settleFarm(const QList<db::FarmRow> &farms, const std::optional<QString> &wanted)
{
    for (const db::FarmRow &farm : farms) {
        if (wanted && farm.id == *wanted)
            return farm.id;
    }
    if (farms.isEmpty())
        return std::nullopt;
    return farms.first().id;
}

void fillFarmChoice(QComboBox *choice, const QList<db::FarmRow> &farms)
{
    const QSignalBlocker quiet(choice);
    choice->clear();
    for (const db::FarmRow &farm : farms) {
        choice->addItem(farm.name, farm.id);
        choice->setItemData(choice->count() - 1, farm.name, Qt::ToolTipRole);
    }
}

void showFarm(QComboBox *choice, const std::optional<QString> &farmId)
{
    const QSignalBlocker quiet(choice);
    choice->setCurrentIndex(farmId ? choice->findData(*farmId) : -1);
    choice->setToolTip(choice->currentText());
}

DropDown::DropDown(const char *objectName, QWidget *parent)
    : ElidedComboBox(parent)
{
    setObjectName(QLatin1String(objectName));
    setFocusPolicy(Qt::StrongFocus);
}

void DropDown::paintEvent(QPaintEvent *event)
{
    ElidedComboBox::paintEvent(event);
    // The theme draws no arrow: the list's mark at the end.
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QRect button = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, this);
    const int side = std::min({kArrowSize, button.width(), button.height()});
    QColor color = BoviraTheme::mutedOf(this);
    if (!isEnabled())
        color.setAlphaF(0.38f);
    MaterialIcons::paint(painter,
                         QRect(button.center().x() - side / 2, button.center().y() - side / 2 + 1, side, side),
                         QStringLiteral("arrow_drop_down"), color);
}

void DropDown::wheelEvent(QWheelEvent *event)
{
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    QComboBox::wheelEvent(event);
}

QWidget *labelledField(const QString &label, QWidget *control, QLabel *error)
{
    auto *box = new QWidget;
    box->setObjectName(control->objectName() + QStringLiteral("Field"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    if (!label.isEmpty()) {
        QLabel *caption = makeCaption(label);
        caption->setBuddy(control);
        column->addWidget(caption);
    }
    column->addWidget(control);
    if (error)
        column->addWidget(error);
    column->setAlignment(Qt::AlignTop);
    return box;
}

QLineEdit *numberField(const char *objectName, const QString &hint)
{
    auto *edit = new QLineEdit;
    edit->setObjectName(QLatin1String(objectName));
    edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    edit->setPlaceholderText(hint);
    return edit;
}

QLabel *sectionTitle(const QString &text, const char *objectName)
{
    QLabel *title = makeCardTitle(text);
    title->setObjectName(QLatin1String(objectName));
    return title;
}

QScrollArea *centredScroll(QWidget *content, int maxWidth, const char *objectName)
{
    content->setMaximumWidth(maxWidth);
    // Stretches around the content rather than an alignment, so that its
    // wrapped texts get their height for the width they have.
    auto *centred = new QWidget;
    auto *row = new QHBoxLayout(centred);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    row->addWidget(content, 1);
    row->addStretch();
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QLatin1String(objectName));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(centred);
    return scroll;
}

FormPageFrame buildFormPageFrame(QWidget *page, const QString &title, const QList<QWidget *> &sections,
                                 int maxWidth)
{
    FormPageFrame frame;
    frame.back = makeBackButton();
    frame.back->setToolTip(QStringLiteral("Voltar"));
    QLabel *titleLabel = makeTitleLabel(title);
    titleLabel->setObjectName(QStringLiteral("appBarTitle"));

    const FailureView failure = makeFailureView("loadFailure", "loadError", "retryButton");
    frame.failureView = failure.view;
    frame.failure = failure.message;
    frame.retry = failure.retry;

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("formContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 20, 16, 32);
    column->setSpacing(16);
    for (QWidget *section : sections)
        column->addWidget(section);
    column->addStretch();
    frame.scroll = centredScroll(content, maxWidth, "formScroll");

    frame.body = new QStackedWidget;
    frame.body->addWidget(frame.scroll);
    frame.body->addWidget(frame.failureView);

    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeAppBar(frame.back, titleLabel));
    layout->addWidget(frame.body, 1);
    return frame;
}

} // namespace bovira::financeform
