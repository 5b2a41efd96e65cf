#include "ui/widgets/elided_combo_box.h"

#include "config/bovira_theme.h"
#include "ui/widgets/material_icons.h"

#include <QCompleter>
#include <QEvent>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QLineEdit>
#include <QFrame>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include <algorithm>

namespace bovira {

ElidedComboBox::ElidedComboBox(QWidget *parent)
    : QComboBox(parent)
{
    // Long choices are cut rather than widening the form around the field
    // (see sizeHint).
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The theme leaves the arrow out: paintEvent draws it.
    setProperty("ownArrow", true);
}

void ElidedComboBox::setMinimumChars(int characters)
{
    characters = std::max(0, characters);
    if (characters == m_minimumChars)
        return;
    m_minimumChars = characters;
    updateGeometry();
}

QSize ElidedComboBox::sizeHint() const
{
    // Room for the shortest text the field must show whole, an icon beside
    // it, and the style's frame, padding and arrow around them.
    const QFontMetrics metrics = fontMetrics();
    const QSize icon = iconSize();
    int width = m_minimumChars * metrics.horizontalAdvance(QLatin1Char('X')) + icon.width() + 4;
    if (!placeholderText().isEmpty())
        width = std::max(width, metrics.boundingRect(placeholderText()).width());
    const int height = std::max({metrics.height(), 14, icon.height()}) + 2;
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return style()->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(width, height), this);
}

QSize ElidedComboBox::minimumSizeHint() const
{
    return sizeHint();
}

bool ElidedComboBox::popupBuilt() const
{
    // QComboBox keeps its pop-up list in a frame of its own, its child.
    return findChild<QFrame *>(QString(), Qt::FindDirectChildrenOnly) != nullptr;
}

void ElidedComboBox::changeEvent(QEvent *event)
{
    // QComboBox answers a change of style, palette or font by building its
    // pop-up list to pass the change on; with the style sheet, each of them
    // comes every time the form around the field is put together. Until the
    // list is first needed there is nothing to pass on.
    bool *deferred = nullptr;
    switch (event->type()) {
    case QEvent::StyleChange:
        deferred = &m_styleChanged;
        break;
    case QEvent::PaletteChange:
        deferred = &m_paletteChanged;
        break;
    case QEvent::FontChange:
        deferred = &m_fontChanged;
        break;
    default:
        break;
    }
    if (deferred && !popupBuilt()) {
        *deferred = true;
        // A searchable drop-down's field still follows the new style or
        // font at once: QComboBox places it as on a resize.
        if (lineEdit()) {
            QResizeEvent resize(size(), size());
            QComboBox::resizeEvent(&resize);
        }
        QWidget::changeEvent(event);
        return;
    }
    QComboBox::changeEvent(event);
}

void ElidedComboBox::showPopup()
{
    for (auto [changed, type] : {std::pair{&m_styleChanged, QEvent::StyleChange},
                                 std::pair{&m_paletteChanged, QEvent::PaletteChange},
                                 std::pair{&m_fontChanged, QEvent::FontChange}}) {
        if (!*changed)
            continue;
        *changed = false;
        QEvent change(type);
        QComboBox::changeEvent(&change);
    }
    QComboBox::showPopup();
}

void ElidedComboBox::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    if (currentIndex() < 0 && !placeholderText().isEmpty()) {
        option.palette.setBrush(QPalette::ButtonText, option.palette.placeholderText());
        option.currentText = placeholderText();
    }
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, field.width());
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    // The list's arrow, which the theme's style sheet leaves out.
    constexpr int kArrowSide = 22;
    const QRect button = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, this);
    const int side = std::min({kArrowSide, button.width(), button.height()});
    QColor color = BoviraTheme::mutedOf(this);
    if (!isEnabled())
        color.setAlphaF(0.38f);
    MaterialIcons::paint(painter, QRect(button.center().x() - side / 2, button.center().y() - side / 2 + 1, side, side),
                         QStringLiteral("arrow_drop_down"), color);
}

FormComboBox::FormComboBox(const char *objectName, QWidget *parent)
    : ElidedComboBox(parent)
{
    setObjectName(QLatin1String(objectName));
    setFocusPolicy(Qt::StrongFocus);
}

namespace {

// While a searchable drop-down shows its item that stands for none ("—"),
// that item's text is not part of a search: the first character typed (or
// text pasted) replaces it, wherever the field was clicked, rather than
// being added after it. Keys reach the line edit through the drop-down (its
// focus proxy) or straight, so both are watched.
class NoneTextReplacer : public QObject
{
public:
    explicit NoneTextReplacer(QComboBox *combo)
        : QObject(combo)
        , m_combo(combo)
    {
        combo->installEventFilter(this);
        combo->lineEdit()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<const QKeyEvent *>(event);
        const QString text = key->text();
        const bool types = !text.isEmpty() && text.at(0).isPrint();
        if ((types || key->matches(QKeySequence::Paste)) && showsNone())
            m_combo->lineEdit()->selectAll();
        return false;
    }

private:
    // The current item stands for no value and the field shows its text
    // untouched.
    bool showsNone() const
    {
        const int index = m_combo->currentIndex();
        return index >= 0 && !m_combo->itemData(index).isValid()
               && m_combo->lineEdit()->text() == m_combo->itemText(index);
    }

    QComboBox *m_combo;
};

} // namespace

void makeSearchable(QComboBox *combo)
{
    auto *completer = new QCompleter(combo->model(), combo);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    completer->setMaxVisibleItems(12);
    // The field is given rather than made by setEditable(), which builds the
    // pop-up list at once: that list (a list view with its scroll bars) would
    // then be styled again each time the form around the drop-down is put
    // together (the animal form's two parent lists took more than half of
    // its making). Given its completer first, the field gets no default one
    // from the drop-down.
    auto *field = new QLineEdit(combo);
    field->setCompleter(completer);
    combo->setLineEdit(field);
    combo->setInsertPolicy(QComboBox::NoInsert);
    // Picking a completion chooses the drop-down's item.
    combo->setCompleter(completer);
    new NoneTextReplacer(combo);
    // A long choice shows its beginning (its uid) while the field is not
    // being typed in, and whole in the tooltip.
    const auto showStart = [field] {
        if (!field->hasFocus())
            field->setCursorPosition(0);
    };
    QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [combo, showStart](int index) {
        showStart();
        combo->setToolTip(index >= 0 ? combo->itemData(index, Qt::ToolTipRole).toString() : QString());
    });
    QObject::connect(combo->model(), &QAbstractItemModel::modelReset, field, showStart, Qt::QueuedConnection);
    QObject::connect(field, &QLineEdit::editingFinished, combo, [combo] {
        const QString shown = combo->currentIndex() >= 0 ? combo->itemText(combo->currentIndex()) : QString();
        if (combo->lineEdit()->text() != shown)
            combo->lineEdit()->setText(shown);
        combo->lineEdit()->setCursorPosition(0);
    });
}

ChoiceListModel::ChoiceListModel(QString noneLabel, QObject *parent)
    : QAbstractListModel(parent)
    , m_noneLabel(std::move(noneLabel))
{
}

void ChoiceListModel::setChoices(QList<Choice> choices)
{
    beginResetModel();
    m_choices = std::move(choices);
    m_rows.clear();
    m_rows.reserve(m_choices.size());
    for (qsizetype i = 0; i < m_choices.size(); ++i)
        m_rows.insert(m_choices.at(i).value, int(i) + offset());
    endResetModel();
}

int ChoiceListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_choices.size()) + offset();
}

QVariant ChoiceListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    // The text a searchable drop-down's field shows and completes is the
    // edit role's.
    if (index.row() < offset())
        return role == Qt::DisplayRole || role == Qt::EditRole ? QVariant(m_noneLabel) : QVariant();
    const Choice &choice = m_choices.at(index.row() - offset());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::ToolTipRole:
        return choice.label;
    case Qt::UserRole:
        return choice.value;
    default:
        return {};
    }
}

} // namespace bovira
