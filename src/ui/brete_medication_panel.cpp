/*
 * Shows the medicines of a farm as tickable cards grouped under headings, and lets the user add,
 * edit and delete them. The panel holds the state (entries, ticked ids, weight, editable flag),
 * and the cards are short-lived views made from it. A change to the entries, the weight or the
 * editable flag goes through rebuild(), which makes a new list of cards, while a change of ticks
 * alone is pushed to the cards in place. A card click comes back through toggle(), and its menu
 * button opens the editor. Work that waits for the catalogue or a dialog checks that the panel
 * still exists before touching it again.
 */
#include "ui/brete_medication_panel.h"

#include "config/bovira_theme.h"
#include "data/brete/medication_catalogue.h"
#include "data/brete/medication_dosing.h"
#include "data/brete/separation_values.h"
#include "ui/widgets/dialog_result.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/material_icons.h"
#include "ui/widgets/medication_edit_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextLayout>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include <exception>

namespace bovira {

namespace {

using brete::MedicationCardInfo;

// Pixel measures shared by layoutText(), which works out the card's height, and paintEvent(),
// which draws into it. Both must use the same paddings and gaps, or the text no longer fits the
// fixed size.
constexpr int kPadLeft = 14;
constexpr int kPadRight = 8;
constexpr int kPadTop = 8;
constexpr int kPadBottom = 10;
constexpr int kMenuSize = 22;
constexpr int kBarWidth = 4;
constexpr int kPanelRadius = 10;

QFont sized(const QFont &base, int pixelSize, QFont::Weight weight)
{
    QFont font = base;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// A null value reads as an empty string, so callers need just one isEmpty() test.
QString textOf(const Json &entry, std::string_view key)
{
    const Json &value = brete::jsonMember(entry, key);
    return value.is_null() ? QString() : brete::jsonValueText(value);
}

} // namespace

// --- MedicationCard -----------------------------------------------------------------

MedicationCard::MedicationCard(MedicationCardInfo info, bool ticked, bool editable, QWidget *parent)
    : QWidget(parent)
    , m_info(std::move(info))
    , m_ticked(ticked)
    , m_editable(editable)
{
    setObjectName(QStringLiteral("medCard_") + m_info.id);
    // Makes Qt repaint the card when the pointer enters or leaves; the hover fill in paintEvent()
    // depends on it.
    setAttribute(Qt::WA_Hover);
    if (isTickable())
        setCursor(Qt::PointingHandCursor);
    // Decided once per card: when the panel's editable flag changes, rebuild() makes new cards
    // instead of changing these.
    if (m_editable) {
        m_menu = new QToolButton(this);
        m_menu->setObjectName(QStringLiteral("medCardMenu"));
        m_menu->setProperty("variant", QStringLiteral("icon"));
        m_menu->setIcon(MaterialIcons::themedIcon(QStringLiteral("more_vert"), ThemeColor::Muted));
        m_menu->setIconSize(QSize(16, 16));
        m_menu->setFixedSize(kMenuSize, kMenuSize);
        m_menu->setToolTip(QStringLiteral("Editar"));
        m_menu->setCursor(Qt::PointingHandCursor);
        // Pushed 4 px into the top and right paddings: the left edge is at kWidth - 8 - 22 + 4, so
        // the right edge ends 4 px from the card's side.
        m_menu->move(kWidth - kPadRight - kMenuSize + 4, kPadTop - 4);
        connect(m_menu, &QToolButton::clicked, this, &MedicationCard::editRequested);
    }
    // Must run before setFixedSize(), since it sets m_height.
    layoutText();
    setFixedSize(kWidth, m_height);
}

// Repaints without a new layout, because the tick changes colours and the outline but not the
// size. It emits nothing.
void MedicationCard::setTicked(bool ticked)
{
    if (m_ticked == ticked)
        return;
    m_ticked = ticked;
    update();
}

QSize MedicationCard::sizeHint() const
{
    return QSize(kWidth, m_height);
}

// Breaks the name into at most two lines and adds up the card's height. With two name lines, main
// text, formula and cost, the height is 8 + 2 name lines + 4 + main line + 2 × (2 + small line) +
// 10.
void MedicationCard::layoutText()
{
    // The menu button takes its width from the name: 14 + 8 + 22 = 44 px are lost on an editable
    // card, 22 px on others.
    const int nameWidth = kWidth - kPadLeft - kPadRight - (m_editable ? kMenuSize : 0);
    const QFont nameFont = sized(font(), 13, QFont::DemiBold);
    const QFontMetrics nameMetrics(nameFont);
    m_nameLines.clear();
    QTextLayout layout(m_info.name, nameFont);
    layout.beginLayout();
    while (m_nameLines.size() < 2) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // Setting the width is what breaks the text, so textStart() and textLength() are read
        // after it.
        line.setLineWidth(nameWidth);
        if (m_nameLines.size() == 1) {
            // The second line takes the rest, cut when it does not fit.
            const QString rest = m_info.name.mid(line.textStart()).trimmed();
            m_nameLines.append(nameMetrics.elidedText(rest, Qt::ElideRight, nameWidth));
            break;
        }
        m_nameLines.append(m_info.name.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    // Keeps at least one line, so a card without a name is as tall as one with a short name.
    if (m_nameLines.isEmpty())
        m_nameLines.append(QString());

    int height = kPadTop + int(m_nameLines.size()) * nameMetrics.height();
    if (!m_info.mainText.isEmpty())
        height += 4 + QFontMetrics(sized(font(), 18, QFont::ExtraBold)).height();
    const int small = QFontMetrics(sized(font(), 11, QFont::Normal)).height();
    if (!m_info.formula.isEmpty())
        height += 2 + small;
    if (!m_info.cost.isEmpty())
        height += 2 + small;
    m_height = height + kPadBottom;
}

void MedicationCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor primary = BoviraTheme::kPrimary;
    // The inset of 0.75 is half the widest pen (1.5), so the outline stays inside the widget and
    // is not cut at its edges.
    const QRectF frame = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    QPainterPath outline;
    outline.addRoundedRect(frame, kPanelRadius, kPanelRadius);

    QColor fill = BoviraTheme::surfaceOf(this);
    // The tint is only 12% opaque, so the plain surface is painted beneath it first. A ticked card
    // shows no hover fill, as this branch comes first.
    if (m_ticked) {
        QColor tint = primary;
        tint.setAlphaF(0.12f);
        painter.fillPath(outline, fill);
        fill = tint;
    } else if (underMouse() && isTickable()) {
        fill = BoviraTheme::surface2Of(this);
    }
    painter.fillPath(outline, fill);

    // The kind's bar along the left edge.
    painter.save();
    // The clip rounds the bar's corners to match the card. It is lifted again before the outline
    // is drawn, as it would cut off the outer half of that stroke.
    painter.setClipPath(outline);
    painter.fillRect(QRectF(0, 0, kBarWidth, height()), QColor::fromRgba(m_info.kindColor));
    painter.restore();

    painter.setPen(QPen(m_ticked ? primary : BoviraTheme::borderOf(this), m_ticked ? 1.5 : 1.0));
    painter.drawPath(outline);

    // Leaves out the menu button's width: the name lines were already cut to the narrower width in
    // layoutText(), and the lines below the name may use the full one.
    const int textWidth = kWidth - kPadLeft - kPadRight;
    int y = kPadTop;
    const QFont nameFont = sized(font(), 13, QFont::DemiBold);
    const QFontMetrics nameMetrics(nameFont);
    painter.setFont(nameFont);
    painter.setPen(BoviraTheme::onSurfaceOf(this));
    for (const QString &line : m_nameLines) {
        painter.drawText(QRect(kPadLeft, y, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += nameMetrics.height();
    }
    if (!m_info.mainText.isEmpty()) {
        const QFont mainFont = sized(font(), 18, QFont::ExtraBold);
        const QFontMetrics mainMetrics(mainFont);
        y += 4;
        painter.setFont(mainFont);
        painter.setPen(primary);
        painter.drawText(QRect(kPadLeft, y, textWidth, mainMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         mainMetrics.elidedText(m_info.mainText, Qt::ElideRight, textWidth));
        y += mainMetrics.height();
    }
    const QFont smallFont = sized(font(), 11, QFont::Normal);
    const QFontMetrics smallMetrics(smallFont);
    painter.setFont(smallFont);
    painter.setPen(BoviraTheme::mutedOf(this));
    // Empty lines are skipped along with their 2 px gap, just as layoutText() leaves them out of
    // the height.
    for (const QString &line : {m_info.formula, m_info.cost}) {
        if (line.isEmpty())
            continue;
        y += 2;
        painter.drawText(QRect(kPadLeft, y, textWidth, smallMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         smallMetrics.elidedText(line, Qt::ElideRight, textWidth));
        y += smallMetrics.height();
    }
}

// Accepting the press keeps it from the parent and brings the matching release to this card.
void MedicationCard::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

// Counts as a click when the left button went down on the card and comes up inside it; dragging
// out before letting go cancels it.
void MedicationCard::mouseReleaseEvent(QMouseEvent *event)
{
    const bool tapped = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (tapped && isTickable())
        Q_EMIT clicked();
}

// --- BreteMedicationPanel -------------------------------------------------------------

BreteMedicationPanel::BreteMedicationPanel(CatalogueProvider catalogue, QString farmId, bool readOnly,
                                           QWidget *parent)
    : Card(QMargins(12, 10, 12, 12), 8, parent)
    , m_catalogue(std::move(catalogue))
    , m_farmId(std::move(farmId))
    , m_readOnly(readOnly)
    , m_editable(!readOnly)
    , m_add(new QPushButton(QStringLiteral("+ Adicionar")))
    , m_empty(makeDescription(QStringLiteral("Nenhum medicamento nesta fazenda. Cadastre o que vocês usam.")))
{
    setObjectName(QStringLiteral("medicationPanel"));
    auto *title = new QLabel(QStringLiteral("Medicamentos"));
    title->setObjectName(QStringLiteral("medPanelTitle"));
    title->setFont(sized(title->font(), 15, QFont::Bold));
    m_add->setObjectName(QStringLiteral("medAddButton"));
    m_add->setProperty("variant", QStringLiteral("text"));
    m_add->setProperty("compact", true);
    m_add->setCursor(Qt::PointingHandCursor);
    // Called without an entry, which opens the editor for a new medicine.
    connect(m_add, &QPushButton::clicked, this, [this] { openEditor(); });
    auto *head = new QHBoxLayout;
    head->setContentsMargins(0, 0, 0, 0);
    head->addWidget(title);
    head->addStretch();
    head->addWidget(m_add);

    m_empty->setObjectName(QStringLiteral("medEmptyLine"));
    m_empty->setWordWrap(true);
    // One holder for the whole life of the panel: the lists inside it are
    // made again. The cards take the room they need, all of them: the page
    // scrolls, never a box inside it, so every card can be seen whole and
    // ticked where it shows.
    m_holder = new QWidget;
    m_holder->setObjectName(QStringLiteral("medHolder"));
    auto *holderColumn = new QVBoxLayout(m_holder);
    holderColumn->setContentsMargins(0, 0, 0, 0);

    content()->addLayout(head);
    content()->addWidget(m_empty);
    content()->addWidget(m_holder);
    // Comes last because it uses the add button, the empty line and the holder's layout.
    rebuild();
}

// Ticks are kept by id apart from the entries, so they survive a new list: a medicine that is
// still there comes back ticked.
void BreteMedicationPanel::setVaccines(QList<Json> vaccines)
{
    m_vaccines = std::move(vaccines);
    rebuild();
}

// Without a catalogue, or when the listing throws, the entries already shown stay.
QCoro::Task<> BreteMedicationPanel::load(QString sessionId)
{
    QPointer<BreteMedicationPanel> self(this);
    QList<Json> loaded;
    try {
        // The local shared pointer keeps the catalogue alive during the wait, even if the panel
        // goes away.
        const std::shared_ptr<brete::MedicationCatalogue> catalogue = m_catalogue();
        if (!catalogue)
            co_return;
        loaded = co_await catalogue->listVaccines(sessionId, m_farmId);
    } catch (const std::exception &) {
        co_return;
    }
    if (self)
        setVaccines(std::move(loaded));
}

void BreteMedicationPanel::setWeightText(const QString &text)
{
    setWeightKg(brete::parseTypedDecimal(text));
}

// The cards' texts are worked out from the weight, so a new value needs new cards. Typing that
// parses to the same number returns early and leaves them alone.
void BreteMedicationPanel::setWeightKg(std::optional<double> kg)
{
    if (kg == m_weightKg)
        return;
    m_weightKg = kg;
    rebuild();
}

void BreteMedicationPanel::setEditable(bool editable)
{
    // Read-only wins: on such a panel a call with true still gives false, and nothing is rebuilt.
    editable = editable && !m_readOnly;
    if (editable == m_editable)
        return;
    m_editable = editable;
    rebuild();
}

// Sets the ticks from outside without emitting selectionChanged(), unlike clearSelection() and
// toggle(). The order of ids counts in the comparison. Cards without an id stay unticked.
void BreteMedicationPanel::setSelectedIds(QStringList ids)
{
    if (ids == m_selected)
        return;
    m_selected = std::move(ids);
    for (MedicationCard *card : cards())
        card->setTicked(!card->info().id.isEmpty() && m_selected.contains(card->info().id));
}

void BreteMedicationPanel::clearSelection()
{
    if (m_selected.isEmpty())
        return;
    m_selected.clear();
    for (MedicationCard *card : cards())
        card->setTicked(false);
    Q_EMIT selectionChanged(m_selected);
}

void BreteMedicationPanel::toggle(const QString &id)
{
    if (!m_editable || id.isEmpty())
        return;
    // removeOne() gives false when the id was not ticked, and then it is added at the end. With a
    // and b ticked, toggling a leaves b; toggling it again gives b, a.
    if (!m_selected.removeOne(id))
        m_selected.append(id);
    for (MedicationCard *card : cards()) {
        if (card->info().id == id)
            card->setTicked(m_selected.contains(id));
    }
    Q_EMIT selectionChanged(m_selected);
}

// Searches the current list and not the holder, where an old list may still be waiting for its
// deletion.
QList<MedicationCard *> BreteMedicationPanel::cards() const
{
    return m_list ? m_list->findChildren<MedicationCard *>() : QList<MedicationCard *>();
}

// Makes all the cards again from the panel's state, so callers update the entries, ticks, weight
// or flag first.
void BreteMedicationPanel::rebuild()
{
    m_add->setVisible(m_editable);
    m_empty->setVisible(m_vaccines.isEmpty());
    m_holder->setVisible(!m_vaccines.isEmpty());

    // The old list goes once the event that led here has been handled (a
    // card may be the sender); it stays inside the panel until then.
    if (m_list) {
        // Taken out of the layout and hidden at once, so the old list takes no room beside the new
        // one while it waits to be deleted.
        m_holder->layout()->removeWidget(m_list);
        m_list->hide();
        m_list->deleteLater();
    }
    auto *list = new QWidget(m_holder);
    list->setObjectName(QStringLiteral("medList"));
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    for (const brete::MedicationGroup &group : brete::groupMedications(m_vaccines)) {
        auto *heading = new QLabel(group.heading);
        heading->setObjectName(QStringLiteral("medHeading_") + group.code);
        heading->setTextFormat(Qt::PlainText);
        heading->setProperty("role", QStringLiteral("muted"));
        heading->setFont(sized(heading->font(), 11, QFont::Bold));
        column->addWidget(heading);
        auto *flowBox = new QWidget;
        auto *flow = new FlowLayout(flowBox, 8);
        flow->setContentsMargins(0, 0, 0, 4);
        for (const Json &entry : group.entries) {
            const MedicationCardInfo info = brete::medicationCardInfo(entry, m_weightKg);
            auto *card = new MedicationCard(info, !info.id.isEmpty() && m_selected.contains(info.id), m_editable);
            connect(card, &MedicationCard::clicked, this, [this, id = info.id] { toggle(id); });
            // The entry is captured by value, because m_vaccines may be replaced or changed while
            // the card or its editor is open.
            connect(card, &MedicationCard::editRequested, this, [this, entry] { openEditor(entry); });
            flow->addWidget(card);
        }
        column->addWidget(flowBox);
    }
    m_holder->layout()->addWidget(list);
    // A child made after its parent is already visible starts hidden, so it is shown explicitly.
    list->show();
    m_list = list;
}

QCoro::Task<> BreteMedicationPanel::openEditor(std::optional<Json> existing)
{
    co_await runEditor(std::move(existing));
}

// Runs the dialog and then deletes or saves what the user chose. editorFinished() is also emitted
// for a read-only panel, a cancelled dialog and a failed save, so it marks the end of editing and
// not its success.
QCoro::Task<> BreteMedicationPanel::runEditor(std::optional<Json> existing)
{
    if (m_readOnly) {
        Q_EMIT editorFinished();
        co_return;
    }
    QPointer<BreteMedicationPanel> self(this);
    QStringList units;
    // The units in use are offered in the dialog; an entry without one counts as ml.
    for (const Json &entry : std::as_const(m_vaccines)) {
        const QString unit = textOf(entry, "volume_unit");
        units.append(unit.isEmpty() ? QStringLiteral("ml") : unit);
    }
    // Stays empty when a medicine is being added; canDelete is then false too.
    std::optional<brete::MedicationDraft> initial;
    if (existing)
        initial = brete::MedicationDraft::fromMap(*existing);
    const QStringList offered = brete::mergeVolumeUnits(units);
    const std::optional<double> weightKg = m_weightKg;
    const bool canDelete = existing.has_value();
    const std::optional<MedicationEditOutcome> outcome =
        co_await showMedicationEditDialog(this, initial, offered, weightKg, canDelete);
    if (!self)
        co_return;
    if (!outcome) {
        Q_EMIT editorFinished();
        co_return;
    }

    try {
        if (outcome->deleted) {
            const QString id = existing ? textOf(*existing, "id") : QString();
            if (!id.isEmpty()) {
                const bool confirmed = co_await confirmDelete();
                if (!self)
                    co_return;
                if (confirmed) {
                    const std::shared_ptr<brete::MedicationCatalogue> catalogue = m_catalogue();
                    co_await catalogue->deleteVaccine(m_farmId, id);
                    if (!self)
                        co_return;
                    // Runs after the catalogue has finished deleting, so an exception there leaves
                    // the entries and ticks untouched.
                    m_vaccines.removeIf([&id](const Json &entry) { return textOf(entry, "id") == id; });
                    const bool wasTicked = m_selected.removeOne(id);
                    // Entries and ticks are both updated before the cards are made and the signals
                    // go out, so listeners find the panel consistent.
                    rebuild();
                    Q_EMIT catalogueChanged();
                    if (wasTicked)
                        Q_EMIT selectionChanged(m_selected);
                }
            }
        } else if (outcome->draft) {
            const brete::MedicationFields fields = brete::MedicationFields::fromDraft(
                *outcome->draft, m_farmId, QUuid::createUuid().toString(QUuid::WithoutBraces));
            const std::shared_ptr<brete::MedicationCatalogue> catalogue = m_catalogue();
            const Json saved = co_await catalogue->saveVaccine(fields);
            if (!self)
                co_return;
            // The id comes from the entry the catalogue gave back, and decides whether it replaces
            // an entry in place or joins the end.
            const QString id = textOf(saved, "id");
            auto found = std::find_if(m_vaccines.begin(), m_vaccines.end(),
                                      [&id](const Json &entry) { return textOf(entry, "id") == id; });
            if (found != m_vaccines.end())
                *found = saved;
            else
                m_vaccines.append(saved);
            // Saving also ticks the medicine, even after an edit of one that was not ticked. If it
            // was ticked already, selectionChanged() is not emitted.
            const bool ticks = !id.isEmpty() && !m_selected.contains(id);
            if (ticks)
                m_selected.append(id);
            rebuild();
            Q_EMIT catalogueChanged();
            if (ticks)
                Q_EMIT selectionChanged(m_selected);
        }
    } catch (const std::exception &) {
        // The list stays as it was; the catalogue keeps queued what it could not send.
    }
    if (self)
        Q_EMIT editorFinished();
}

// Gives true only when the confirm button was clicked; closing the box in another way, or losing
// it with the panel, gives false.
QCoro::Task<bool> BreteMedicationPanel::confirmDelete()
{
    // The box is a child of the panel and can be deleted with it during the wait, so it is checked
    // again before use.
    QPointer<QMessageBox> box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("deleteMedicationDialog"));
    box->setIcon(QMessageBox::NoIcon);
    box->setWindowTitle(QStringLiteral("Excluir medicamento"));
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Excluir medicamento"));
    box->setInformativeText(QStringLiteral("Excluir este medicamento do catálogo? O histórico dos animais permanece."));
    QPushButton *cancel = box->addButton(QStringLiteral("Cancelar"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelDeleteMedication"));
    QPushButton *confirm = box->addButton(QStringLiteral("Excluir"), QMessageBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("confirmDeleteMedication"));
    confirm->setProperty("variant", QStringLiteral("dangerFilled"));
    // Enter and Escape both lead to cancel, so deleting takes a deliberate choice.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    QMessageBox *opened = box;
    co_await openDialog(opened);
    bool confirmed = false;
    if (box) {
        confirmed = box->clickedButton() == confirm;
        box->deleteLater();
    }
    co_return confirmed;
}

} // namespace bovira
