/*
 * Shows one animal's record from the local database and offers its photo, edit and exclude
 * actions, either as a page with its own app bar or embedded beside a list. A reload reads the
 * row, rebuilds the whole content from it and then starts the slower parts, gain, finance and
 * photo, as coroutines. Each of them carries the number of the reload that started it and gives up
 * when the page is gone or a newer reload has begun. Photo changes run one at a time behind a busy
 * flag, and the host learns of results and wishes through signals.
 */
#include "ui/cattle_detail_page.h"
#include "util/attempt.h"
#include "util/text.h"

#include "config/bovira_theme.h"
#include "data/auth/token_store.h"
#include "data/cattle/cattle_repository.h"
#include "data/db/app_database.h"
#include "data/db/live_query.h"
#include "data/finance/cost_estimate_service.h"
#include "data/finance/pricing.h"
#include "data/gmd/gmd_service.h"
#include "data/media/captured_photo.h"
#include "l10n/app_localizations.h"
#include "l10n/domain_labels.h"
#include "providers/service_container.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/camera_capture.h"
#include "ui/widgets/card.h"
#include "ui/widgets/form_card.h"
#include "ui/widgets/gmd_chart.h"
#include "ui/widgets/material_icons.h"
#include "ui/widgets/photo_view.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/spinner.h"
#include "util/errors.h"
#include "util/locale_codes.h"
#include "util/number_format.h"
#include "util/rounding.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <utility>

namespace bovira {

namespace {

using namespace std::chrono_literals;

// Pixels. It is set both as the grid column's minimum and as each caption's minimum, so the values
// of separate cards start at the same place as long as no label is wider than this.
constexpr int kLabelColumn = 100;
// Counted in characters, not pixels: a value of 28 characters stays on one line, one of 29 may
// wrap.
constexpr int kWrapAbove = 28;
QString orDash(const QString &text)
{
    return text.isEmpty() ? kDash : text;
}

// A value that is absent and one that is stored empty look the same to the user: both become the
// dash.
QString orDash(const std::optional<QString> &text)
{
    return orDash(text.value_or(QString()));
}

// A card holding a column of label and value rows.
Card *makeRowsCard(const char *objectName, const QString &title = {})
{
    auto *card = new Card(QMargins(16, 14, 16, 14), 10);
    card->setObjectName(QLatin1String(objectName));
    if (!title.isEmpty())
        card->content()->addWidget(makeCardTitle(title));
    auto *grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    grid->setColumnMinimumWidth(0, kLabelColumn);
    grid->setColumnStretch(1, 1);
    card->content()->addLayout(grid);
    return card;
}

// Finds the card's grid by looking for the first content item that is a grid layout. A card title
// is a widget item, whose layout() is null, so it is passed over. addRow() uses the result
// unchecked, so a card given to it has to come from makeRowsCard().
QGridLayout *rowsOf(Card *card)
{
    for (int i = 0; i < card->content()->count(); ++i) {
        if (auto *grid = qobject_cast<QGridLayout *>(card->content()->itemAt(i)->layout()))
            return grid;
    }
    return nullptr;
}

// One row: the label in grey in its column, the value beside it.
QLabel *addRow(Card *card, const QString &label, const QString &value, const char *valueName)
{
    QGridLayout *grid = rowsOf(card);
    // An empty QGridLayout already reports one row, so the first pair lands in row 1 and row 0
    // stays empty without taking space. After that the count is the index of the next free row,
    // which keeps rows in the order they were added.
    const int row = grid->rowCount();
    // At least the label column's width; a longer label widens its card's column.
    QLabel *caption = makeTextLabel(label, 13, 400, "muted");
    caption->setWordWrap(false);
    caption->setMinimumWidth(kLabelColumn);
    QLabel *shown = makeTextLabel(value, 14);
    // Wrapping labels are laid out again for every width tried: only a long
    // value wraps.
    shown->setWordWrap(value.size() > kWrapAbove);
    shown->setObjectName(QLatin1String(valueName));
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(caption, row, 0, Qt::AlignTop);
    grid->addWidget(shown, row, 1, Qt::AlignTop);
    return shown;
}

// Fixed decimals with a point and no grouping, halves away from zero.
QString fixed(double value, int decimals)
{
    return toFixedHalfAway(value, decimals);
}

QString imageFilter()
{
    // The common photo formats that the image plugins of this machine read.
    const QList<QByteArray> readable = QImageReader::supportedImageFormats();
    QStringList patterns;
    for (const char *format : {"jpg", "jpeg", "png", "webp", "heic", "heif", "bmp", "gif", "tif", "tiff"}) {
        if (readable.contains(QByteArray(format)))
            patterns << QStringLiteral("*.") + QLatin1String(format);
    }
    // With only jpg and png readable this gives "Imagens (*.jpg *.png)", the form in which
    // QFileDialog expects a name filter: a description, then the patterns in parentheses, parted
    // by spaces.
    return QStringLiteral("Imagens (%1)").arg(patterns.join(QLatin1Char(' ')));
}

} // namespace

// The photo loader is given a function that reads the access token, not the token itself, so a
// call gets what the store holds at that moment. The container and the token store are kept by
// reference and therefore have to outlive the page.
CattleDetailPage::CattleDetailPage(ServiceContainer &services, QString cattleId, bool embedded, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_cattleId(std::move(cattleId))
    , m_embedded(embedded)
    , m_photoLoader(services.apiClient().config().baseUrl,
                    [&tokens = services.tokenStore()] { return tokens.readAccess(); })
{
    setObjectName(QStringLiteral("cattleDetailPage"));
    m_photoMenu = new QMenu(this);
    m_photoMenu->setObjectName(QStringLiteral("photoMenu"));

    m_loadingSpinner = new Spinner(32);
    m_loadingSpinner->setObjectName(QStringLiteral("loadingSpinner"));

    // Missing or failed: a centred message, with "Tentar de novo" on failure.
    m_messageBox = new QWidget;
    m_messageBox->setObjectName(QStringLiteral("messageBox"));
    m_messageText = makeTextLabel(QString(), 15);
    m_messageText->setObjectName(QStringLiteral("messageText"));
    m_messageText->setAlignment(Qt::AlignCenter);
    m_retryButton = new ActionButton(QStringLiteral("filled"));
    m_retryButton->setObjectName(QStringLiteral("retryButton"));
    m_retryButton->setLabel(QStringLiteral("Tentar de novo"));
    connect(m_retryButton, &QPushButton::clicked, this, &CattleDetailPage::reload);
    auto *message = new QVBoxLayout(m_messageBox);
    message->setContentsMargins(24, 24, 24, 24);
    message->setSpacing(16);
    message->addStretch();
    message->addWidget(m_messageText);
    message->addWidget(m_retryButton, 0, Qt::AlignHCenter);
    message->addStretch();

    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("detailScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    QScrollBar *bar = m_scroll->verticalScrollBar();
    // New content gets its full height only when it is laid out, and it grows again when the gain
    // and finance cards arrive. Each such change moves the scroll range, and keepScrollPosition()
    // then tries again to reach the kept position.
    connect(bar, &QScrollBar::rangeChanged, this, &CattleDetailPage::keepScrollPosition);
    // The user's own scrolling ends the wait for the kept position.
    connect(bar, &QScrollBar::actionTriggered, this, [this] { m_keptScroll.reset(); });
    // Neither this signal nor actionTriggered is emitted by setValue(), so keepScrollPosition()
    // moving the bar does not end its own wait.
    connect(bar, &QScrollBar::sliderPressed, this, [this] { m_keptScroll.reset(); });

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    // The app bar has to exist before showState() runs below, because a page that is not embedded
    // has its title and action buttons updated there without a null check. An embedded page gets
    // the same buttons in its header, built with the content.
    if (!m_embedded)
        page->addWidget(buildAppBar());
    page->addWidget(m_loadingSpinner, 1, Qt::AlignCenter);
    page->addWidget(m_messageBox, 1);
    page->addWidget(m_scroll, 1);
    showState();

    // The herd codes' labels follow the interface language.
    connect(&m_services.localePreference(), &StateCellBase::changed, this, [this] {
        // The other states hold no herd labels. While the page is still loading, the first reload
        // is queued anyway and will read the language then.
        if (m_state == State::Shown)
            reload();
    });
    // The first read runs once the host has connected to the page.
    QMetaObject::invokeMethod(this, &CattleDetailPage::reload, Qt::QueuedConnection);
}

CattleDetailPage::~CattleDetailPage() = default;

// Takes effect from the next photo load. loadPhoto() works on its own copy, so a load already
// under way finishes with the loader it started with.
void CattleDetailPage::setPhotoLoader(media::ServerPhotoLoader loader)
{
    m_photoLoader = std::move(loader);
}

// A camera set here before the first capture takes the place of the system one, which
// takeCameraPhoto() fetches only when it finds none.
void CattleDetailPage::setCameraAccess(std::shared_ptr<CameraAccess> camera)
{
    m_camera = std::move(camera);
}

SnackBar *CattleDetailPage::snackBar()
{
    return SnackBar::ofOrOwn(parentWidget(), this, m_ownSnackBar);
}

// ---- texts ------------------------------------------------------------------

QString CattleDetailPage::titleFor(const db::CattleRow &animal)
{
    // Left tag 12 and right tag 34 give "E:12 · D:34", a right tag alone gives "D:34", and an
    // animal with neither tag is titled by its uid.
    QStringList tags;
    if (!animal.visualTagLeft.isEmpty())
        tags << QStringLiteral("E:") + animal.visualTagLeft;
    if (!animal.visualTagRight.isEmpty())
        tags << QStringLiteral("D:") + animal.visualTagRight;
    return tags.isEmpty() ? animal.uid : tags.join(QStringLiteral(" · "));
}

// A blank currency counts as BRL and shows as R$; any other code is trimmed, put in capitals and
// used as the symbol itself, so " usd " shows as USD. The number keeps the Brazilian form whatever
// the interface language is: 1234.5 becomes 1.234,50. Rounding comes first, so the formatter has
// no further decimals to decide on.
QString CattleDetailPage::formatMoney(double amount, const QString &currency)
{
    const QString code = currency.trimmed().isEmpty() ? QStringLiteral("BRL") : currency.trimmed().toUpper();
    const QString symbol = code == QLatin1String("BRL") ? QStringLiteral("R$") : code;
    return QLocale(QLocale::Portuguese, QLocale::Brazil).toCurrencyString(roundHalfAway(amount, 2), symbol, 2);
}

// A stored 2024-03-05 is shown as 05/03/2024. Text that cannot be read as a date is shown as it is
// stored, so the user still sees what the record holds.
QString CattleDetailPage::formatStoredDate(const QString &stored)
{
    const std::optional<QDate> date = finance::parseIsoDate(stored);
    return date ? date->toString(QStringLiteral("dd/MM/yyyy")) : stored;
}

// Resolves the parent through the local database to "uid · name", or to the uid alone when it has
// no name. A parent that is not stored here, or whose read fails, appears by its id, so one bad
// lookup cannot stop the card from being built.
QString CattleDetailPage::parentText(const std::optional<QString> &parentId) const
{
    const QString id = parentId.value_or(QString());
    std::optional<db::CattleRow> parent;
    try {
        parent = m_services.database()->getCattle(id);
    } catch (const std::exception &) {
        parent.reset(); // shown by its id
    }
    if (!parent)
        return id;
    return parent->name.isEmpty() ? parent->uid : parent->uid + QStringLiteral(" · ") + parent->name;
}

// ---- loading ----------------------------------------------------------------

void CattleDetailPage::watchRow()
{
    // The previous watch goes first: reload() calls this for each shown animal, and without the
    // delete the listeners would pile up, one for each reload.
    delete m_rowWatch;
    m_rowWatch = nullptr;
    try {
        m_rowWatch = m_services.database()->select<db::Cattle>().where(db::eq(db::Cattle::id, m_cattleId)).watch(this);
    } catch (const std::exception &) {
        return; // the banner stays as read
    }
    m_rowWatch->listen([this](const db::RowSequence<db::CattleRow> &rows) {
        // Only the pending flag is followed live; a change to other columns is not drawn until the
        // next reload. The check on m_row also covers a watch left over from an earlier reload
        // when the latest one found no animal, as nothing is shown then that could be updated.
        if (rows.isEmpty() || !m_row || rows.first().dirty == m_row->dirty)
            return;
        // The page's copy has to change along with the banner: the next notification is compared
        // with it, and editRequested() hands this same row to the host.
        m_row->dirty = rows.first().dirty;
        if (m_pendingBanner)
            m_pendingBanner->setVisible(m_row->dirty);
    });
}

void CattleDetailPage::reload()
{
    // Makes the answers of earlier reloads stale. If reload 1 is still waiting for its gain when
    // reload 2 starts, loadGain() resumes with run 1, finds m_run at 2 and leaves the new content
    // alone.
    const int run = ++m_run;
    m_row.reset();
    m_failure.clear();
    try {
        // No row and a failed read are kept apart: the first is Missing, which offers no retry,
        // the second is Failed, which shows the error text and the retry button.
        m_row = m_services.database()->getCattle(m_cattleId);
        m_state = m_row ? State::Shown : State::Missing;
    } catch (const std::exception &error) {
        m_failure = errorText(error);
        m_state = State::Failed;
    }

    // The old content is deleted later by the event loop, so until then these pointers would still
    // lead to its widgets. Cleared here, they stay null when there is no animal to show, which
    // renderBusy() checks for; otherwise buildContent() sets them again.
    m_photoView.clear();
    m_photoButton.clear();
    m_gainSlot.clear();
    m_financeSlot.clear();
    m_photoSource = PhotoSource::None;
    // Embedded, the action buttons sit in the header inside the content and go away with it. In
    // the app bar they outlive a reload, so there the pointers must be kept.
    if (m_embedded) {
        m_photoAction.clear();
        m_editAction.clear();
        m_excludeAction.clear();
    }
    if (m_state == State::Shown) {
        // A reload of the shown page (a new photo, a saved edit) leaves it
        // where the user had scrolled it.
        if (m_scroll->widget() && m_scroll->isVisible())
            m_keptScroll = m_scroll->verticalScrollBar()->value();
        // setWidget() would delete the previous content on the spot. Taking it out first and
        // deleting it later lets code that is still running in one of its widgets return before
        // the widget goes.
        QWidget *old = m_scroll->takeWidget();
        if (old)
            old->deleteLater();
        m_scroll->setWidget(buildContent(*m_row));
        // This first attempt may fall short because the new content is not laid out yet; the range
        // changes that follow bring further attempts.
        keepScrollPosition();
        watchRow();
        // Must be set before the two loads start. A coroutine runs inside the call up to its first
        // real wait, and loadFinance() waits for nothing when the role does not allow finance, so
        // it can reach settleDetails() before the next line here runs.
        m_pendingDetails = 2;
        loadGain(*m_row, run);
        loadFinance(*m_row, run);
        // buildPhotoCard() has set m_photoSource while the content was built. With no photo there
        // is nothing to wait for, yet photoSettled() is still emitted, so a listener need not know
        // whether the animal has one.
        if (m_photoSource == PhotoSource::None) {
            m_photoView->showPlaceholder();
            Q_EMIT photoSettled();
        } else {
            m_photoView->showLoading();
            const QString location = m_photoSource == PhotoSource::Local ? m_row->localPhotoPath.value_or(QString())
                                                                         : m_row->photoUrl.value_or(QString());
            loadPhoto(m_photoSource, location, run);
        }
    }
    // Reached for a found, a missing and an unreadable animal alike. loaded() is emitted last, so
    // for an animal without a photo photoSettled() has already gone out by then, and
    // detailsSettled() may have too.
    showState();
    renderBusy();
    Q_EMIT loaded();
}

// The animal is taken by value because the coroutine can outlive the row it was called with: a
// reload resets m_row while this one waits. A failed projection only leaves the gain card out; the
// load still counts as settled, so detailsSettled() does not hang on it.
QCoro::Task<> CattleDetailPage::loadGain(db::CattleRow animal, int run)
{
    QPointer<CattleDetailPage> self(this);
    std::optional<gmd::GmdProjection> projection;
    try {
        const std::shared_ptr<gmd::GmdService> service = m_services.gmdService();
        projection = co_await service->forCattle(animal);
    } catch (const std::exception &) {
        projection.reset(); // no gain card
    }
    // The order of the test matters: m_run is a member and may be read only once self has shown
    // that the page still exists.
    if (!self || run != m_run)
        co_return;
    if (projection)
        fillGainCard(*projection);
    settleDetails(run);
}

// The estimate is asked for only when the user's role on the animal's farm may manage finance; a
// farm that is not found leaves the role empty. Without an estimate, through role or failure, the
// card is filled again with the stored prices alone, so the user keeps what buildContent() already
// showed.
QCoro::Task<> CattleDetailPage::loadFinance(db::CattleRow animal, int run)
{
    QPointer<CattleDetailPage> self(this);
    std::optional<finance::CattleCostEstimate> estimate;
    try {
        std::optional<QString> role;
        if (const std::optional<db::FarmRow> farm = m_services.database()->getFarm(animal.farmId))
            role = farm->myRole;
        if (finance::canManageFinance(role)) {
            const std::shared_ptr<finance::CostEstimateService> service = m_services.costEstimateService();
            estimate = co_await service->costForCattle(animal);
        }
    } catch (const std::exception &) {
        estimate.reset(); // the price lines only
    }
    if (!self || run != m_run)
        co_return;
    fillFinanceCard(animal, estimate);
    settleDetails(run);
}

// Moves as near to the kept position as the page allows and waits for the rest. With 900 kept and
// a maximum of 600, the bar goes to 600 and 900 is remembered; when the cards raise the maximum to
// 1100, the bar goes to 900 and the wait is over.
void CattleDetailPage::keepScrollPosition()
{
    if (!m_keptScroll)
        return;
    QScrollBar *bar = m_scroll->verticalScrollBar();
    bar->setValue(std::min(*m_keptScroll, bar->maximum()));
    // Once the page is long enough, the position is back.
    if (bar->maximum() >= *m_keptScroll)
        m_keptScroll.reset();
}

// Counts the two detail loads of the current reload, 2 to 1 to 0, and emits once at 0. A load from
// an older reload is not counted, since the counter was set afresh for the new one.
void CattleDetailPage::settleDetails(int run)
{
    if (run != m_run || m_pendingDetails <= 0)
        return;
    if (--m_pendingDetails == 0)
        Q_EMIT detailsSettled();
}

QCoro::Task<> CattleDetailPage::loadPhoto(PhotoSource source, QString location, int run)
{
    QPointer<CattleDetailPage> self(this);
    QImage image;
    if (source == PhotoSource::Local) {
        image = co_await media::readPhotoFile(location);
    } else {
        // A copy held by the coroutine, so that neither a call to setPhotoLoader() nor the end of
        // the page takes the loader away during the wait.
        const media::ServerPhotoLoader loader = m_photoLoader;
        image = co_await loader.load(location);
    }
    // The view is checked as well as the page and the run, since it belongs to the content and not
    // to the page itself.
    if (!self || run != m_run || !m_photoView)
        co_return;
    m_photoView->showPhoto(image);
    Q_EMIT photoSettled();
}

// ---- building -----------------------------------------------------------------

QToolButton *CattleDetailPage::makeActionButton(const char *objectName, const QString &icon, const QString &tooltip)
{
    // Made without a parent; the layout that the caller puts it in hands it to the bar or header
    // widget, which then owns it.
    auto *button = new QToolButton;
    button->setObjectName(QLatin1String(objectName));
    button->setProperty("variant", QStringLiteral("icon"));
    button->setAutoRaise(true);
    button->setIconSize(QSize(22, 22));
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(MaterialIcons::themedIcon(icon, ThemeColor::OnSurface));
    button->setToolTip(tooltip);
    // The button shows an icon and no text, so a screen reader needs the name set by hand.
    button->setAccessibleName(tooltip);
    return button;
}

// Called once for the app bar, or once for each rebuilt header when embedded. Each call overwrites
// the three pointers, so they name the buttons now in use.
void CattleDetailPage::buildRecordActions()
{
    m_photoAction = makeActionButton("photoAction", QStringLiteral("add_a_photo"), QStringLiteral("Foto"));
    m_editAction = makeActionButton("editAction", QStringLiteral("edit"), QStringLiteral("Editar"));
    m_excludeAction = makeActionButton("excludeAction", QStringLiteral("delete_outline"), QStringLiteral("Excluir"));
    connect(m_photoAction, &QToolButton::clicked, this, [this] { openPhotoMenuAt(m_photoAction); });
    connect(m_editAction, &QToolButton::clicked, this, &CattleDetailPage::requestEdit);
    connect(m_excludeAction, &QToolButton::clicked, this, &CattleDetailPage::confirmExclude);
}

QWidget *CattleDetailPage::buildAppBar()
{
    auto *bar = new QFrame;
    bar->setObjectName(QStringLiteral("appBar"));
    bar->setProperty("role", QStringLiteral("appBar"));
    auto *back = makeActionButton("backButton", QStringLiteral("arrow_back"), QStringLiteral("Voltar"));
    back->setIconSize(QSize(24, 24));
    connect(back, &QToolButton::clicked, this, &CattleDetailPage::closeRequested);
    m_appBarTitle = makeTitleLabel(QStringLiteral("Ficha"));
    m_appBarTitle->setObjectName(QStringLiteral("appBarTitle"));
    QFont titleFont = m_appBarTitle->font();
    titleFont.setPixelSize(20);
    m_appBarTitle->setFont(titleFont);
    buildRecordActions();
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(8, 8, 12, 8);
    layout->setSpacing(4);
    layout->addWidget(back);
    layout->addSpacing(4);
    layout->addWidget(m_appBarTitle, 1);
    layout->addWidget(m_photoAction);
    layout->addWidget(m_editAction);
    layout->addWidget(m_excludeAction);
    return bar;
}

// The spinner, the message and the scroll area share one place in the layout, and m_state alone
// decides which of them is visible. Call it after m_state, m_row and m_failure are set. Embedded,
// the actions need no handling here, as they are hidden together with the scroll area.
void CattleDetailPage::showState()
{
    m_loadingSpinner->setVisible(m_state == State::Loading);
    m_messageBox->setVisible(m_state == State::Missing || m_state == State::Failed);
    m_scroll->setVisible(m_state == State::Shown);
    m_retryButton->setVisible(m_state == State::Failed);
    if (m_state == State::Missing)
        m_messageText->setText(QStringLiteral("Animal não encontrado offline."));
    else if (m_state == State::Failed)
        m_messageText->setText(QStringLiteral("Não foi possível ler o animal deste aparelho.\n") + m_failure);
    if (!m_embedded) {
        m_appBarTitle->setText(m_row ? m_row->uid : QStringLiteral("Ficha"));
        for (QToolButton *action : {m_photoAction.data(), m_editAction.data(), m_excludeAction.data()})
            action->setVisible(m_row.has_value());
    }
}

// Besides returning the widget, this sets the page's pointers to the banner, the photo controls
// and the two slots, and through buildPhotoCard() the photo source. reload() relies on them right
// afterwards, so the details and the photo can only be loaded once this has returned. The widget
// has no parent until the scroll area takes it.
QWidget *CattleDetailPage::buildContent(const db::CattleRow &animal)
{
    // Centred and no wider than kMaxContentWidth in a wide window.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("detailContent"));
    auto *inner = new QWidget;
    inner->setMaximumWidth(kMaxContentWidth);
    auto *outer = new QHBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(inner);
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(16, 16, 16, 24);
    column->setSpacing(12);

    if (m_embedded)
        column->addWidget(buildHeader(animal));
    m_pendingBanner = buildPendingBanner();
    m_pendingBanner->setVisible(animal.dirty);
    column->addWidget(m_pendingBanner);
    column->addWidget(buildPhotoCard(animal));

    auto *title = makeTextLabel(titleFor(animal), 22, 700);
    title->setObjectName(QStringLiteral("animalTitle"));
    auto *titleBlock = new QVBoxLayout;
    titleBlock->setContentsMargins(0, 4, 0, 0);
    titleBlock->setSpacing(2);
    titleBlock->addWidget(title);
    if (!animal.name.isEmpty()) {
        auto *name = makeTextLabel(animal.name, 15, 400, "muted");
        name->setObjectName(QStringLiteral("animalName"));
        titleBlock->addWidget(name);
    }
    column->addLayout(titleBlock);

    column->addWidget(buildIdentityCard(animal));
    column->addWidget(buildTagsCard(animal));
    column->addWidget(buildLocationCard(animal));

    // Filled when their answers arrive.
    const auto makeSlot = [column](const char *name) {
        auto *slot = new QWidget;
        slot->setObjectName(QLatin1String(name));
        auto *slotLayout = new QVBoxLayout(slot);
        slotLayout->setContentsMargins(0, 0, 0, 0);
        // A visible slot with nothing in it would still cost the column its 12 pixels of spacing.
        // The fill methods show the slot when they put a card in it.
        slot->hide();
        column->addWidget(slot);
        return slot;
    };
    m_gainSlot = makeSlot("gainSlot");
    m_financeSlot = makeSlot("financeSlot");
    // The prices show at once; the estimate follows.
    fillFinanceCard(animal, std::nullopt);

    if (!animal.notes.isEmpty())
        column->addWidget(buildNotesCard(animal));

    auto *edit = new ActionButton(QStringLiteral("outlined"));
    edit->setObjectName(QStringLiteral("editOfflineButton"));
    edit->setLabel(QStringLiteral("Editar offline"));
    edit->setLeadingIcon(MaterialIcons::themedIcon(QStringLiteral("edit"), ThemeColor::OnSurface));
    connect(edit, &QPushButton::clicked, this, &CattleDetailPage::requestEdit);
    column->addWidget(edit);

    auto *footer = makeTextLabel(QStringLiteral("Dados do SQLite local · use Sync para enviar ao servidor"), 12, 400,
                             "muted");
    footer->setObjectName(QStringLiteral("footer"));
    footer->setAlignment(Qt::AlignCenter);
    column->addWidget(footer);
    column->addStretch();
    return content;
}

QWidget *CattleDetailPage::buildHeader(const db::CattleRow &animal)
{
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("embeddedHeader"));
    auto *uid = makeTextLabel(animal.uid, 20, 700);
    uid->setObjectName(QStringLiteral("headerUid"));
    buildRecordActions();
    auto *layout = new QHBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(uid, 1);
    layout->addWidget(m_photoAction);
    layout->addWidget(m_editAction);
    layout->addWidget(m_excludeAction);
    return header;
}

QWidget *CattleDetailPage::buildPendingBanner()
{
    auto *banner = new QFrame;
    banner->setObjectName(QStringLiteral("pendingBanner"));
    banner->setProperty("role", QStringLiteral("pendingBanner"));
    banner->setAttribute(Qt::WA_StyledBackground);
    auto *icon = new QLabel;
    icon->setPixmap(MaterialIcons::icon(QStringLiteral("cloud_off"), BoviraTheme::kWarning, 20).pixmap(20, 20));
    auto *text = makeTextLabel(QStringLiteral("Alteração local pendente de sincronização"), 13);
    text->setObjectName(QStringLiteral("pendingText"));
    auto *layout = new QHBoxLayout(banner);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(10);
    layout->addWidget(icon);
    layout->addWidget(text, 1);
    return banner;
}

// The choice is left in m_photoSource for reload(), which starts the matching load; here the
// picture area is only created. A local path whose file has gone does not count as a photo.
Card *CattleDetailPage::buildPhotoCard(const db::CattleRow &animal)
{
    // The picture: the local file when it is still there, else the server's
    // photo, else the placeholder. The caption follows the same choice.
    const QString localPath = animal.localPhotoPath.value_or(QString());
    if (!localPath.isEmpty() && QFileInfo::exists(localPath))
        m_photoSource = PhotoSource::Local;
    else if (!animal.photoUrl.value_or(QString()).isEmpty())
        m_photoSource = PhotoSource::Server;
    else
        m_photoSource = PhotoSource::None;

    auto *card = new Card(QMargins(0, 0, 0, 6), 4);
    card->setObjectName(QStringLiteral("photoCard"));
    m_photoView = new PhotoView(kPhotoHeight);
    m_photoView->setObjectName(QStringLiteral("photoView"));
    card->content()->addWidget(m_photoView);

    QString caption = QStringLiteral("Sem foto");
    if (m_photoSource == PhotoSource::Local)
        caption = QStringLiteral("Foto local (pendente de sync se dirty)");
    else if (m_photoSource == PhotoSource::Server)
        caption = QStringLiteral("Foto do servidor");
    auto *captionLabel = makeTextLabel(caption, 13, 400, "muted");
    captionLabel->setObjectName(QStringLiteral("photoCaption"));
    m_photoButton = new ActionButton(QStringLiteral("text"));
    m_photoButton->setObjectName(QStringLiteral("photoButton"));
    m_photoButton->setLabel(QStringLiteral("Foto"));
    m_photoButton->setLeadingIcon(MaterialIcons::icon(QStringLiteral("add_a_photo"), BoviraTheme::kPrimary, 18));
    connect(m_photoButton, &QPushButton::clicked, this, [this] { openPhotoMenuAt(m_photoButton); });
    auto *line = new QHBoxLayout;
    line->setContentsMargins(14, 0, 4, 0);
    line->addWidget(captionLabel, 1);
    line->addWidget(m_photoButton);
    card->content()->addLayout(line);
    return card;
}

Card *CattleDetailPage::buildIdentityCard(const db::CattleRow &animal)
{
    const DomainLabels labels(appLocalizationsFor(m_services.localePreference().value()));
    Card *card = makeRowsCard("identityCard");
    addRow(card, QStringLiteral("UID"), orDash(animal.uid), "uidValue");
    addRow(card, QStringLiteral("Status"), labels.status(animal.status), "statusValue");
    addRow(card, QStringLiteral("Sexo"), labels.sex(animal.sex), "sexValue");
    addRow(card, QStringLiteral("Categoria"), labels.category(animal.category), "categoryValue");
    addRow(card, QStringLiteral("Raça"), labels.breed(animal.breed), "breedValue");
    // Numbers in the interface language's form, like the labels.
    const QLocale locale = LocaleCodes::toLocale(m_services.localePreference().value());
    // The shortest form drops needless zeros: 412.5 reads "412,5 kg" in Portuguese and "412.5 kg"
    // in English, and 400 has no decimals at all.
    addRow(card, QStringLiteral("Peso"),
           animal.currentWeightKg
               ? locale.toString(*animal.currentWeightKg, 'f', QLocale::FloatingPointShortest) + QStringLiteral(" kg")
               : kDash,
           "weightValue");
    addRow(card, QStringLiteral("Nascimento"),
           animal.birthDate && !animal.birthDate->isEmpty() ? formatStoredDate(*animal.birthDate) : kDash,
           "birthValue");
    // Parents are left out when not recorded, unlike the rows above, which keep their place with a
    // dash.
    if (!animal.sireId.value_or(QString()).isEmpty())
        addRow(card, QStringLiteral("Pai"), parentText(animal.sireId), "sireValue");
    if (!animal.damId.value_or(QString()).isEmpty())
        addRow(card, QStringLiteral("Mãe"), parentText(animal.damId), "damValue");
    return card;
}

Card *CattleDetailPage::buildTagsCard(const db::CattleRow &animal)
{
    Card *card = makeRowsCard("tagsCard");
    addRow(card, QStringLiteral("RFID"), orDash(animal.electronicTag), "rfidValue");
    addRow(card, QStringLiteral("Brinco E"), orDash(animal.visualTagLeft), "tagLeftValue");
    addRow(card, QStringLiteral("Brinco D"), orDash(animal.visualTagRight), "tagRightValue");
    addRow(card, QStringLiteral("Tatuagem"), orDash(animal.tattoo), "tattooValue");
    addRow(card, QStringLiteral("Marca"), orDash(animal.branding), "brandingValue");
    return card;
}

Card *CattleDetailPage::buildLocationCard(const db::CattleRow &animal)
{
    const DomainLabels labels(appLocalizationsFor(m_services.localePreference().value()));
    Card *card = makeRowsCard("locationCard");
    addRow(card, QStringLiteral("Piquete"), orDash(animal.paddockName), "paddockValue");
    addRow(card, QStringLiteral("Módulo"), orDash(animal.moduleName), "moduleValue");
    addRow(card, QStringLiteral("Prenhez"),
           animal.pregnancyStatus.isEmpty() ? kDash : labels.pregnancy(animal.pregnancyStatus),
           "pregnancyValue");
    return card;
}

Card *CattleDetailPage::buildNotesCard(const db::CattleRow &animal)
{
    auto *card = new Card(QMargins(16, 14, 16, 14), 8);
    card->setObjectName(QStringLiteral("notesCard"));
    card->content()->addWidget(makeCardTitle(QStringLiteral("Observações")));
    QLabel *notes = makeTextLabel(animal.notes, 14);
    notes->setObjectName(QStringLiteral("notesValue"));
    notes->setTextInteractionFlags(Qt::TextSelectableByMouse);
    card->content()->addWidget(notes);
    return card;
}

void CattleDetailPage::fillGainCard(const gmd::GmdProjection &projection)
{
    QWidget *slot = m_gainSlot;
    if (!slot)
        return;
    // Nothing is found on the first fill, and deleting null does nothing. The delete is immediate,
    // so the slot never holds two cards.
    delete slot->findChild<Card *>(QStringLiteral("gainCard"));

    Card *card = makeRowsCard("gainCard", QStringLiteral("Peso e GMD"));
    addRow(card, QStringLiteral("GMD projetado"), fixed(projection.gmdKgDay, 3) + QStringLiteral(" kg/dia"),
           "gmdValue");
    QString season = projection.seasonLabel + QStringLiteral(" · ") + projection.configSource;
    if (!projection.uf.isEmpty())
        season += QStringLiteral(" · ") + projection.uf;
    addRow(card, QStringLiteral("Estação"), season, "seasonValue");
    addRow(card, QStringLiteral("Cocho"),
           projection.cochoLabel + QStringLiteral(" × ") + shortestDouble(projection.cochoFactor), "cochoValue");
    // Each weight keeps its place, with a dash where the projection has none: 412.04, 424.3 and no
    // third value give 412.0, 424.3 and a dash. These numbers use a decimal point in every
    // language, unlike the weight in the identity card.
    QStringList weights;
    for (const std::optional<double> &kg : {projection.kgAt30, projection.kgAt60, projection.kgAt90})
        weights << (kg ? fixed(*kg, 1) : kDash);
    addRow(card, QStringLiteral("+30 / +60 / +90 d"), weights.join(QStringLiteral(" / ")) + QStringLiteral(" kg"),
           "projectionValue");
    QLabel *method = makeTextLabel(projection.method + QStringLiteral(" · ") + projection.confidence, 12, 400, "muted");
    method->setObjectName(QStringLiteral("methodLine"));
    card->content()->addWidget(method);
    card->content()->addWidget(new GmdChart(projection, kChartHeight));
    QLabel *legend = makeTextLabel(gmdChartLegend(projection), 11, 400, "muted");
    legend->setObjectName(QStringLiteral("chartLegend"));
    card->content()->addWidget(legend);
    slot->layout()->addWidget(card);
    slot->show();
}

// Runs twice for one reload when all goes well: first from buildContent() with the prices alone,
// then from loadFinance() with whatever estimate there is. The second call replaces the whole
// card, so no row has to be updated in place.
void CattleDetailPage::fillFinanceCard(const db::CattleRow &animal,
                                       const std::optional<finance::CattleCostEstimate> &estimate)
{
    QWidget *slot = m_financeSlot;
    if (!slot)
        return;
    delete slot->findChild<Card *>(QStringLiteral("financeCard"));
    // With neither an estimate nor a price there is nothing worth a card, and a sale date alone
    // does not bring one up. The slot is hidden so that it leaves no gap.
    if (!estimate && !animal.purchasePrice && !animal.salePrice) {
        slot->hide();
        return;
    }

    Card *card = makeRowsCard("financeCard", QStringLiteral("Financeiro"));
    addRow(card, QStringLiteral("Entrada"),
           animal.purchasePrice ? formatMoney(*animal.purchasePrice, animal.purchaseCurrency) : kDash,
           "purchaseValue");
    addRow(card, QStringLiteral("Venda"), animal.salePrice ? formatMoney(*animal.salePrice, animal.saleCurrency) : kDash,
           "saleValue");
    if (!animal.soldAt.value_or(QString()).isEmpty())
        addRow(card, QStringLiteral("Vendido em"), formatStoredDate(*animal.soldAt), "soldAtValue");
    if (estimate) {
        addRow(card, QStringLiteral("Despesas"), formatMoney(estimate->expensesTotal), "expensesValue");
        addRow(card, QStringLiteral("Holding"),
               formatMoney(estimate->holdingCost) + QStringLiteral(" (%1 d)").arg(estimate->holdingDays),
               "holdingValue");
        if (estimate->holdingStopped)
            addRow(card, QStringLiteral("Holding até"), estimate->holdingEnd.toString(QStringLiteral("dd/MM/yyyy")),
                   "holdingEndValue");
        addRow(card, QStringLiteral("Custo estimado"), formatMoney(estimate->totalCost), "totalCostValue");
        // The estimate may come without a result; the row is then omitted, not shown as zero.
        if (estimate->result)
            addRow(card, QStringLiteral("Resultado"), formatMoney(*estimate->result), "resultValue");
    }
    slot->layout()->addWidget(card);
    slot->show();
}

// Safe to call in any state, as the photo controls may be missing. reload() calls it too: controls
// rebuilt during a photo change start out enabled and have to be brought in line with m_photoBusy.
void CattleDetailPage::renderBusy()
{
    const bool allowed = m_row.has_value() && !m_photoBusy;
    if (m_photoAction)
        m_photoAction->setEnabled(allowed);
    if (m_photoButton)
        m_photoButton->setBusy(m_photoBusy);
}

// ---- actions ------------------------------------------------------------------

void CattleDetailPage::requestEdit()
{
    // Hands over the page's own copy of the row, as read by the last reload, with the pending flag
    // kept current by the watch.
    if (m_row)
        Q_EMIT editRequested(*m_row);
}

void CattleDetailPage::openPhotoMenu()
{
    openPhotoMenuAt(m_photoButton);
}

void CattleDetailPage::openPhotoMenuAt(QWidget *anchor)
{
    if (!m_row || m_photoBusy)
        return;
    // The menu is filled anew each time because its entries depend on the animal's photo and on
    // the interface language. clear() also deletes the old actions, which the menu owns, and their
    // connections with them.
    m_photoMenu->clear();
    QAction *gallery = m_photoMenu->addAction(MaterialIcons::themedIcon(QStringLiteral("photo_library"),
                                                                        ThemeColor::OnSurface),
                                              QStringLiteral("Galeria / arquivo"));
    gallery->setObjectName(QStringLiteral("galleryAction"));
    connect(gallery, &QAction::triggered, this, [this] { choosePhoto(PhotoChange::Gallery); });
    const AppLocalizations &texts = appLocalizationsFor(m_services.localePreference().value());
    QAction *camera = m_photoMenu->addAction(MaterialIcons::themedIcon(QStringLiteral("photo_camera"),
                                                                       ThemeColor::OnSurface),
                                             texts.camera());
    camera->setObjectName(QStringLiteral("cameraAction"));
    connect(camera, &QAction::triggered, this, [this] { choosePhoto(PhotoChange::Camera); });
    // Any local path counts, even an empty one; a server photo only when named.
    if (m_row->localPhotoPath.has_value() || !m_row->photoUrl.value_or(QString()).isEmpty()) {
        QAction *remove = m_photoMenu->addAction(
            MaterialIcons::themedIcon(QStringLiteral("delete_outline"), ThemeColor::OnSurface),
            QStringLiteral("Remover foto"));
        remove->setObjectName(QStringLiteral("removePhotoAction"));
        connect(remove, &QAction::triggered, this, [this] { choosePhoto(PhotoChange::Remove); });
    }
    // A missing or hidden button has no useful position on the screen, so the menu then opens
    // below the page itself.
    if (!anchor || !anchor->isVisible())
        anchor = this;
    m_photoMenu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

void CattleDetailPage::choosePhoto(PhotoChange change)
{
    if (!m_row || m_photoBusy)
        return;
    // Has to come before renderBusy(). Once that has disabled the control, Qt has already moved
    // the focus on, and it can no longer be told which control had it.
    holdPhotoFocus();
    m_photoBusy = true;
    renderBusy();
    // From here on the photo controls stay blocked until endPhotoChange() runs, so a path that
    // ends while the page lives, be it cancelled, failed or done, has to reach it. The coroutines
    // called here return at their first wait, long before the change is complete.
    switch (change) {
    case PhotoChange::Remove:
        changePhoto(PhotoChange::Remove, QString());
        break;
    case PhotoChange::Camera:
        takeCameraPhoto();
        break;
    case PhotoChange::Gallery:
        openGallery();
        break;
    }
}

void CattleDetailPage::endPhotoChange()
{
    // The flag is cleared before renderBusy() so that the controls are enabled again, and only
    // then can the focus return, since returnPhotoFocus() skips a disabled control.
    m_photoBusy = false;
    renderBusy();
    returnPhotoFocus();
    Q_EMIT photoChangeFinished();
}

// A focused control that gets disabled passes the focus on to the next one
// in the chain; from "Foto" that is "Editar offline" at the page's end, and
// the scroll area would scroll down to it behind the dialog. The page holds
// the focus while the photo controls are disabled instead.
void CattleDetailPage::holdPhotoFocus()
{
    // The window's focus widget is asked for, not hasFocus(), because it is still known while
    // another window is active. What is remembered is which control it was, not its pointer: a
    // reload after a new photo replaces the button.
    QWidget *focused = window()->focusWidget();
    m_focusReturn = FocusReturn::None;
    if (focused && focused == m_photoButton.data())
        m_focusReturn = FocusReturn::Button;
    else if (focused && focused == m_photoAction.data())
        m_focusReturn = FocusReturn::Action;
    if (m_focusReturn != FocusReturn::None)
        setFocus(Qt::OtherFocusReason);
}

// Gives the focus back to the photo control (the rebuilt one after a new
// photo) unless the user put it elsewhere meanwhile.
void CattleDetailPage::returnPhotoFocus()
{
    // The memory is emptied even if the focus is then left alone, so a later change cannot act on
    // an old value. Focus that is no longer on the page itself was moved by the user or the host
    // and stays there.
    const FocusReturn to = std::exchange(m_focusReturn, FocusReturn::None);
    if (to == FocusReturn::None || window()->focusWidget() != this)
        return;
    QWidget *control = to == FocusReturn::Button ? static_cast<QWidget *>(m_photoButton.data())
                                                 : static_cast<QWidget *>(m_photoAction.data());
    if (control && control->isEnabled() && control->isVisibleTo(window()))
        control->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<> CattleDetailPage::takeCameraPhoto()
{
    QPointer<CattleDetailPage> self(this);
    if (!m_camera)
        m_camera = systemCameraAccess();
    // The coroutine's own share keeps the camera object alive during the capture, even if the page
    // is destroyed or setCameraAccess() puts another in its place.
    const std::shared_ptr<CameraAccess> camera = m_camera;
    const AppLocalizations &texts = appLocalizationsFor(m_services.localePreference().value());
    if (!camera->hasCamera()) {
        // Said at once, and nothing else changes.
        snackBar()->showMessage(texts.cameraNotFound(), 4s);
        endPhotoChange();
        co_return;
    }
    QWidget *over = this;
    const QImage picture = co_await camera->capture(over, texts);
    if (!self)
        co_return;
    if (picture.isNull()) {
        // No picture taken: the action ends here.
        endPhotoChange();
        co_return;
    }
    changePhoto(PhotoChange::Camera, QString(), picture);
}

void CattleDetailPage::openGallery()
{
    auto *dialog = new QFileDialog(this, QStringLiteral("Escolher foto"), QString(), imageFilter());
    dialog->setObjectName(QStringLiteral("photoFileDialog"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // finished() comes for a choice and for a cancel alike, so one handler covers both ends and
    // the busy flag is released either way. The dialog is still emitting at this point, hence
    // deleteLater() and no direct delete.
    connect(dialog, &QFileDialog::finished, this, [this, dialog](int result) {
        const QString picked = result == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString();
        dialog->deleteLater();
        if (picked.isEmpty()) {
            // No picture chosen: the action ends here.
            endPhotoChange();
            return;
        }
        changePhoto(PhotoChange::Gallery, picked);
    });
    // open() returns at once and runs no event loop of its own. If the page is destroyed
    // meanwhile, the dialog goes with it as its child.
    dialog->open();
}

QCoro::Task<> CattleDetailPage::changePhoto(PhotoChange change, QString pickedFile, QImage picture)
{
    // What is needed during the waits is copied into locals first: the row, the repository and the
    // file path. Members are touched again only after the check on self further down.
    QPointer<CattleDetailPage> self(this);
    ServiceContainer &services = m_services;
    const db::CattleRow animal = *m_row;
    const std::shared_ptr<cattle::CattleRepository> repository = services.cattleRepository();
    const bool removing = change == PhotoChange::Remove;
    std::optional<QString> failure;
    // The camera's picture is stored from a file of its own, as a picked
    // one; the file goes once the photo is stored.
    std::shared_ptr<media::CapturedPhotoFile> shot;
    if (change == PhotoChange::Camera) {
        Attempt<std::shared_ptr<media::CapturedPhotoFile>> written =
            co_await attempt(media::CapturedPhotoFile::write(picture));
        failure = written.failure;
        if (written.value)
            shot = *written.value;
        if (shot)
            pickedFile = shot->path();
    }
    // When the camera's picture could not be written, nothing is stored and that first failure is
    // the one shown. Removing needs no file and goes straight to the repository.
    if (removing)
        failure = co_await failureOf(repository->clearLocalPhoto(animal));
    else if (!failure)
        failure = co_await failureOf(repository->setLocalPhoto(animal, pickedFile));
    shot.reset();
    if (!self)
        co_return;
    if (failure)
        snackBar()->showMessage(QStringLiteral("Erro na foto: ") + *failure, 4s);
    else if (removing)
        snackBar()->showMessage(QStringLiteral("Foto removida. Sincronize para aplicar no servidor."), 4s);
    else
        snackBar()->showMessage(QStringLiteral("Foto salva offline. Sincronize para enviar."), 4s);
    // The reload comes before endPhotoChange() so that the focus returns to the rebuilt button and
    // not to the one about to be deleted. After a failure the content is still right and stays as
    // it is.
    if (!failure)
        reload();
    endPhotoChange();
}

void CattleDetailPage::confirmExclude()
{
    if (!m_row)
        return;
    auto *box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("excludeDialog"));
    box->setIcon(QMessageBox::NoIcon);
    box->setWindowTitle(QStringLiteral("Excluir animal?"));
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Excluir animal?"));
    box->setInformativeText(QStringLiteral("Marca como excluído localmente e enfileira para o servidor. Não apaga o "
                                           "histórico no servidor de forma física."));
    QPushButton *cancel = box->addButton(QStringLiteral("Cancelar"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelExcludeButton"));
    QPushButton *confirm = box->addButton(QStringLiteral("Excluir"), QMessageBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("confirmExcludeButton"));
    confirm->setProperty("variant", QStringLiteral("dangerFilled"));
    // Cancelling is both the default and the escape button, so neither Enter nor Esc can exclude
    // an animal by accident.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::finished, this, [this, box, confirm] {
        // The clicked button is compared because the result code of a message box with custom
        // buttons is not a standard value to test against.
        const bool confirmed = box->clickedButton() == confirm;
        box->deleteLater();
        if (confirmed)
            exclude();
    });
    box->open();
}

QCoro::Task<> CattleDetailPage::exclude()
{
    // Checked again because the box does not block the page: a reload while it was open may have
    // found the animal gone.
    if (!m_row)
        co_return;
    QPointer<CattleDetailPage> self(this);
    ServiceContainer &services = m_services;
    const db::CattleRow animal = *m_row;
    const std::shared_ptr<cattle::CattleRepository> repository = services.cattleRepository();
    const std::optional<QString> failure = co_await failureOf(repository->excludeLocal(animal));
    if (!self)
        co_return;
    if (failure) {
        snackBar()->showMessage(*failure, 4s);
        co_return;
    }
    snackBar()->showMessage(QStringLiteral("Excluído offline — sincronize para enviar."), 4s);
    // The id comes from the coroutine's own copy of the row, so it stays valid for all receivers
    // even if one of them deletes the page. The message is shown first for the same reason.
    Q_EMIT excluded(animal.id);
    // The host may have closed the page meanwhile.
    if (!self)
        co_return;
    if (m_embedded)
        reload(); // the list around it stays; the card shows the new status
    else
        Q_EMIT closeRequested();
}

} // namespace bovira
