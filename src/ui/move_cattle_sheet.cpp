/*
 * Lets the user pick one paddock from a list and moves a fixed set of animals into it, in a bottom
 * sheet whose visible parts follow from a few state fields. The constructor starts load(), which
 * defers readPaddocks() to the event loop; that fills m_paddocks or m_loadError and rebuilds the
 * list. A selection change writes m_chosen, which confirm() looks up in m_paddocks before it
 * awaits the repository. These steps end in render(), the one place that decides what is shown and
 * enabled. showMoveCattleSheet() wraps it all in a task that tells whether the sheet was accepted.
 */
#include "ui/move_cattle_sheet.h"

#include "config/bovira_theme.h"
#include "data/db/app_database.h"
#include "data/movement/movement_repository.h"
#include "providers/service_container.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/card.h"
#include "ui/widgets/dialog_result.h"
#include "ui/widgets/form_card.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/spinner.h"
#include "util/attempt.h"
#include "util/errors.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace bovira {

namespace {

// fillList() stores the paddock's id and subtitle under these roles beside the display name; the
// selection handler reads the id back and the delegate reads the subtitle.
constexpr int kIdRole = Qt::UserRole + 1;
constexpr int kSubtitleRole = Qt::UserRole + 2;

// One paddock of the list: a radio mark in the primary colour (filled for
// the chosen paddock), the name and, under it, the muted subtitle. The
// chosen entry stands on the selected-item colour of the theme.
class PaddockEntryDelegate : public QStyledItemDelegate
{
public:
    static constexpr int kHeight = 56;
    static constexpr int kRadio = 20;

    using QStyledItemDelegate::QStyledItemDelegate;

    // The height is the same for each row, which setUniformItemSizes(true) on the list relies on.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return {option.rect.width(), kHeight};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QWidget *view = option.widget;
        const bool chosen = option.state.testFlag(QStyle::State_Selected);
        const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
        const QRect rect = option.rect;
        // The view paints its other rows with the same painter, so pen, brush, font and render
        // hint are put back at the end.
        painter->save();
        // A row both chosen and hovered keeps the chosen colour.
        if (chosen)
            painter->fillRect(rect, BoviraTheme::railSelectedBgOf(view));
        else if (hovered)
            painter->fillRect(rect, BoviraTheme::surface2Of(view));

        painter->setRenderHint(QPainter::Antialiasing);
        // Centres the mark in the row: with top 0 and height 56, center().y() is 27, so the mark
        // starts at 27 - 10 + 1 = 18 and leaves 18 pixels above and below its 20.
        const QRectF radio(rect.left() + 12, rect.center().y() - kRadio / 2 + 1, kRadio, kRadio);
        // The list is disabled while a move runs, which turns the marks to the muted colour.
        const QColor primary = option.state.testFlag(QStyle::State_Enabled) ? BoviraTheme::kPrimary
                                                                              : BoviraTheme::mutedOf(view);
        painter->setPen(QPen(primary, 2));
        painter->setBrush(Qt::NoBrush);
        // A 2 pixel pen straddles its outline, so the inset of 1 keeps the ring within the 20
        // pixel square.
        painter->drawEllipse(radio.adjusted(1, 1, -1, -1));
        if (chosen) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(primary);
            // An inset of 5 on each side leaves a dot 10 pixels across.
            painter->drawEllipse(radio.adjusted(5, 5, -5, -5));
        }

        // QRectF::right() is left plus width, so the text begins 12 + 20 + 16 = 48 pixels into the
        // row. In a row 360 wide, QRect::right() is 359 and the text gets 359 - 12 - 48 = 299
        // pixels.
        const int left = int(radio.right()) + 16;
        const QRect text(left, rect.top(), rect.right() - 12 - left, rect.height());
        QFont titleFont = option.font;
        titleFont.setPixelSize(15);
        titleFont.setWeight(QFont::Medium);
        QFont subtitleFont = option.font;
        subtitleFont.setPixelSize(13);
        const QFontMetrics titleMetrics(titleFont);
        const QFontMetrics subtitleMetrics(subtitleFont);
        // A name too long for the row ends in an ellipsis; the item's tooltip holds it in full.
        const QString title = titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                      text.width());
        const QString subtitle = subtitleMetrics.elidedText(index.data(kSubtitleRole).toString(), Qt::ElideRight,
                                                            text.width());
        painter->setFont(titleFont);
        painter->setPen(BoviraTheme::onSurfaceOf(view));
        if (subtitle.isEmpty()) {
            painter->drawText(text, int(Qt::AlignLeft | Qt::AlignVCenter), title);
        } else {
            const int gap = 2;
            // Both lines are centred as one block: with line heights of 18 and 16 the block is 36
            // high and starts 18 above the centre.
            const int top = text.center().y() - (titleMetrics.height() + gap + subtitleMetrics.height()) / 2;
            painter->drawText(QRect(text.left(), top, text.width(), titleMetrics.height()),
                              int(Qt::AlignLeft | Qt::AlignVCenter), title);
            painter->setFont(subtitleFont);
            painter->setPen(BoviraTheme::mutedOf(view));
            painter->drawText(QRect(text.left(), top + titleMetrics.height() + gap, text.width(),
                                    subtitleMetrics.height()),
                              int(Qt::AlignLeft | Qt::AlignVCenter), subtitle);
        }
        painter->restore();
    }
};

} // namespace

// The widgets start without a parent and are adopted when the layout takes them; the model goes
// into no layout, so it gets the sheet as its parent. The sheet keeps a reference to the services,
// which must outlive it.
MoveCattleSheet::MoveCattleSheet(ServiceContainer &services, QStringList cattleIds, QString farmId, QWidget *parent)
    : BottomSheet(parent)
    , m_services(services)
    , m_cattleIds(std::move(cattleIds))
    , m_farmId(std::move(farmId))
    , m_title(makeTitleLabel())
    , m_subtitle(makeDescription(QStringLiteral("Escolha o piquete de destino (atualização local + fila de sync).")))
    , m_spinner(new Spinner(28))
    , m_empty(makeCaption(QStringLiteral("Nenhum piquete local. Sincronize a fazenda primeiro.")))
    , m_loadErrorLine(makeErrorLabel("loadError"))
    , m_retry(new ActionButton(QStringLiteral("outlined")))
    , m_list(new QListView)
    , m_model(new QStandardItemModel(this))
    , m_error(makeErrorLabel("error"))
    , m_confirm(new ActionButton(QStringLiteral("filled")))
{
    setObjectName(QStringLiteral("moveCattleSheet"));
    const QString title = QStringLiteral("Mover %1 animal(is)").arg(m_cattleIds.size());
    setWindowTitle(title);
    m_title->setText(title);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(18);
    m_title->setFont(titleFont);
    m_subtitle->setObjectName(QStringLiteral("subtitle"));
    m_spinner->setObjectName(QStringLiteral("loadingSpinner"));
    m_empty->setObjectName(QStringLiteral("noPaddocks"));
    m_empty->setProperty("role", QStringLiteral("muted"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_loadErrorLine->setAlignment(Qt::AlignCenter);
    m_retry->setObjectName(QStringLiteral("retryButton"));
    m_retry->setLabel(QStringLiteral("Tentar de novo"));

    m_list->setObjectName(QStringLiteral("paddockList"));
    m_list->setModel(m_model);
    // A view does not own its delegate, so the list is also made its parent to have it deleted.
    m_list->setItemDelegate(new PaddockEntryDelegate(m_list));
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setMouseTracking(true);
    m_list->setFixedHeight(kListHeight);
    // Connected after setModel(), which gives the view a new selection model; a connection made
    // earlier would listen to the wrong one. An emptied selection clears the choice, and render()
    // then disables the confirm button.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const QModelIndexList selected = m_list->selectionModel()->selectedIndexes();
        if (selected.isEmpty())
            m_chosen.reset();
        else
            m_chosen = selected.first().data(kIdRole).toString();
        render();
    });

    m_confirm->setObjectName(QStringLiteral("confirmButton"));
    m_confirm->setLabel(QStringLiteral("Confirmar movimentação"));
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    connect(m_confirm, &QPushButton::clicked, this, [this] { confirm(); });
    connect(m_retry, &QPushButton::clicked, this, &MoveCattleSheet::load);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(8);
    column->addWidget(m_title);
    column->addWidget(m_subtitle);
    column->addSpacing(8);
    column->addWidget(m_spinner, 0, Qt::AlignHCenter);
    column->addWidget(m_empty);
    column->addWidget(m_loadErrorLine);
    column->addWidget(m_retry, 0, Qt::AlignHCenter);
    column->addWidget(m_list);
    column->addWidget(m_error);
    column->addSpacing(8);
    column->addWidget(m_confirm);

    // Must come last, since load() calls render(), which touches nearly all of the widgets built
    // above.
    load();
}

MoveCattleSheet::~MoveCattleSheet() = default;

// When both parts are empty the result is empty too, and the delegate then centres the name alone
// in its row.
QString MoveCattleSheet::paddockSubtitle(const db::PaddockRow &paddock)
{
    QStringList parts;
    if (!paddock.moduleName.isEmpty())
        parts << paddock.moduleName;
    if (!paddock.code.isEmpty())
        parts << paddock.code;
    return parts.join(QStringLiteral(" · "));
}

// The name is inserted last, so a "%1" inside a paddock's name is left as it stands.
QString MoveCattleSheet::movedText(int moved, const QString &paddockName)
{
    return QStringLiteral("%1 animal(is) movido(s) para «%2» (offline). Sincronize para enviar.")
        .arg(moved)
        .arg(paddockName);
}

// Serves both the first read and the retry button. The old error is dropped first so the spinner
// takes its place, while m_chosen is kept for fillList() to match against the new rows.
void MoveCattleSheet::load()
{
    m_loading = true;
    m_loadError.reset();
    render();
    // Read once the sheet is on screen; until then it shows its spinner.
    QTimer::singleShot(0, this, &MoveCattleSheet::readPaddocks);
}

void MoveCattleSheet::readPaddocks()
{
    // The read runs synchronously on the calling thread. On failure the list of paddocks is
    // emptied, so fillList() also drops the choice and a retry starts without one.
    try {
        m_paddocks = m_services.database()->listPaddocks(m_farmId);
    } catch (const std::exception &error) {
        m_paddocks.clear();
        m_loadError = QStringLiteral("Não foi possível ler os piquetes locais.\n") + errorText(error);
    }
    // Has to be cleared before render(), which otherwise would go on showing the spinner.
    m_loading = false;
    fillList();
    render();
    Q_EMIT loadFinished();
}

void MoveCattleSheet::fillList()
{
    // Keeps the selection handler quiet while rows are replaced, so it neither writes m_chosen nor
    // renders a half-built list; readPaddocks() renders once afterwards.
    const QSignalBlocker quiet(m_list->selectionModel());
    m_model->clear();
    int chosenRow = -1;
    for (const db::PaddockRow &paddock : std::as_const(m_paddocks)) {
        auto *item = new QStandardItem(paddock.name);
        item->setData(paddock.id, kIdRole);
        item->setData(paddockSubtitle(paddock), kSubtitleRole);
        item->setToolTip(paddock.name);
        // The row count before appending is the row this item is about to get: with two rows
        // present it becomes row 2.
        if (m_chosen && paddock.id == *m_chosen)
            chosenRow = m_model->rowCount();
        m_model->appendRow(item);
    }
    // A choice survives a new read only while its paddock is still there.
    if (chosenRow >= 0)
        m_list->selectionModel()->select(m_model->index(chosenRow, 0), QItemSelectionModel::ClearAndSelect);
    else
        m_chosen.reset();
}

QCoro::Task<> MoveCattleSheet::confirm()
{
    // A second click during a move, or one without a choice, ends here without emitting
    // moveFinished().
    if (m_moving || m_loading || !m_chosen)
        co_return;
    const QString chosenId = *m_chosen;
    const auto found = std::find_if(m_paddocks.cbegin(), m_paddocks.cend(),
                                    [&](const db::PaddockRow &paddock) { return paddock.id == chosenId; });
    if (found == m_paddocks.cend())
        co_return;
    // Copied, as are the ids below, so that the values live in the coroutine's frame and stay
    // valid if the sheet is destroyed during the await.
    const db::PaddockRow paddock = *found;

    // Set before the first suspension, so that a further click already meets the guard above.
    setMoving(true);
    showLine(m_error, QString());
    // Turns null if the sheet is destroyed while the move runs; no member may be touched after the
    // await until it has been checked.
    QPointer<MoveCattleSheet> self(this);
    const std::shared_ptr<MovementRepository> movements = m_services.movementRepository();
    const QStringList ids = m_cattleIds;
    const QString farmId = m_farmId;
    const MoveOptions defaults;
    const Attempt<int> attempted = co_await attempt(movements->moveCattleToPaddock(ids, farmId, paddock, defaults));
    if (!self)
        co_return;
    setMoving(false);
    // Tests whether a count is present, not its value, so a move of 0 animals also closes the
    // sheet as accepted.
    if (const std::optional<int> &moved = attempted.value) {
        m_movedCount = moved;
        // The bar is looked up from the parent because the sheet itself is about to close; without
        // one the message is skipped.
        if (SnackBar *bar = SnackBar::of(parentWidget()))
            bar->showMessage(movedText(*moved, paddock.name));
        Q_EMIT moveFinished();
        accept();
        co_return;
    }
    showLine(m_error, attempted.failure.value_or(QString()));
    Q_EMIT moveFinished();
}

// Keeps the flag, the ability to dismiss and the widgets in step, so m_moving should change only
// through here.
void MoveCattleSheet::setMoving(bool moving)
{
    m_moving = moving;
    setDismissible(!moving);
    render();
}

// Derives the widgets' state from the fields and changes none of them, so it can be called after
// any change. Loading shows the spinner, a failed read the error and retry, an empty result the
// caption, and otherwise the list appears.
void MoveCattleSheet::render()
{
    const bool ready = !m_loading && !m_loadError;
    m_spinner->setVisible(m_loading);
    showLine(m_loadErrorLine, m_loading ? std::nullopt : m_loadError);
    m_retry->setVisible(!m_loading && m_loadError.has_value());
    m_empty->setVisible(ready && m_paddocks.isEmpty());
    m_list->setVisible(ready && !m_paddocks.isEmpty());
    m_list->setEnabled(!m_moving);
    m_confirm->setBusy(m_moving);
    m_confirm->setAllowed(ready && m_chosen.has_value());
    // Showing or hiding parts can change the height needed, so a sheet already on screen is placed
    // again.
    if (isVisible())
        place();
}

QCoro::Task<bool> showMoveCattleSheet(QWidget *parent, ServiceContainer &services, QStringList cattleIds,
                                      QString farmId)
{
    // The parent may delete the sheet while the dialog is awaited, so it is tracked and only
    // deleted here if it still exists. Deletion is deferred because confirm() may still be inside
    // accept() when this resumes.
    QPointer<MoveCattleSheet> sheet = new MoveCattleSheet(services, std::move(cattleIds), std::move(farmId), parent);
    MoveCattleSheet *opened = sheet;
    const int result = co_await openDialog(opened);
    const bool moved = result == QDialog::Accepted;
    if (sheet)
        sheet->deleteLater();
    co_return moved;
}

} // namespace bovira
