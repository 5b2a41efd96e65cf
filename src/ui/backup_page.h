#pragma once

#include "data/backup/backup_service.h"
#include "data/backup/local_backups.h"
#include "data/backup/restore_workflow.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QListView;
class QScrollArea;
class QToolButton;

namespace bovira {

class ActionButton;
class Card;
class ServiceContainer;
class SnackBar;
class Spinner;

// The archives of one list of the backup page, in the order given.
class LocalBackupsModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        PathRole = Qt::UserRole + 1,
        SubtitleRole,
        IsAutoRole,
    };

    using QAbstractListModel::QAbstractListModel;

    void setBackups(QList<backup::LocalBackup> backups);
    const QList<backup::LocalBackup> &backups() const { return m_backups; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QList<backup::LocalBackup> m_backups;
};

// Backups of the local data: a manual backup archive saved where the user
// chooses, the manual and automatic archives kept on this computer, and the
// restore of one of them or of any archive chosen in a file dialog.
// Portuguese only.
class BackupPage : public QWidget
{
    Q_OBJECT
public:
    // The save dialog: given the suggested path (in the exports folder), the
    // chosen path or none. The open dialog: the chosen archive or none. Both are the
    // platform's own file dialogs unless replaced.
    using SaveDialog = std::function<QCoro::Task<std::optional<QString>>(QWidget *parent, QString suggestedPath)>;
    using OpenDialog = std::function<QCoro::Task<std::optional<QString>>(QWidget *parent)>;

    static inline const QString kTitle = QStringLiteral("Backup local (.hbx)");
    static constexpr int kRowHeight = 64;

    explicit BackupPage(ServiceContainer &services, QWidget *parent = nullptr);

    void setSaveDialog(SaveDialog dialog) { m_saveDialog = std::move(dialog); }
    void setOpenDialog(OpenDialog dialog) { m_openDialog = std::move(dialog); }
    // The service that writes and reads the archives (its sleeper makes the
    // restore's waits too).
    void setBackupService(backup::BackupService service) { m_backupService = std::move(service); }

    bool isBusy() const { return m_busy; }
    bool isLoading() const { return m_loading; }
    std::optional<QString> status() const { return m_status; }
    const LocalBackupsModel &manualBackups() const { return *m_manualModel; }
    const LocalBackupsModel &autoBackups() const { return *m_autoModel; }
    SnackBar *snackBar() const { return m_snackBar; }

    // Reads both lists again (the refresh button).
    QCoro::Task<> refreshLocalList();
    // "Criar backup (.hbx)".
    QCoro::Task<> exportBackup();
    // A tile of either list.
    QCoro::Task<> restoreFromLocal(QString path);
    // "Restaurar de outro arquivo…".
    QCoro::Task<> restoreFromPicker();

    // "bovira-backup-" + the local time as "yyyy-MM-dd_HHmm" + ".hbx".
    static QString suggestedName(const QDateTime &now);
    // The confirmation's question: the archive's file name when known, and
    // the other user that the archive belongs to when it is not the
    // signed-in user's.
    static QString confirmationText(const std::optional<QString> &fileName, const std::optional<QString> &otherUser);
    static QString restoredText(const backup::RestoreReport &report);

Q_SIGNALS:
    // The back button: the page is done.
    void closeRequested();
    // A reading of the lists has ended.
    void listsLoaded();
    // An export or a restore has ended: done, cancelled or failed.
    void actionFinished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The signed-in user (the owner of the local data when the session
    // keeps no name), and the session's own name alone.
    struct SessionUser
    {
        std::optional<QString> user;
        std::optional<QString> stored;
    };
    QCoro::Task<SessionUser> sessionUser();
    // Starts a restore: the page busy, then the signed-in user; none when
    // the page has gone, or (saying so) when no one is signed in.
    QCoro::Task<std::optional<SessionUser>> restoringUser();
    // Gives true only when the user chose to replace the data.
    QCoro::Task<bool> confirmRestore(std::optional<QString> fileName, std::optional<QString> otherUser);
    QCoro::Task<> runRestore(QString path, SessionUser session);
    // The archive's manifest, or none after showing why it cannot be read.
    QCoro::Task<std::optional<backup::BackupManifest>> readArchive(QString path);
    void finishAction(const std::optional<QString> &status);

    QWidget *buildAppBar();
    QWidget *buildBody();
    QWidget *buildSection(const char *objectName, const QString &title, const QString &line, QListView *list,
                          QLabel *empty);
    QListView *makeList(const char *objectName, LocalBackupsModel *model);
    void render();

    ServiceContainer &m_services;
    SaveDialog m_saveDialog;
    OpenDialog m_openDialog;
    backup::BackupService m_backupService;

    QToolButton *m_back = nullptr;
    QToolButton *m_refresh = nullptr;
    QScrollArea *m_scroll = nullptr;
    ActionButton *m_exportButton = nullptr;
    ActionButton *m_pickerButton = nullptr;
    Spinner *m_listsSpinner = nullptr;
    QWidget *m_lists = nullptr;
    LocalBackupsModel *m_manualModel = nullptr;
    LocalBackupsModel *m_autoModel = nullptr;
    QListView *m_manualList = nullptr;
    QListView *m_autoList = nullptr;
    QLabel *m_manualEmpty = nullptr;
    QLabel *m_autoEmpty = nullptr;
    Spinner *m_busySpinner = nullptr;
    Card *m_statusCard = nullptr;
    QLabel *m_statusText = nullptr;
    SnackBar *m_snackBar = nullptr;

    bool m_busy = false;
    bool m_loading = true;
    std::optional<QString> m_status;
    // Only the latest of overlapping readings is shown.
    int m_refreshRun = 0;
};

} // namespace bovira
