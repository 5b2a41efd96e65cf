/*
 * Edits the live separation rules in a bottom sheet and shows on a badge which rule groups match
 * the current values. The sheet keeps no copy of the rules: its controls find their rule in the
 * session by position, change it there and report through rulesEdited(). Edits other than typing
 * rebuild the whole content, because the rows and their controls depend on the rules. The badge
 * follows the session's changed signal, works out the hits anew and lets m_pick decide what to
 * show; when several groups match, a click opens a chooser, whose choice goes through pickGroup().
 */
#include "ui/immediate_separation_sheet.h"

#include "config/bovira_theme.h"
#include "data/brete/separation_edits.h"
#include "data/brete/separation_session.h"
#include "ui/sep_group_badge.h"
#include "ui/widgets/card.h"
#include "ui/widgets/content_scroll_area.h"
#include "ui/widgets/dialog_result.h"
#include "ui/widgets/elided_combo_box.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/material_icons.h"
#include "ui/widgets/switch_row.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace bovira {

namespace {

using brete::ImmConfig;
using brete::ImmFieldMeta;
using brete::ImmFieldOption;
using brete::ImmFieldType;
using brete::ImmRule;

constexpr int kShortField = 84;

// Keeps object names apart: the first rule of the group with n 2 gets "_2_0", so its field box is
// "ruleField_2_0". The second number is the rule's position, counted from 0.
QString suffix(int n, int index)
{
    return QStringLiteral("_%1_%2").arg(n).arg(index);
}

QLabel *boldLabel(const QString &text, int pixelSize)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Bold);
    label->setFont(font);
    return label;
}

// A scroll area as tall as its content; the sheet caps it at the window.
class FitScrollArea : public ContentScrollArea
{
public:
    FitScrollArea()
    {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAutoFillBackground(false);
    }

    // QScrollArea's own hint is capped at a size taken from the font, which would keep the sheet
    // low however many rules it holds.
    QSize sizeHint() const override
    {
        const QWidget *content = widget();
        return content ? content->sizeHint() : QScrollArea::sizeHint();
    }
};

// The small bar at the top of a sheet that says it can be pulled.
class DragHandle : public QWidget
{
public:
    DragHandle() { setFixedHeight(14); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(BoviraTheme::borderOf(this));
        // Centred bar, 40 wide: in a handle 400 wide it runs from x 180 to 220, and from y 4 to 8
        // of the 14 in height.
        painter.drawRoundedRect(QRectF((width() - 40) / 2.0, 4, 40, 4), 2, 2);
    }
};

} // namespace

// --- ImmediateSeparationSheet -------------------------------------------------------------

ImmediateSeparationSheet::ImmediateSeparationSheet(brete::SeparationSession &session, QWidget *parent)
    : BottomSheet(parent, kMaxWidth)
    , m_session(session)
    , m_scroll(new FitScrollArea)
{
    setObjectName(QStringLiteral("immediateSeparationSheet"));
    setWindowTitle(QStringLiteral("Separação imediata"));
    m_scroll->setObjectName(QStringLiteral("immScroll"));
    // The scroll area keeps this holder for good; rebuild() swaps only the content inside it.
    m_holder = new QWidget;
    auto *holderColumn = new QVBoxLayout(m_holder);
    holderColumn->setContentsMargins(0, 0, 0, 0);
    m_scroll->setWidget(m_holder);
    // Has to come after setWidget(), which turns the widget's background filling on.
    m_holder->setAutoFillBackground(false);
    auto *close = new QPushButton(QStringLiteral("Fechar"));
    close->setObjectName(QStringLiteral("immClose"));
    close->setProperty("variant", QStringLiteral("filled"));
    // Push buttons in a dialog are auto-default, so Enter in a value field would press one. The
    // sheet's other push buttons turn this off too.
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 4, 20, 16);
    column->setSpacing(10);
    column->addWidget(new DragHandle);
    column->addWidget(m_scroll, 1);
    column->addWidget(close);
    rebuild();
}

void ImmediateSeparationSheet::rebuild()
{
    // The old content goes once the event that led here has been handled
    // (one of its controls may be the sender); it stays in the sheet until then.
    if (m_content) {
        m_holder->layout()->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = buildContent();
    m_holder->layout()->addWidget(m_content);
    // A hidden widget takes no room in a layout, and a child added to a visible parent is
    // otherwise shown only on a later turn. Shown now, the new content already counts when place()
    // runs.
    m_content->show();
    // The layout keeps the height it worked out for the old content.
    m_scroll->updateGeometry();
    layout()->invalidate();
    // On the call from the constructor the sheet is not visible yet, so there is no position to
    // correct.
    if (isVisible())
        place();
}

// For edits that can change which controls exist or which index a rule has. The session hears of
// the edit first, then the content is built from the rules as they stand. Typed text uses
// rulesEdited(false) without a rebuild, which would replace the field being typed in and lose its
// focus and cursor.
void ImmediateSeparationSheet::structuralEdit()
{
    m_session.rulesEdited(true);
    rebuild();
}

QWidget *ImmediateSeparationSheet::buildContent()
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("immContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 4, 0);
    column->setSpacing(12);
    QLabel *title = boldLabel(QStringLiteral("Separação imediata"), 18);
    title->setObjectName(QStringLiteral("immTitle"));
    column->addWidget(title);
    QLabel *hint = makeDescription(
        QStringLiteral("Regras ao vivo no peso. OR dentro do grupo: qualquer regra verdadeira ativa o grupo."));
    hint->setWordWrap(true);
    column->addWidget(hint);

    // Used only while the content is built; the handlers ask for the rules again when they run.
    // Without rules the sheet shows just the title and the hint.
    ImmConfig *config = m_session.editableRules();
    if (!config)
        return content;

    auto *enabled = new SwitchRow(QStringLiteral("immEnabled"), QStringLiteral("Ativar no brete"));
    enabled->description()->hide();
    // Set before the connection is made, so that filling in the switch does not count as an edit
    // and start another rebuild.
    enabled->toggle()->setChecked(config->enabled);
    connect(enabled->toggle(), &QCheckBox::toggled, this, [this](bool on) {
        if (ImmConfig *rules = m_session.editableRules()) {
            rules->enabled = on;
            structuralEdit();
        }
    });
    column->addWidget(enabled);

    for (int i = 0; i < config->groups.size(); ++i)
        column->addWidget(groupCard(i));

    // At the maximum the button is left out. A click still depends on addImmGroup(): unless it
    // returns true, nothing is reported or rebuilt.
    if (config->groups.size() < brete::kMaxSepGroups) {
        auto *add = new QPushButton(QStringLiteral("Adicionar grupo (máx. 6)"));
        add->setObjectName(QStringLiteral("immAddGroup"));
        add->setIcon(MaterialIcons::themedIcon(QStringLiteral("add"), ThemeColor::OnSurface));
        add->setAutoDefault(false);
        connect(add, &QPushButton::clicked, this, [this] {
            if (ImmConfig *rules = m_session.editableRules(); rules && brete::addImmGroup(*rules))
                structuralEdit();
        });
        column->addWidget(add);
    }
    column->addStretch();
    return content;
}

// Needs non-null rules and a valid index, which buildContent() has made sure of. Object names
// carry the group's n, while the handlers use its position in the list; do not swap the two.
QWidget *ImmediateSeparationSheet::groupCard(int groupIndex)
{
    const brete::ImmGroup &group = m_session.editableRules()->groups.at(groupIndex);
    auto *card = new Card(QMargins(12, 10, 12, 10), 8);
    card->setObjectName(QStringLiteral("immGroup_%1").arg(group.n));
    auto *head = new QHBoxLayout;
    head->setSpacing(8);
    head->addWidget(new SepGroupBadge(brete::SepGroup{group.n, group.color}));
    head->addWidget(boldLabel(QStringLiteral("Grupo %1").arg(group.n), 14));
    head->addStretch();
    auto *addRule = new QPushButton(QStringLiteral("+ Regra"));
    addRule->setObjectName(QStringLiteral("immAddRule_%1").arg(group.n));
    addRule->setProperty("variant", QStringLiteral("text"));
    addRule->setProperty("compact", true);
    addRule->setAutoDefault(false);
    connect(addRule, &QPushButton::clicked, this, [this, groupIndex] {
        if (ImmConfig *rules = m_session.editableRules()) {
            // Added at the end, so the rules already in the group keep their indexes.
            rules->groups[groupIndex].rules.append(brete::newImmRule());
            structuralEdit();
        }
    });
    head->addWidget(addRule);
    card->content()->addLayout(head);
    for (int i = 0; i < group.rules.size(); ++i)
        card->content()->addWidget(ruleRow(groupIndex, i));
    return card;
}

// The type of the rule's field decides which operators are offered and whether the value is picked
// or typed; the operator decides whether a second value follows. A "between" rule thus gets five
// controls, another rule four.
QWidget *ImmediateSeparationSheet::ruleRow(int groupIndex, int ruleIndex)
{
    const int n = m_session.editableRules()->groups.at(groupIndex).n;
    const ImmRule &rule = m_session.editableRules()->groups.at(groupIndex).rules.at(ruleIndex);
    const ImmFieldMeta &meta = brete::fieldMeta(rule.field);
    // The rule as it stands when an edit arrives.
    const auto ruleAt = [this, groupIndex, ruleIndex]() -> ImmRule * {
        ImmConfig *rules = m_session.editableRules();
        // The indexes date from when the row was built. If the lists have become shorter since,
        // null makes the handler drop the edit. The pointer is good only within one handler, as a
        // change to the lists can move the rules.
        if (!rules || groupIndex >= rules->groups.size() || ruleIndex >= rules->groups[groupIndex].rules.size())
            return nullptr;
        return &rules->groups[groupIndex].rules[ruleIndex];
    };

    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("immRule") + suffix(n, ruleIndex));
    auto *flow = new FlowLayout(row, 6);
    flow->setContentsMargins(0, 0, 0, 0);

    auto *field = new ElidedComboBox;
    field->setObjectName(QStringLiteral("ruleField") + suffix(n, ruleIndex));
    for (const ImmFieldMeta &candidate : brete::immFields())
        field->addItem(candidate.label, candidate.key);
    field->setCurrentIndex(field->findData(meta.key));
    // activated comes only from the user's choice, so setCurrentIndex() above reports no edit. It
    // also comes when the same item is picked again.
    connect(field, &QComboBox::activated, this, [this, field, ruleAt](int index) {
        ImmRule *edited = ruleAt();
        if (!edited || index < 0)
            return;
        brete::setImmRuleField(*edited, field->itemData(index).toString());
        // The new field can be of another type, which needs other operators and another kind of
        // value control.
        structuralEdit();
    });
    flow->addWidget(field);

    auto *op = new ElidedComboBox;
    op->setObjectName(QStringLiteral("ruleOp") + suffix(n, ruleIndex));
    for (const ImmFieldOption &option : brete::immOperators(meta.type))
        op->addItem(option.label, option.value);
    op->setCurrentIndex(op->findData(rule.op));
    connect(op, &QComboBox::activated, this, [this, op, ruleAt](int index) {
        ImmRule *edited = ruleAt();
        if (!edited || index < 0)
            return;
        edited->op = op->itemData(index).toString();
        // Choosing "between" or leaving it adds or removes the second value field, hence the
        // rebuild.
        structuralEdit();
    });
    flow->addWidget(op);

    if (meta.type == ImmFieldType::Choice) {
        auto *value = new ElidedComboBox;
        value->setObjectName(QStringLiteral("ruleValue") + suffix(n, ruleIndex));
        for (const ImmFieldOption &option : meta.options)
            value->addItem(option.label, option.value);
        const int shown = value->findData(rule.value);
        // A found index is used as it is; -1 becomes 0 when there are options and stays -1 when
        // there are none.
        value->setCurrentIndex(shown >= 0 ? shown : (value->count() > 0 ? 0 : -1));
        connect(value, &QComboBox::activated, this, [this, value, ruleAt](int index) {
            ImmRule *edited = ruleAt();
            if (!edited || index < 0)
                return;
            edited->value = value->itemData(index).toString();
            structuralEdit();
        });
        flow->addWidget(value);
    } else {
        auto *value = new QLineEdit(rule.value);
        value->setObjectName(QStringLiteral("ruleValue") + suffix(n, ruleIndex));
        value->setPlaceholderText(QStringLiteral("valor"));
        value->setFixedWidth(kShortField);
        value->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        // Stored as typed, without parsing, so a half-written number such as "12," is in the rule
        // until the next key. The input hint only steers on-screen keyboards.
        connect(value, &QLineEdit::textEdited, this, [this, ruleAt](const QString &text) {
            if (ImmRule *edited = ruleAt()) {
                edited->value = text;
                m_session.rulesEdited(false);
            }
        });
        flow->addWidget(value);
    }

    if (rule.op == QLatin1String("between")) {
        auto *upper = new QLineEdit(rule.value2);
        upper->setObjectName(QStringLiteral("ruleValue2") + suffix(n, ruleIndex));
        upper->setPlaceholderText(QStringLiteral("até"));
        upper->setFixedWidth(kShortField);
        upper->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        connect(upper, &QLineEdit::textEdited, this, [this, ruleAt](const QString &text) {
            if (ImmRule *edited = ruleAt()) {
                edited->value2 = text;
                m_session.rulesEdited(false);
            }
        });
        flow->addWidget(upper);
    }

    auto *remove = new QToolButton;
    remove->setObjectName(QStringLiteral("ruleRemove") + suffix(n, ruleIndex));
    remove->setProperty("variant", QStringLiteral("icon"));
    remove->setIcon(MaterialIcons::themedIcon(QStringLiteral("close"), ThemeColor::Muted));
    remove->setIconSize(QSize(18, 18));
    remove->setToolTip(QStringLiteral("Remover regra"));
    remove->setFixedHeight(field->sizeHint().height()); // in line with the fields
    // Removing rule 0 of three moves the others from 1 and 2 to 0 and 1. The rebuild gives their
    // handlers the new indexes; without it they would edit the wrong rule.
    connect(remove, &QToolButton::clicked, this, [this, groupIndex, ruleIndex] {
        ImmConfig *rules = m_session.editableRules();
        if (!rules || groupIndex >= rules->groups.size() || ruleIndex >= rules->groups[groupIndex].rules.size())
            return;
        rules->groups[groupIndex].rules.removeAt(ruleIndex);
        structuralEdit();
    });
    flow->addWidget(remove);
    return row;
}

// The session must outlive the sheet, which holds a reference to it. The sheet can be destroyed
// with its parent while the dialog is open, so it is looked at again through the QPointer before
// it is deleted.
QCoro::Task<> openImmediateSeparationSheet(QWidget *parent, brete::SeparationSession &session)
{
    QPointer<ImmediateSeparationSheet> sheet = new ImmediateSeparationSheet(session, parent);
    ImmediateSeparationSheet *opened = sheet;
    co_await openDialog(opened);
    if (sheet)
        sheet->deleteLater();
}

// --- ImmediateSeparationBadge ---------------------------------------------------------------

ImmediateSeparationBadge::ImmediateSeparationBadge(brete::SeparationSession &session, ValuesSource values,
                                                   QWidget *parent)
    : QWidget(parent)
    , m_session(session)
    , m_values(std::move(values))
{
    setObjectName(QStringLiteral("immBadge"));
    // Only the session's changes are listened to here; the values have no signal and are read at
    // each refresh. The source is called from this constructor already, so it must be ready by
    // then.
    connect(&m_session, &brete::SeparationSession::changed, this, &ImmediateSeparationBadge::refresh);
    refresh();
}

// The session matches the current values against the rules, and m_pick turns the hits into what
// the badge shows. An empty m_info means there is nothing to show, and the badge hides.
void ImmediateSeparationBadge::refresh()
{
    const QList<brete::ImmHit> hits = m_session.immHits(brete::immSnapshot(m_values()));
    m_info = m_pick.badgeFor(hits);
    // Not yet placed: shown with its parent, never as a window of its own.
    if (parentWidget() || !m_info)
        setVisible(m_info.has_value());
    setCursor(m_info && m_info->several ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setToolTip(m_info && m_info->several ? QStringLiteral("Vários grupos batem") : QString());
    // The width in sizeHint() depends on the text, so the layout has to ask for it again.
    updateGeometry();
    update();
}

// Passes the current hits to m_pick only; the badge itself changes at the next refresh().
void ImmediateSeparationBadge::syncHits()
{
    m_pick.sync(m_session.immHits(brete::immSnapshot(m_values())));
}

// The pick comes before refresh(), which reads it through badgeFor(), and the signal comes last,
// so listeners find the badge already up to date.
void ImmediateSeparationBadge::pickGroup(int n)
{
    m_pick.pick(n);
    refresh();
    Q_EMIT groupPicked(n);
}

// The font must match the one in paintEvent(), or the text may not fit. A text 30 wide asks for
// 44, 7 to spare on each side, unless kSize is larger.
QSize ImmediateSeparationBadge::sizeHint() const
{
    QFont font = this->font();
    font.setPixelSize(13);
    font.setWeight(QFont::ExtraBold);
    const int text = m_info ? QFontMetrics(font).horizontalAdvance(m_info->text) : 0;
    return QSize(qMax(SepGroupBadge::kSize, text + 14), SepGroupBadge::kSize);
}

void ImmediateSeparationBadge::paintEvent(QPaintEvent *)
{
    if (!m_info)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour(m_info->color);
    QColor tint = colour;
    tint.setAlphaF(0.16f);
    painter.setBrush(tint);
    painter.setPen(QPen(colour, 1.5));
    // The pen is 1.5 wide and drawn half to each side of the line; moving the line in by 0.75
    // keeps the outline inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
    QFont font = this->font();
    font.setPixelSize(13);
    font.setWeight(QFont::ExtraBold);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(rect(), Qt::AlignCenter, m_info->text);
}

void ImmediateSeparationBadge::mouseReleaseEvent(QMouseEvent *event)
{
    // As with a button, a release outside the badge does nothing. The returned task is dropped,
    // yet the coroutine runs on: QCoro starts it at once and resumes it when the dialog ends.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_info &&
        m_info->several)
        openChooser();
}

// Lists the matching groups with their reasons and lets the user pick one. Closing the sheet
// without a choice leaves the pick as it was. m_choosing keeps a second chooser from opening
// meanwhile.
QCoro::Task<> ImmediateSeparationBadge::openChooser()
{
    if (!m_info || !m_info->several || m_choosing)
        co_return;
    QPointer<ImmediateSeparationBadge> self(this);
    m_choosing = true;
    // A copy, because refresh() may replace m_info while the chooser is being built or is open.
    const QList<brete::ImmHit> hits = m_info->hits;
    QPointer<BottomSheet> sheet = new BottomSheet(this, 480);
    sheet->setObjectName(QStringLiteral("immChooser"));
    sheet->setWindowTitle(QStringLiteral("Separação imediata"));
    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(16, 4, 16, 16);
    column->setSpacing(4);
    column->addWidget(new DragHandle);
    QLabel *title = boldLabel(QStringLiteral("Vários grupos batem — escolha:"), 15);
    title->setContentsMargins(4, 4, 4, 8);
    column->addWidget(title);
    for (const brete::ImmHit &hit : hits) {
        auto *entry = new QPushButton;
        entry->setObjectName(QStringLiteral("immChoice_%1").arg(hit.group.n));
        entry->setProperty("variant", QStringLiteral("text"));
        entry->setAutoDefault(false);
        entry->setCursor(Qt::PointingHandCursor);
        auto *row = new QHBoxLayout(entry);
        row->setContentsMargins(8, 6, 8, 6);
        row->setSpacing(12);
        row->addWidget(new SepGroupBadge(brete::SepGroup{hit.group.n, hit.group.color}));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        QLabel *name = boldLabel(QStringLiteral("Grupo %1").arg(hit.group.n), 14);
        name->setProperty("role", QString());
        QLabel *reasons = makeDescription(hit.reasons.join(QStringLiteral(" · ")));
        reasons->setObjectName(QStringLiteral("immChoiceReasons_%1").arg(hit.group.n));
        texts->addWidget(name);
        texts->addWidget(reasons);
        row->addLayout(texts, 1);
        // Lets clicks on the labels through to the button under them.
        for (QLabel *label : {name, reasons})
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
        // A push button takes its size hint from its own text and icon, not from a layout inside
        // it, so without this the two lines of text could be cut off.
        entry->setMinimumHeight(row->sizeHint().height());
        const int n = hit.group.n;
        // The sheet is the context object, so the connection ends with it. The pick is made before
        // accept() ends the wait below.
        connect(entry, &QPushButton::clicked, sheet, [this, sheet, n] {
            pickGroup(n);
            sheet->accept();
        });
        column->addWidget(entry);
    }
    BottomSheet *opened = sheet;
    co_await openDialog(opened);
    if (sheet)
        sheet->deleteLater();
    // The badge may have gone while the chooser was open, and the flag with it.
    if (self)
        m_choosing = false;
}

} // namespace bovira
