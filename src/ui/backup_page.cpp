/*
 * Builds the page where the user saves the offline data to an .hbx archive or replaces it from
 * one, listed or picked. The constructor creates the widgets once; after that render() derives
 * what is shown and enabled from m_busy, m_loading, m_status and the two list models, so a change
 * to any of them needs a render() after it. Export and restore are coroutines that set m_busy
 * while they work, check a QPointer to the page after each wait because the page may be gone, and
 * end in finishAction(). Both ways into a restore pass restoringUser(), readArchive() and
 * confirmRestore() and meet in runRestore(), which moves the database generation on.
 */
#include "ui/backup_page.h"

#include "config/bovira_theme.h"
#include "data/auth/auth_repository.h"
#include "data/auth/token_store.h"
#include "data/db/app_database.h"
#include "data/db/local_database.h"
#include "providers/service_container.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/app_bar.h"
#include "ui/widgets/card.h"
#include "ui/widgets/dialog_result.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/form_card.h"
#include "ui/widgets/material_icons.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/spinner.h"
#include "util/attempt.h"
#include "util/bovira_paths.h"
#include "util/clock.h"
#include "util/errors.h"

#include <QDialog>
#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

namespace bovira {

namespace {

using namespace std::chrono_literals;

const QString kFileFilter = QStringLiteral("Backup Bovira (*.hbx)");
constexpr int kBackupMaxWidth = 820;

// The file chosen in a file dialog; none when it was cancelled or went away.
QCoro::Task<std::optional<QString>> chosenArchive(QPointer<QFileDialog> dialog)
{
    const auto answer = co_await takeAnswer(dialog, [](QFileDialog &shown) -> std::optional<QString> {
        const QStringList chosen = shown.selectedFiles();
        // A dialog can be accepted with nothing usable selected; that counts as no choice, so
        // callers never get an empty path.
        if (chosen.isEmpty() || chosen.first().isEmpty())
            return std::nullopt;
        return chosen.first();
    });
    // Two optionals are nested here: the outer one is empty when no answer was taken, the inner
    // one when the answer held no file. Both collapse into a single none for the caller.
    co_return answer.value_or(std::nullopt);
}

// The platform's file dialog for archives: to save one anywhere, or to open
// one that exists.
QPointer<QFileDialog> archiveDialog(QWidget *parent, const char *objectName, const QString &title,
                                    QFileDialog::AcceptMode mode)
{
    // The parent widget owns the dialog and deletes it with itself, so the dialog is followed
    // through a QPointer and not a plain pointer.
    QPointer<QFileDialog> dialog = new QFileDialog(parent);
    dialog->setObjectName(QLatin1String(objectName));
    dialog->setWindowTitle(title);
    dialog->setAcceptMode(mode);
    // AnyFile lets the user type the name of a file that does not exist yet; ExistingFile refuses
    // such a name when opening.
    dialog->setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog->setNameFilter(kFileFilter);
    return dialog;
}

// The platform's save dialog for an archive, open in the folder of
// `suggestedPath` with its file name filled in.
QCoro::Task<std::optional<QString>> nativeSaveDialog(QWidget *parent, QString suggestedPath)
{
    QPointer<QFileDialog> dialog =
        archiveDialog(parent, "saveBackupDialog", QStringLiteral("Salvar backup"), QFileDialog::AcceptSave);
    const QFileInfo suggested(suggestedPath);
    dialog->setDirectory(suggested.absolutePath());
    dialog->selectFile(suggested.fileName());
    co_return co_await chosenArchive(dialog);
}

// The platform's open dialog for one existing archive.
QCoro::Task<std::optional<QString>> nativeOpenDialog(QWidget *parent)
{
    co_return co_await chosenArchive(
        archiveDialog(parent, "openBackupDialog", QStringLiteral("Escolher backup"), QFileDialog::AcceptOpen));
}

// `text` on at most two lines of `width`, the second cut with an ellipsis.
QStringList atMostTwoLines(const QString &text, const QFont &font, int width)
{
    QStringList lines;
    // A row too narrow for its icons leaves no room for text; the caller then gets an empty list
    // and draws no title.
    if (width <= 0)
        return lines;
    QTextLayout layout(text, font);
    QTextOption option;
    // Breaking anywhere as a fallback keeps a long title without spaces inside the width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const QFontMetrics metrics(font);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width must be set before the line's start and length are read: it is this call that
        // decides how much text the line takes.
        line.setLineWidth(width);
        if (!lines.isEmpty()) {
            // The second line gets all the remaining text, not just the part that wrapped onto it,
            // so the ellipsis appears when there is more. A title that would wrap as "A", "B", "C"
            // gives "A" and then "B C" cut to the width.
            lines << metrics.elidedText(text.mid(line.textStart()).trimmed(), Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

// Paints an archive's tile: its icon in the primary colour, the title on at
// most two lines over the muted subtitle, and the restore icon at the end.
class BackupTileDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // A fixed height for each row, whatever the title's length. render() sizes the lists as rows
    // times the same constant, so the two must stay in step.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return {option.rect.width(), BackupPage::kRowHeight};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QWidget *widget = option.widget;
        const QRect row = option.rect;
        // render() disables the lists while the page is busy; the tile then loses its hover fill
        // and takes the muted colour for icon and title.
        const bool enabled = option.state & QStyle::State_Enabled;
        // The view uses the same painter for the following rows, so pen, font and render hints are
        // put back by the restore() at the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (enabled && (option.state & QStyle::State_MouseOver))
            painter->fillRect(row, BoviraTheme::surface2Of(widget));
        painter->setPen(BoviraTheme::borderOf(widget));
        painter->drawLine(row.bottomLeft(), row.bottomRight());

        constexpr int kInset = 12;
        constexpr int kIcon = 24;
        const QRect icon(row.left() + kInset, row.center().y() - kIcon / 2, kIcon, kIcon);
        const QRect restore(row.right() - kInset - kIcon, icon.top(), kIcon, kIcon);
        const bool isAuto = index.data(LocalBackupsModel::IsAutoRole).toBool();
        MaterialIcons::paint(*painter, icon, isAuto ? QStringLiteral("history") : QStringLiteral("archive"),
                             enabled ? BoviraTheme::kPrimary : BoviraTheme::mutedOf(widget));
        MaterialIcons::paint(*painter, restore, QStringLiteral("settings_backup_restore"), BoviraTheme::mutedOf(widget));

        // QRect::right() is the last pixel inside the rectangle, hence the + 1 before the gap of
        // 16. In a row from 0 and 400 wide, the icon covers 12 to 35 and the text starts at 52;
        // the restore icon starts at 399 - 12 - 24 = 363, which leaves 363 - 12 - 52 = 299 for the
        // text.
        const int left = icon.right() + 1 + 16;
        const int width = restore.left() - 12 - left;
        QFont title = option.font;
        title.setPixelSize(14);
        title.setWeight(QFont::DemiBold);
        QFont small = option.font;
        small.setPixelSize(12);
        const QFontMetrics titleMetrics(title);
        const QFontMetrics smallMetrics(small);
        const QStringList lines = atMostTwoLines(index.data(Qt::DisplayRole).toString(), title, width);
        // Title lines, a gap of 2 and the subtitle are centred as one block, so one-line and
        // two-line titles both sit in the middle. With line spacings of 17 and 14, two title lines
        // take 34 + 2 + 14 = 50 pixels; a row of 64 would leave 7 above them.
        const int height = int(lines.size()) * titleMetrics.lineSpacing() + 2 + smallMetrics.lineSpacing();
        int top = row.top() + (row.height() - height) / 2;
        painter->setFont(title);
        painter->setPen(enabled ? BoviraTheme::onSurfaceOf(widget) : BoviraTheme::mutedOf(widget));
        for (const QString &line : lines) {
            painter->drawText(QRect(left, top, width, titleMetrics.lineSpacing()),
                              int(Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextSingleLine, line);
            top += titleMetrics.lineSpacing();
        }
        top += 2;
        painter->setFont(small);
        painter->setPen(BoviraTheme::mutedOf(widget));
        painter->drawText(QRect(left, top, width, smallMetrics.lineSpacing()),
                          int(Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextSingleLine,
                          smallMetrics.elidedText(index.data(LocalBackupsModel::SubtitleRole).toString(),
                                                  Qt::ElideRight, width));
        painter->restore();
    }
};

QLabel *makeSectionTitle(const QString &text)
{
    QLabel *label = makeCaption(text);
    QFont font = label->font();
    font.setPixelSize(15);
    font.setBold(true);
    label->setFont(font);
    return label;
}

} // namespace

// ---- the lists' model ---------------------------------------------------------

void LocalBackupsModel::setBackups(QList<backup::LocalBackup> backups)
{
    // A full reset also clears the view's current row and selection, so no index from the old list
    // survives. The list's height does not follow by itself: the caller has to call render()
    // afterwards.
    beginResetModel();
    m_backups = std::move(backups);
    endResetModel();
}

int LocalBackupsModel::rowCount(const QModelIndex &parent) const
{
    // The model is flat: a valid parent is one of the rows, and rows have no children.
    return parent.isValid() ? 0 : int(m_backups.size());
}

QVariant LocalBackupsModel::data(const QModelIndex &index, int role) const
{
    // Guards the access below, since at() must not be called with a row past the end.
    if (!index.isValid() || index.row() >= m_backups.size())
        return {};
    const backup::LocalBackup &backup = m_backups.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return backup.title;
    // The tooltip shows the full path, the same value that a click on the row hands to the
    // restore.
    case Qt::ToolTipRole:
    case PathRole:
        return backup.path;
    case SubtitleRole:
        return backup.subtitle;
    case IsAutoRole:
        return backup.isAuto;
    default:
        return {};
    }
}

// ---- the page -------------------------------------------------------------------

BackupPage::BackupPage(ServiceContainer &services, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_saveDialog(nativeSaveDialog)
    , m_openDialog(nativeOpenDialog)
{
    setObjectName(QStringLiteral("backupPage"));
    // The models come first because buildBody() hands them to the lists. render() in turn touches
    // widgets from both the app bar and the body, so it can only run once both are built.
    m_manualModel = new LocalBackupsModel(this);
    m_autoModel = new LocalBackupsModel(this);

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(buildAppBar());
    page->addWidget(buildBody(), 1);
    m_snackBar = new SnackBar(this);

    render();
    // The task is not awaited: it runs up to its first wait inside the constructor, which already
    // turns the lists' spinner on, and goes on from the event loop.
    refreshLocalList();
}

QWidget *BackupPage::buildAppBar()
{
    m_back = makeBackButton();
    // The page does not close itself; it only asks whoever shows it to do so.
    connect(m_back, &QToolButton::clicked, this, &BackupPage::closeRequested);
    QLabel *title = makeTitleLabel(kTitle);
    QFrame *bar = makeAppBar(m_back, title);
    m_refresh = new QToolButton;
    m_refresh->setObjectName(QStringLiteral("refreshButton"));
    m_refresh->setProperty("variant", QStringLiteral("icon"));
    m_refresh->setAutoRaise(true);
    m_refresh->setIconSize(QSize(24, 24));
    m_refresh->setCursor(Qt::PointingHandCursor);
    m_refresh->setToolTip(QStringLiteral("Atualizar listas"));
    m_refresh->setIcon(MaterialIcons::themedIcon(QStringLiteral("refresh"), ThemeColor::OnSurface));
    // The button stays enabled while lists are loading, so refreshes can overlap; the run counter
    // in refreshLocalList() sorts that out.
    connect(m_refresh, &QToolButton::clicked, this, [this] { refreshLocalList(); });
    bar->layout()->addWidget(m_refresh);
    return bar;
}

QListView *BackupPage::makeList(const char *objectName, LocalBackupsModel *model)
{
    auto *list = new QListView;
    list->setObjectName(QLatin1String(objectName));
    list->setModel(model);
    list->setItemDelegate(new BackupTileDelegate(list));
    setUpPaintedList(list);
    list->viewport()->setCursor(Qt::PointingHandCursor);
    list->setProperty("role", QStringLiteral("herdList"));
    connect(list, &QListView::clicked, this, [this](const QModelIndex &index) {
        // The path is read from the row at the moment of the click and passed on as a string, so a
        // later reset of the model cannot change which archive is meant.
        if (!m_busy)
            restoreFromLocal(index.data(LocalBackupsModel::PathRole).toString());
    });
    // Clicks cover the mouse only; Return and Enter on the current row are handled in
    // eventFilter().
    list->installEventFilter(this);
    return list;
}

// Puts the list and its "nothing yet" label in the same column; render() shows exactly one of
// them, depending on the row count. The layout gives both widgets their parent.
QWidget *BackupPage::buildSection(const char *objectName, const QString &title, const QString &line, QListView *list,
                                  QLabel *empty)
{
    auto *section = new QWidget;
    section->setObjectName(QLatin1String(objectName));
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(makeSectionTitle(title));
    QLabel *explanation = makeDescription(line);
    QFont small = explanation->font();
    small.setPixelSize(12);
    explanation->setFont(small);
    column->addWidget(explanation);
    column->addSpacing(8);
    column->addWidget(list);
    column->addWidget(empty);
    return section;
}

// Stacks the explanation, the buttons, the lists and the status card in one scrolling column.
// Widgets are made without a parent and get one when their layout is attached, so each has to end
// up in a layout.
QWidget *BackupPage::buildBody()
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("backupContent"));
    content->setMaximumWidth(kBackupMaxWidth);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 20, 24, 32);
    column->setSpacing(16);

    QLabel *explanation = makeDescription(QStringLiteral("O arquivo .hbx contém o banco SQLite local e as fotos offline.\n"
                                                         "Não substitui o sync com o servidor."));
    explanation->setObjectName(QStringLiteral("explanation"));
    column->addWidget(explanation);

    m_exportButton = new ActionButton(QStringLiteral("filled"));
    m_exportButton->setObjectName(QStringLiteral("exportButton"));
    m_exportButton->setLabel(QStringLiteral("Criar backup (.hbx)"));
    m_exportButton->setLeadingIcon(MaterialIcons::icon(QStringLiteral("upload_file"), BoviraTheme::kOnPrimary, 18));
    m_exportButton->setCursor(Qt::PointingHandCursor);
    connect(m_exportButton, &QPushButton::clicked, this, [this] { exportBackup(); });
    m_pickerButton = new ActionButton(QStringLiteral("outlined"));
    m_pickerButton->setObjectName(QStringLiteral("restorePickerButton"));
    m_pickerButton->setLabel(QStringLiteral("Restaurar de outro arquivo…"));
    m_pickerButton->setLeadingIcon(MaterialIcons::themedIcon(QStringLiteral("folder_open"), ThemeColor::OnSurface));
    m_pickerButton->setCursor(Qt::PointingHandCursor);
    connect(m_pickerButton, &QPushButton::clicked, this, [this] { restoreFromPicker(); });
    auto *buttons = new QWidget;
    auto *buttonRow = new FlowLayout(buttons, 12);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->addWidget(m_exportButton);
    buttonRow->addWidget(m_pickerButton);
    column->addWidget(buttons);

    // This spinner follows m_loading and stands in for the lists; the one below them follows
    // m_busy. Both show while an export or restore refreshes the lists before it finishes.
    m_listsSpinner = new Spinner(28);
    m_listsSpinner->setObjectName(QStringLiteral("listsSpinner"));
    column->addWidget(m_listsSpinner, 0, Qt::AlignHCenter);

    m_manualList = makeList("manualList", m_manualModel);
    m_autoList = makeList("autoList", m_autoModel);
    m_manualEmpty = makeDescription(QStringLiteral("Nenhum backup manual ainda."));
    m_manualEmpty->setObjectName(QStringLiteral("manualEmpty"));
    m_autoEmpty = makeDescription(QStringLiteral("Nenhum automático ainda. Faça login e saia uma vez, ou feche o app."));
    m_autoEmpty->setObjectName(QStringLiteral("autoEmpty"));
    m_lists = new QWidget;
    m_lists->setObjectName(QStringLiteral("lists"));
    auto *lists = new QVBoxLayout(m_lists);
    lists->setContentsMargins(0, 8, 0, 0);
    lists->setSpacing(24);
    lists->addWidget(buildSection("manualSection", QStringLiteral("Backups manuais"),
                                  QStringLiteral("Criados por você (export / compartilhar). Toque para restaurar."),
                                  m_manualList, m_manualEmpty));
    lists->addWidget(buildSection("autoSection", QStringLiteral("Backups automáticos"),
                                  QStringLiteral("Gerados ao sair, fechar o app ou ir para 2º plano. "
                                                 "Toque para restaurar."),
                                  m_autoList, m_autoEmpty));
    column->addWidget(m_lists);

    m_busySpinner = new Spinner(28);
    m_busySpinner->setObjectName(QStringLiteral("busySpinner"));
    column->addWidget(m_busySpinner, 0, Qt::AlignHCenter);

    m_statusCard = new Card(QMargins(16, 14, 16, 14), 0);
    m_statusCard->setObjectName(QStringLiteral("statusCard"));
    m_statusText = makeCaption();
    m_statusText->setObjectName(QStringLiteral("statusText"));
    // The status can hold a saved file's path or an error text, which the user may want to copy.
    m_statusText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_statusText->setCursor(Qt::IBeamCursor);
    m_statusCard->content()->addWidget(m_statusText);
    column->addWidget(m_statusCard);
    column->addStretch();

    // The content takes the width up to a readable one, centred beyond it.
    auto *holder = new QWidget;
    auto *centred = new QHBoxLayout(holder);
    centred->setContentsMargins(0, 0, 0, 0);
    centred->setSpacing(0);
    centred->addStretch(1);
    // The large stretch gives the content practically the whole width until its maximum of 820
    // stops it; the rest then goes evenly to the two sides. A holder 1220 wide leaves 200 on each
    // side.
    centred->addWidget(content, 1000);
    centred->addStretch(1);

    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("backupScroll"));
    // The holder has to follow the viewport's width; at a fixed size the centring above would have
    // no spare room to share out.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidget(holder);
    return m_scroll;
}

// Lets the keyboard restore from a list as a click does. Without a current row, as after a model
// reset, the key goes on to the list unhandled.
bool BackupPage::eventFilter(QObject *watched, QEvent *event)
{
    auto *list = qobject_cast<QListView *>(watched);
    if (list && (list == m_manualList || list == m_autoList) && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        const QModelIndex current = list->currentIndex();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && current.isValid()) {
            // While the page is busy the key is still consumed, but starts nothing.
            if (!m_busy)
                restoreFromLocal(current.data(LocalBackupsModel::PathRole).toString());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The one place that turns the page's state into visible widgets. It only reads state, so it can
// be called again at will.
void BackupPage::render()
{
    m_refresh->setEnabled(!m_busy);
    m_exportButton->setAllowed(!m_busy);
    m_pickerButton->setAllowed(!m_busy);
    m_listsSpinner->setVisible(m_loading);
    m_lists->setVisible(!m_loading);
    const auto showList = [](QListView *list, QLabel *empty, int rows, bool enabled) {
        list->setVisible(rows > 0);
        // Each list is exactly as tall as its rows, so it does not scroll by itself; the page's
        // scroll area moves everything together.
        list->setFixedHeight(rows * kRowHeight);
        list->setEnabled(enabled);
        empty->setVisible(rows == 0);
    };
    showList(m_manualList, m_manualEmpty, m_manualModel->rowCount(), !m_busy);
    showList(m_autoList, m_autoEmpty, m_autoModel->rowCount(), !m_busy);
    m_busySpinner->setVisible(m_busy);
    m_statusCard->setVisible(m_status.has_value());
    m_statusText->setText(m_status.value_or(QString()));
}

// Ends an action: unlocks the page and tells listeners. Without a status, as after a cancel, the
// text already shown stays: an export clears it at its start, but a cancelled restore leaves the
// previous outcome standing.
void BackupPage::finishAction(const std::optional<QString> &status)
{
    m_busy = false;
    if (status) {
        // The scrolling is put off to the event loop because the card may still be hidden here;
        // render() below shows it first. The timer is bound to the page and does not fire once the
        // page is gone.
        m_status = status;
        // The outcome stands under the lists: bring it into view.
        QTimer::singleShot(0, this, [this] { m_scroll->ensureWidgetVisible(m_statusCard); });
    }
    render();
    Q_EMIT actionFinished();
}

// The name carries local time to the minute: 17:07 UTC on a device three hours behind gives a name
// ending in "_1407.hbx". Two exports within one minute are offered the same name.
QString BackupPage::suggestedName(const QDateTime &now)
{
    return QStringLiteral("bovira-backup-") + now.toLocalTime().toString(QStringLiteral("yyyy-MM-dd_HHmm"))
           + QStringLiteral(".hbx");
}

// The full stop is added after the optional file name, so the sentence closes either way: with
// "a.hbx" it ends in that name and a stop, without a file the stop follows the closing
// parenthesis.
QString BackupPage::confirmationText(const std::optional<QString> &fileName, const std::optional<QString> &otherUser)
{
    QString text = QStringLiteral("Isso SUBSTITUI todos os dados offline deste aparelho (rebanho, mapa, fila de sync e fotos)");
    if (fileName)
        text += QStringLiteral(" pelo arquivo:\n") + *fileName;
    text += QLatin1Char('.');
    if (otherUser)
        text += QStringLiteral("\n\nEste backup é de outro usuário: ") + *otherUser + QLatin1Char('.');
    text += QStringLiteral("\n\nNão é possível desfazer.");
    return text;
}

QString BackupPage::restoredText(const backup::RestoreReport &report)
{
    return QStringLiteral("Restaurado com sucesso.\nSchema: ") + QString::number(report.manifest.schemaVersion)
           + QStringLiteral("\nCriado em: ")
           + report.manifest.createdAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
           + QStringLiteral("\nFotos religadas: ") + QString::number(report.relinkedPhotos)
           + QStringLiteral("\n\nPode sincronizar e editar normalmente.");
}

// Answers with two names: `stored` is what the secure store holds, `user` is that or, failing it,
// the recorded data owner. With nothing stored and an owner "u1" the result has user "u1" and no
// stored name. runRestore() passes both on, so they must not be merged.
QCoro::Task<BackupPage::SessionUser> BackupPage::sessionUser()
{
    // The container outlives the page: nothing of the page is used below.
    TokenStore &tokens = m_services.tokenStore();
    std::optional<QString> stored;
    try {
        stored = co_await tokens.readUsername();
    } catch (const std::exception &) {
        // Without the secure store the data owner still names the user.
    }
    // A name of blanks counts as none, otherwise it would block the fallback to the data owner.
    if (stored && stored->trimmed().isEmpty())
        stored.reset();
    SessionUser session{stored, stored};
    if (!session.user) {
        const std::optional<QString> owner = tokens.readDataOwner();
        if (owner && !owner->trimmed().isEmpty())
            session.user = owner;
    }
    co_return session;
}

// Reads both folders again and fills the models. Callers that await it must check the page
// afterwards, since it also returns when the page has gone.
QCoro::Task<> BackupPage::refreshLocalList()
{
    // Each call takes a number, and only the latest may fill the lists. If run 2 starts while run
    // 1 waits, run 1 finds the counter at 2 and leaves; run 2 is then the one that ends the
    // loading state and emits listsLoaded().
    const int run = ++m_refreshRun;
    m_loading = true;
    render();
    QPointer<BackupPage> self(this);
    const SessionUser session = co_await sessionUser();
    if (!self || run != m_refreshRun)
        co_return;
    QList<backup::LocalBackup> manual;
    QList<backup::LocalBackup> automatic;
    try {
        manual = backup::LocalBackups::manual(BoviraPaths::exportsDir());
        // Only the signed-in user's own automatic backups.
        const QString key = session.user ? db::LocalDatabase::resolveUserKey(*session.user) : QString();
        automatic = backup::LocalBackups::automatic(BoviraPaths::autoBackupsDir(), key);
    } catch (const std::exception &) {
        // The first list may have been read before the second one failed; both are emptied, so the
        // page does not show half a result.
        manual.clear();
        automatic.clear();
    }
    m_manualModel->setBackups(manual);
    m_autoModel->setBackups(automatic);
    m_loading = false;
    render();
    Q_EMIT listsLoaded();
}

QCoro::Task<> BackupPage::exportBackup()
{
    if (m_busy)
        co_return;
    // Set before the first wait, so a second click during the export returns at the check above.
    m_busy = true;
    m_status.reset();
    render();
    QPointer<BackupPage> self(this);
    // What is needed across the waits is copied or referenced from the coroutine's own frame. The
    // page may be destroyed while the export runs, and its members with it.
    ServiceContainer &services = m_services;
    const SaveDialog dialog = m_saveDialog;
    backup::BackupService service = m_backupService;
    // In the folder the list of manual backups reads.
    const QString suggested = QDir(BoviraPaths::exportsDir()).filePath(suggestedName(Clock::current().nowUtc()));
    std::optional<QString> username;
    try {
        username = co_await services.authRepository().currentUsername();
    } catch (const std::exception &) {
        // The archive then names no user.
    }
    if (!self)
        co_return;
    const std::optional<QString> chosen = co_await dialog(this, suggested);
    if (!self)
        co_return;
    // A cancelled dialog is no failure: the page is unlocked without a message.
    if (!chosen) {
        finishAction(std::nullopt);
        co_return;
    }
    QString path = *chosen;
    // The check ignores case: "copy.HBX" stays as it is, "copy" becomes "copy.hbx" and "copy.zip"
    // becomes "copy.zip.hbx".
    if (!path.toLower().endsWith(QLatin1String(".hbx")))
        path += QStringLiteral(".hbx");

    // Fetched only after the dialog, so it is the database of the current generation. The shared
    // pointer keeps it alive until the export ends, even if the container moves to a new one
    // meanwhile.
    const std::shared_ptr<db::AppDatabase> database = services.database();
    const Attempt<QString> written = co_await attempt(service.exportHbx(database, path, username));
    if (!self)
        co_return;
    if (written.failure) {
        finishAction(written.failure);
        co_return;
    }
    // The lists are read before the page is unlocked, so a file saved in the exports folder is
    // already listed when the outcome appears.
    co_await refreshLocalList();
    if (!self)
        co_return;
    finishAction(QStringLiteral("Backup salvo:\n") + *written.value);
    m_snackBar->showMessage(QStringLiteral("Backup .hbx criado com sucesso."), 4s);
}

// Reads the manifest of the archive without restoring it. On failure it ends the action itself
// with the reason, so a caller that gets none simply returns and must not call finishAction()
// again.
QCoro::Task<std::optional<backup::BackupManifest>> BackupPage::readArchive(QString path)
{
    QPointer<BackupPage> self(this);
    backup::BackupService service = m_backupService;
    std::optional<backup::BackupManifest> manifest;
    std::optional<QString> failure;
    // A listed file may have been deleted or moved since the lists were read; a folder is turned
    // away here as well.
    if (!QFileInfo(path).isFile()) {
        failure = backup::RestoreWorkflow::missingArchiveText(path);
    } else {
        Attempt<backup::BackupManifest> read = co_await attempt(service.readManifest(path));
        manifest = std::move(read.value);
        failure = std::move(read.failure);
    }
    if (!self)
        co_return std::nullopt;
    if (failure) {
        finishAction(failure);
        co_return std::nullopt;
    }
    co_return manifest;
}

// First step of both restore paths. It marks the page busy and leaves it so when it returns a
// user; with no user known it ends the action with a message, and the caller only has to return.
QCoro::Task<std::optional<BackupPage::SessionUser>> BackupPage::restoringUser()
{
    m_busy = true;
    render();
    QPointer<BackupPage> self(this);
    const SessionUser session = co_await sessionUser();
    if (!self)
        co_return std::nullopt;
    if (!session.user) {
        finishAction(backup::RestoreWorkflow::kNoUserText);
        co_return std::nullopt;
    }
    co_return session;
}

// `path` is taken by value because it has to last through all the waits below, while the list it
// came from may be refilled.
QCoro::Task<> BackupPage::restoreFromLocal(QString path)
{
    if (m_busy)
        co_return;
    QPointer<BackupPage> self(this);
    const std::optional<SessionUser> session = co_await restoringUser();
    if (!self || !session)
        co_return;
    const std::optional<backup::BackupManifest> manifest = co_await readArchive(path);
    if (!self || !manifest)
        co_return;
    // Busy stands for work, not for waiting on the user: the page goes back to normal behind the
    // question, and runRestore() sets it again.
    m_busy = false;
    render();
    const std::optional<QString> other = backup::RestoreWorkflow::otherOwner(*manifest, session->user);
    const bool confirmed = co_await confirmRestore(QFileInfo(path).fileName(), other);
    if (!self)
        co_return;
    // Up to this point only the manifest was read, so declining leaves the offline data as it was.
    if (!confirmed) {
        finishAction(std::nullopt);
        co_return;
    }
    co_await runRestore(path, *session);
}

// Unlike a restore from the lists, this one asks before the file is known. An archive of the same
// user needs that single question; one of another user gets a second, which names the file and the
// owner.
QCoro::Task<> BackupPage::restoreFromPicker()
{
    if (m_busy)
        co_return;
    QPointer<BackupPage> self(this);
    const OpenDialog dialog = m_openDialog;
    const std::optional<SessionUser> session = co_await restoringUser();
    if (!self || !session)
        co_return;
    m_busy = false;
    render();
    // Asked before the file is chosen, so the question names no file.
    bool confirmed = co_await confirmRestore(std::nullopt, std::nullopt);
    if (!self)
        co_return;
    std::optional<QString> path;
    if (confirmed)
        path = co_await dialog(this);
    if (!self)
        co_return;
    // A declined question and a cancelled file dialog both arrive here without a path and end the
    // same way.
    if (!path) {
        finishAction(std::nullopt);
        co_return;
    }
    // Reading the archive is work again; readArchive() expects the page to be busy, as its failure
    // path ends the action.
    m_busy = true;
    render();
    const std::optional<backup::BackupManifest> manifest = co_await readArchive(*path);
    if (!self || !manifest)
        co_return;
    m_busy = false;
    render();
    // Another user's archive is asked about again, now that it is known.
    const std::optional<QString> other = backup::RestoreWorkflow::otherOwner(*manifest, session->user);
    if (other) {
        confirmed = co_await confirmRestore(QFileInfo(*path).fileName(), other);
        if (!self)
            co_return;
        if (!confirmed) {
            finishAction(std::nullopt);
            co_return;
        }
    }
    co_await runRestore(*path, *session);
}

QCoro::Task<bool> BackupPage::confirmRestore(std::optional<QString> fileName, std::optional<QString> otherUser)
{
    Question question{.objectName = "restoreConfirmDialog",
                      .title = QStringLiteral("Restaurar backup?"),
                      .textName = "restoreConfirmText",
                      .text = confirmationText(fileName, otherUser),
                      .cancelName = "cancelRestoreButton",
                      .cancelLabel = QStringLiteral("Cancelar"),
                      .confirmName = "confirmRestoreButton",
                      .confirmLabel = QStringLiteral("Substituir dados"),
                      .confirmVariant = QStringLiteral("dangerFilled")};
    const bool confirmed = co_await askQuestion(this, std::move(question));
    co_return confirmed;
}

// The step that replaces the data; both callers have had the user's consent by now. The session is
// the one read at the start of the action, not read anew.
QCoro::Task<> BackupPage::runRestore(QString path, SessionUser session)
{
    m_busy = true;
    m_status = QStringLiteral("Restaurando…");
    render();
    QPointer<BackupPage> self(this);
    // The container outlives the page; the restore goes on to its end when
    // the page closes meanwhile.
    ServiceContainer &services = m_services;
    // The callback holds the container and not the page, so it still works after the page has
    // closed. Raising the value, say from 4 to 5, makes the cell report a change, and the
    // container then builds its database services anew.
    backup::RestoreWorkflow workflow(m_backupService, [&services] {
        services.databaseGeneration().set(services.databaseGeneration().value() + 1);
    });
    const Attempt<backup::RestoreReport> attempted = co_await attempt(workflow.run(path, session.user, session.stored));
    if (!self)
        co_return;
    // With no report the restore failed, and the failure text takes the place of "Restaurando…" in
    // the status card.
    const std::optional<backup::RestoreReport> &report = attempted.value;
    if (!report) {
        finishAction(attempted.failure);
        co_return;
    }
    // The page stays busy during this refresh, so no other action can start from it before the
    // result is shown.
    co_await refreshLocalList();
    if (!self)
        co_return;
    finishAction(restoredText(*report));
    m_snackBar->showMessage(QStringLiteral("Restore concluído."), 4s);
}

} // namespace bovira
