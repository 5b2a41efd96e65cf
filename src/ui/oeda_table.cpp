/*
 * Turns a herd declaration in JSON into display text and shows it as a grid of labels between
 * heading and closing lines. contentOf() does the reading without touching a widget and puts
 * fallbacks in place of missing or misshapen parts. setPayload() keeps its result in m_content,
 * and render() fills the lines and rebuilds the grid from that alone. The constructor ends by
 * setting an empty object, so a complete table with zero totals stands there before data arrives.
 */
#include "ui/oeda_table.h"

#include "data/reports/herd_declaration.h"
#include "ui/widgets/form_card.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace bovira {

namespace {

// A minimum only: a longer count can widen its column, while the label column takes the spare
// width through its stretch.
constexpr int kNumberColumnWidth = 84;

// The value of `key` of an object as text; `absent` when the value is
// missing or null, or `object` is no object.
QString fieldText(const Json &object, const char *key, const QString &absent)
{
    if (!object.is_object())
        return absent;
    const auto found = object.find(key);
    // An explicit null counts as missing, so {"male": null} reads as "0" in countsOf().
    if (found == object.end() || found->is_null())
        return absent;
    return jsonText(*found);
}

// The three counts are read independently and the total is not added up: {"male": 12} alone gives
// a total of "0", not 12.
OedaTable::Row countsOf(const Json &object, const QString &label)
{
    const QString zero = QStringLiteral("0");
    return {label, fieldText(object, "male", zero), fieldText(object, "female", zero), fieldText(object, "total", zero)};
}

// Returns a label without a parent; adding it to the grid hands it to the frame. Row 0 is the
// head, so the males of the second bracket are named "oedaCell_2_1".
QLabel *cell(int row, int column, const QString &text, const char *band)
{
    auto *label = new QLabel(text);
    label->setObjectName(QStringLiteral("oedaCell_%1_%2").arg(row).arg(column));
    // Payload text is shown literally; the default format would render text that looks like HTML
    // as markup.
    label->setTextFormat(Qt::PlainText);
    label->setProperty("role", QStringLiteral("tableCell"));
    // Bracket rows pass null and carry no band property, which tells them apart from the head and
    // total rows.
    if (band)
        label->setProperty("band", QLatin1String(band));
    if (column == 0) {
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    } else {
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setMinimumWidth(kNumberColumnWidth);
    }
    return label;
}

} // namespace

OedaTable::Content OedaTable::contentOf(const Json &payload)
{
    Content content;
    content.title = fieldText(payload, "title", QString::fromUtf8(reports::kOedaTitle));

    QStringList parts;
    // Empty parts are left out before joining, so no separator is doubled: a farm "Boa Vista"
    // without a code in state "MT" gives "Boa Vista · MT".
    for (const char *key : {"farm_name", "farm_code", "farm_state"}) {
        const QString part = fieldText(payload, key, QString());
        if (!part.isEmpty())
            parts << part;
    }
    const QString reference = fieldText(payload, "reference_date", QString());
    if (!reference.isEmpty())
        parts << QStringLiteral("Ref. ") + reports::formatOedaRefDisplay(reference);
    content.subtitle = parts.join(QStringLiteral(" · "));

    if (payload.is_object()) {
        const auto brackets = payload.find("brackets");
        if (brackets != payload.end() && brackets->is_array()) {
            for (const Json &entry : *brackets) {
                if (entry.is_object())
                    content.brackets << countsOf(entry, fieldText(entry, "label", QString()));
            }
        }
    }
    // The totals come from the payload and are not summed from the brackets, so brackets without a
    // "totals" object still end in a row of zeros.
    Json totals = Json::object();
    if (payload.is_object()) {
        const auto found = payload.find("totals");
        if (found != payload.end() && found->is_object())
            totals = *found;
    }
    content.totals = countsOf(totals, QStringLiteral("Total"));
    // Built from the same texts as the total row, so the two agree: "12", "30" and "45" give
    // "Resumo por sexo: 12 M · 30 F · 45 cabeças".
    content.summary = QStringLiteral("Resumo por sexo: ") + content.totals.male + QStringLiteral(" M · ")
                      + content.totals.female + QStringLiteral(" F · ") + content.totals.total
                      + QStringLiteral(" cabeças");
    content.notes = fieldText(payload, "notes", QString());
    return content;
}

OedaTable::OedaTable(QWidget *parent)
    : QWidget(parent)
    , m_title(makeCaption())
    , m_subtitle(makeCaption())
    , m_grid(new QGridLayout)
    , m_summary(makeCaption())
    , m_notes(makeCaption())
{
    setObjectName(QStringLiteral("oedaTable"));
    m_title->setObjectName(QStringLiteral("oedaTitle"));
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(16);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_subtitle->setObjectName(QStringLiteral("oedaSubtitle"));
    m_subtitle->setProperty("role", QStringLiteral("muted"));
    m_summary->setObjectName(QStringLiteral("oedaSummary"));
    QFont summaryFont = m_summary->font();
    summaryFont.setWeight(QFont::DemiBold);
    m_summary->setFont(summaryFont);
    m_notes->setObjectName(QStringLiteral("oedaNotes"));
    m_notes->setProperty("role", QStringLiteral("muted"));
    QFont notesFont = m_notes->font();
    notesFont.setPixelSize(12);
    m_notes->setFont(notesFont);

    auto *frame = new QFrame;
    frame->setObjectName(QStringLiteral("oedaGrid"));
    frame->setProperty("role", QStringLiteral("dataTable"));
    // The frame takes ownership of the grid, and the cells added to it later become the frame's
    // children.
    frame->setLayout(m_grid);
    m_grid->setContentsMargins(1, 1, 1, 1);
    m_grid->setSpacing(0);
    m_grid->setColumnStretch(0, 1);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_title);
    column->addSpacing(4);
    column->addWidget(m_subtitle);
    column->addSpacing(12);
    column->addWidget(frame);
    column->addSpacing(10);
    column->addWidget(m_summary);
    column->addSpacing(6);
    column->addWidget(m_notes);
    // Comes last because render() needs the labels and the grid in place.
    setPayload(Json::object());
}

void OedaTable::setPayload(const Json &payload)
{
    m_content = contentOf(payload);
    render();
}

void OedaTable::render()
{
    m_title->setText(m_content.title);
    showLine(m_subtitle, m_content.subtitle);
    m_summary->setText(m_content.summary);
    showLine(m_notes, m_content.notes);

    // takeAt() only detaches an item, so the label and the item are each deleted here; it returns
    // null once the grid is empty, which ends the loop. Deleting at once also keeps old cells from
    // sharing object names with the new ones.
    while (QLayoutItem *item = m_grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto addRow = [this](int row, const Row &values, const char *band) {
        const QString texts[] = {values.label, values.male, values.female, values.total};
        for (int column = 0; column < 4; ++column)
            m_grid->addWidget(cell(row, column, texts[column], band), row, column);
    };
    addRow(0, {QStringLiteral("Faixa etária"), QStringLiteral("Machos"), QStringLiteral("Fêmeas"), QStringLiteral("Total")},
           "head");
    // Rows follow the payload's order: with two brackets the head is row 0, the brackets are 1 and
    // 2, and the total lands on row 3. Without brackets the total follows the head on row 1.
    int row = 1;
    for (const Row &bracket : std::as_const(m_content.brackets))
        addRow(row++, bracket, nullptr);
    addRow(row, m_content.totals, "total");
}

} // namespace bovira
