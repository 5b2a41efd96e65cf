#pragma once

#include "data/db/row_sequence.h"
#include "data/db/tables/cattle.h"
#include "data/finance/cost_estimate.h"
#include "data/gmd/gmd_projection.h"
#include "data/media/server_photo_loader.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QFrame;
class QGridLayout;
class QLabel;
class QMenu;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace bovira {

namespace db {
template <typename T>
class LiveQuery;
}

class ActionButton;
class CameraAccess;
class Card;
class PhotoView;
class ServiceContainer;
class SnackBar;
class Spinner;

// The record card of one animal, read from the local database: its photo,
// identification, location, weight-gain card with the projection chart,
// finance card and notes, with the actions to change the photo, edit the
// animal or exclude it. Portuguese only; the herd codes follow the interface
// language.
//
// Embedded (in the herd list) it has a header line with the uid and the
// three actions; on its own it has an app bar with a back button, the uid
// (or "Ficha") as title and the same actions. The page never opens the
// animal form itself: "Editar" asks the host through editRequested(), and the
// host calls reload() once the form has saved.
class CattleDetailPage : public QWidget
{
    Q_OBJECT
public:
    enum class State { Loading, Missing, Failed, Shown };
    // Where the picture of the photo card comes from.
    enum class PhotoSource { None, Local, Server };

    static constexpr int kPhotoHeight = 200;
    static constexpr int kChartHeight = 180;
    // The cards are no wider than this in a wide window.
    static constexpr int kMaxContentWidth = 760;

    CattleDetailPage(ServiceContainer &services, QString cattleId, bool embedded, QWidget *parent = nullptr);
    ~CattleDetailPage() override;

    const QString &cattleId() const { return m_cattleId; }
    bool isEmbedded() const { return m_embedded; }
    State state() const { return m_state; }
    // The animal as last read; none while loading, when missing or failed.
    const std::optional<db::CattleRow> &animal() const { return m_row; }
    PhotoSource photoSource() const { return m_photoSource; }
    bool isPhotoBusy() const { return m_photoBusy; }
    // The snack bar of the nearest ancestor that hosts one, else the page's own.
    SnackBar *snackBar();

    // The fetcher of server photos (tests shorten its limits).
    void setPhotoLoader(media::ServerPhotoLoader loader);
    // The cameras behind the photo menu's "Câmera"; the system's by default.
    void setCameraAccess(std::shared_ptr<CameraAccess> camera);

    // The title line: "E:" and "D:" with the visual tags, joined by " · ";
    // the uid when both are empty.
    static QString titleFor(const db::CattleRow &animal);
    // Money as in Brazil: "R$ 1.234,50" (with a no-break space), another
    // currency by its code in place of "R$"; an empty currency is BRL.
    static QString formatMoney(double amount, const QString &currency = {});
    // A stored date or date-time as dd/MM/yyyy; a text that is no date stays
    // as it is.
    static QString formatStoredDate(const QString &stored);

public Q_SLOTS:
    // Reads the animal again and rebuilds the page.
    void reload();
    // The actions, as their buttons run them.
    void openPhotoMenu();
    void requestEdit();
    void confirmExclude();

Q_SIGNALS:
    // A read of the animal ended: shown, missing or failed.
    void loaded();
    // The gain card and the finance card have their answers.
    void detailsSettled();
    // The picture of the photo card is settled (photo or placeholder).
    void photoSettled();
    // A photo change (or a cancelled picker) ended; the busy flag is clear.
    void photoChangeFinished();
    // "Editar": the host opens the animal form for this row and calls
    // reload() when the form closes after a save.
    void editRequested(const db::CattleRow &animal);
    // The animal was excluded locally (status "excluded", queued).
    void excluded(const QString &cattleId);
    // The page of its own is done: its back button, or after an exclusion.
    void closeRequested();

private:
    enum class PhotoChange { Gallery, Camera, Remove };

    QCoro::Task<> loadGain(db::CattleRow animal, int run);
    QCoro::Task<> loadFinance(db::CattleRow animal, int run);
    QCoro::Task<> loadPhoto(PhotoSource source, QString location, int run);
    // Stores the picked file, or the picture taken with the camera, or
    // removes the photo.
    QCoro::Task<> changePhoto(PhotoChange change, QString pickedFile, QImage picture = {});
    QCoro::Task<> takeCameraPhoto();
    QCoro::Task<> exclude();

    void openPhotoMenuAt(QWidget *anchor);
    void choosePhoto(PhotoChange change);
    void openGallery();
    void endPhotoChange();
    void holdPhotoFocus();
    void returnPhotoFocus();
    void keepScrollPosition();
    void settleDetails(int run);

    // Building.
    QWidget *buildAppBar();
    void showState();
    QWidget *buildContent(const db::CattleRow &animal);
    QWidget *buildHeader(const db::CattleRow &animal);
    QWidget *buildPendingBanner();
    Card *buildPhotoCard(const db::CattleRow &animal);
    Card *buildIdentityCard(const db::CattleRow &animal);
    Card *buildTagsCard(const db::CattleRow &animal);
    Card *buildLocationCard(const db::CattleRow &animal);
    Card *buildNotesCard(const db::CattleRow &animal);
    void fillGainCard(const gmd::GmdProjection &projection);
    void fillFinanceCard(const db::CattleRow &animal, const std::optional<finance::CattleCostEstimate> &estimate);
    QToolButton *makeActionButton(const char *objectName, const QString &icon, const QString &tooltip);
    // "Foto", "Editar" and "Excluir" of the animal's record.
    void buildRecordActions();
    void renderBusy();
    void watchRow();
    QString parentText(const std::optional<QString> &parentId) const;

    ServiceContainer &m_services;
    const QString m_cattleId;
    const bool m_embedded;
    media::ServerPhotoLoader m_photoLoader;
    std::shared_ptr<CameraAccess> m_camera;

    State m_state = State::Loading;
    std::optional<db::CattleRow> m_row;
    QString m_failure;
    PhotoSource m_photoSource = PhotoSource::None;
    bool m_photoBusy = false;
    // The photo control that had the focus when a photo change began; the
    // page holds the focus meanwhile.
    enum class FocusReturn { None, Button, Action };
    FocusReturn m_focusReturn = FocusReturn::None;
    // The position the user had scrolled to before a reload, put back while
    // the rebuilt page grows to it (its cards arrive after the read).
    std::optional<int> m_keptScroll;
    // Each load counts one up; answers of an older load are dropped.
    int m_run = 0;
    int m_pendingDetails = 0;

    // App bar (page of its own).
    QLabel *m_appBarTitle = nullptr;
    // The three actions: in the app bar, or in the embedded header.
    QPointer<QToolButton> m_photoAction;
    QPointer<QToolButton> m_editAction;
    QPointer<QToolButton> m_excludeAction;

    Spinner *m_loadingSpinner = nullptr;
    QWidget *m_messageBox = nullptr;
    QLabel *m_messageText = nullptr;
    ActionButton *m_retryButton = nullptr;
    QScrollArea *m_scroll = nullptr;

    // Parts of the built content (gone with it on the next load).
    QPointer<PhotoView> m_photoView;
    QPointer<ActionButton> m_photoButton;
    QPointer<QWidget> m_gainSlot;
    QPointer<QWidget> m_financeSlot;
    QPointer<QWidget> m_pendingBanner;
    // The shown row as stored: a sync that sends its change takes the
    // pending banner away.
    db::LiveQuery<db::RowSequence<db::CattleRow>> *m_rowWatch = nullptr;

    QMenu *m_photoMenu = nullptr;
    SnackBar *m_ownSnackBar = nullptr;
};

} // namespace bovira
