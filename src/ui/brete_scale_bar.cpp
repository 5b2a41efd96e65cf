/*
 * Shows the link to a scale as a tappable row and writes its stable weights into the page's weight
 * field. Device signals arrive in onSnapshot() and onWeight(), which store what they get and call
 * render(); a stable weight first passes through autoFillFrom(). Three coroutines drive the
 * device: start() once after construction, connectFlow() on a tap and requestBattery() on a long
 * press. The bar may be destroyed while one of them waits, so after a wait they check a QPointer
 * to it before touching members.
 */
#include "ui/brete_scale_bar.h"
#include "ui/widgets/elided_label.h"

#include "config/bovira_theme.h"
#include "data/scale/scale_device.h"
#include "data/scale/scale_preferences.h"
#include "data/scale/scale_service.h"
#include "ui/widgets/dialog_result.h"
#include "ui/widgets/form_card.h"
#include "ui/widgets/material_icons.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/spinner.h"
#include "util/errors.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace bovira {

namespace {

using scale::ScaleAdvertisement;
using scale::ScaleConnectionSnapshot;
using scale::ScaleConnectionState;
using scale::ScaleDevice;
using scale::ScaleWeightEvent;

constexpr int kScaleIconSize = 20;


// Rendered at the widget's pixel ratio, so the icon stays sharp on high-density screens.
QPixmap iconPixmap(const QString &name, const QColor &color, const QWidget *widget)
{
    return MaterialIcons::icon(name, color, kScaleIconSize).pixmap(QSize(kScaleIconSize, kScaleIconSize), widget->devicePixelRatioF());
}

QString failureText(const std::exception &error)
{
    return errorText(error);
}

} // namespace

BreteScaleBar::BreteScaleBar(scale::ScaleService &service, bool readOnly, QWidget *parent)
    : QFrame(parent)
    , m_service(service)
    , m_prefs(service.prefs())
    , m_readOnly(readOnly)
    , m_linkIcon(new QLabel)
    , m_status(new ElidedLabel)
    , m_battery(new QLabel)
    , m_spinner(new Spinner(18))
    , m_action(new QLabel)
{
    setObjectName(QStringLiteral("scaleBar"));
    setMinimumHeight(48);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_linkIcon->setObjectName(QStringLiteral("scaleLinkIcon"));
    m_linkIcon->setFixedSize(kScaleIconSize, kScaleIconSize);
    m_status->setObjectName(QStringLiteral("scaleStatus"));
    // With the Ignored policy a long status text cannot widen the bar; the label takes what the
    // other items leave.
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont statusFont = m_status->font();
    statusFont.setPixelSize(13);
    statusFont.setWeight(QFont::DemiBold);
    m_status->setFont(statusFont);
    m_battery->setObjectName(QStringLiteral("scaleBattery"));
    m_battery->setFixedSize(kScaleIconSize, kScaleIconSize);
    m_spinner->setObjectName(QStringLiteral("scaleSpinner"));
    m_action->setObjectName(QStringLiteral("scaleAction"));
    m_action->setTextFormat(Qt::PlainText);
    QFont actionFont = m_action->font();
    actionFont.setPixelSize(13);
    actionFont.setWeight(QFont::Bold);
    m_action->setFont(actionFont);
    m_action->setProperty("role", QStringLiteral("accent"));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(10);
    row->addWidget(m_linkIcon);
    row->addWidget(m_status, 1);
    row->addWidget(m_battery);
    row->addWidget(m_spinner);
    row->addWidget(m_action);

    m_longPress.setSingleShot(true);
    m_longPress.setInterval(kLongPress);
    // The flag is set even when no battery request follows, so that the release ending a long
    // press is not also taken for a tap.
    connect(&m_longPress, &QTimer::timeout, this, [this] {
        m_longPressed = true;
        if (isActive() && !m_busy && isConnected())
            requestBattery();
    });

    if (!m_readOnly)
        setCursor(Qt::PointingHandCursor);
    render();
    // Queued, so start() runs from the event loop once the constructor has returned, and the
    // creator has time to connect to started() and set the weight field. The call is dropped if
    // the bar is destroyed first.
    if (!m_readOnly)
        QMetaObject::invokeMethod(this, [this] { start(); }, Qt::QueuedConnection);
}

// Cuts the device's signals while the members their slots write to still exist; QObject's own
// disconnecting comes only after those members are gone.
BreteScaleBar::~BreteScaleBar()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_subscriptions))
        disconnect(connection);
}

void BreteScaleBar::setWeightField(QLineEdit *field, WeightWriter writer)
{
    // Typing in the previous field must no longer count for the new one. A null field just ends
    // the auto-fill, since autoFillFrom() returns without one.
    disconnect(m_typedConnection);
    m_weightField = field;
    m_writer = std::move(writer);
    // textEdited fires for the user's typing but not for setText(), so a weight written by the bar
    // itself is not noted as typed.
    if (field)
        m_typedConnection = connect(field, &QLineEdit::textEdited, this, [this] { m_autoFill.noteTyped(); });
}

void BreteScaleBar::setWeightFlags(WeightFlags flags)
{
    m_flags = std::move(flags);
}

void BreteScaleBar::setSaving(bool saving)
{
    m_saving = saving;
    render();
}

void BreteScaleBar::resetAnimal()
{
    m_autoFill.reset();
}

void BreteScaleBar::noteWeightTyped()
{
    m_autoFill.noteTyped();
}

void BreteScaleBar::setLongPressInterval(std::chrono::milliseconds interval)
{
    m_longPress.setInterval(interval);
}

bool BreteScaleBar::isConnected() const
{
    return m_snapshot.state == ScaleConnectionState::Connected;
}

QString BreteScaleBar::statusText() const
{
    return scale::scaleStatusLabel(m_snapshot, m_lastReading, m_minEnabled, m_minKg);
}

// isVisibleTo() ignores whether the bar's own window is shown, so the text is right before the
// first show too. While the spinner replaces the action the result is empty.
QString BreteScaleBar::actionText() const
{
    return m_action->isVisibleTo(this) ? m_action->text() : QString();
}

// The minimum is kept in members because statusText() needs it as well as the auto-fill. It is
// read at the start and before each auto-fill decision, so a changed preference reaches the status
// text with the next stable reading that has a field to fill.
void BreteScaleBar::readMinimum()
{
    m_minEnabled = m_prefs.minAutoFillEnabled();
    m_minKg = m_prefs.minAutoFillKg();
}

// Both start() and connectFlow() come through here, often with the same device. Dropping the old
// connections first keeps each reading from being handled twice, and cuts off a device that has
// been replaced.
void BreteScaleBar::subscribe(ScaleDevice *device)
{
    for (const QMetaObject::Connection &connection : std::as_const(m_subscriptions))
        disconnect(connection);
    m_subscriptions.clear();
    m_device = device;
    if (!device)
        return;
    m_subscriptions << connect(device, &ScaleDevice::connectionStateChanged, this, &BreteScaleBar::onSnapshot);
    m_subscriptions << connect(device, &ScaleDevice::weightReceived, this, &BreteScaleBar::onWeight);
}

void BreteScaleBar::onSnapshot(const ScaleConnectionSnapshot &snapshot)
{
    m_snapshot = snapshot;
    render();
}

// An unstable reading still updates the status text; only a stable one may touch the weight field.
void BreteScaleBar::onWeight(const ScaleWeightEvent &event)
{
    m_lastReading = event;
    if (event.stable)
        autoFillFrom(event);
    render();
}

void BreteScaleBar::autoFillFrom(const ScaleWeightEvent &event)
{
    if (!m_weightField)
        return;
    // The preferences are read again for each stable reading, so a change takes effect without
    // reconnecting the scale.
    scale::AutoFillSettings settings;
    settings.autoFillStable = m_prefs.autoFillStable();
    readMinimum();
    settings.minEnabled = m_minEnabled;
    settings.minKg = m_minKg;
    // When the page supplies flags, its own record of whether the weight was typed or came from
    // the scale is handed over before the decision is made.
    if (m_flags) {
        const auto [typed, fromScale] = m_flags();
        m_autoFill.assume(typed, fromScale);
    }
    const scale::WeightAutoFill::Result result =
        m_autoFill.onStable(event.weightKg, m_weightField->text(), settings, isActive());
    switch (result.action) {
    case scale::WeightAutoFill::Action::None:
        return;
    case scale::WeightAutoFill::Action::Fill:
        // A writer set by the page takes over the whole write. Without one the field is set only
        // when the text differs, which leaves the cursor alone when the same weight is repeated.
        // The signal follows in either case and carries the measured weight, not the text.
        if (m_writer)
            m_writer(result.text);
        else if (m_weightField->text() != result.text)
            m_weightField->setText(result.text);
        Q_EMIT weightFilled(event.weightKg);
        return;
    case scale::WeightAutoFill::Action::Clear:
        if (m_writer)
            m_writer(QString());
        else
            m_weightField->clear();
        Q_EMIT weightCleared();
        return;
    }
}

// Subscribes to the device and, if the preferences ask for it, reconnects the last scale. Failures
// are swallowed here, so started() means that the attempt is over, not that a scale is connected.
// A read-only bar returns at once without the signal.
QCoro::Task<> BreteScaleBar::start()
{
    if (m_readOnly)
        co_return;
    QPointer<BreteScaleBar> self(this);
    try {
        readMinimum();
        ScaleDevice *device = co_await m_service.ensureDevice();
        if (!self)
            co_return;
        subscribe(device);
        // The subscription reports only changes from now on, so the state the device is already in
        // has to be fetched once.
        m_snapshot = device->current();
        render();
        const std::optional<QString> lastId = m_prefs.lastDeviceId();
        if (m_prefs.autoConnect() && lastId) {
            QPointer<ScaleDevice> guarded(device);
            // The inner catch keeps a failed reconnect apart from a failure to get the device;
            // after both, started() is still emitted.
            try {
                co_await guarded->connectDevice(*lastId);
            } catch (const std::exception &) {
                // The device has reported its error; the bar shows it.
            }
        }
    } catch (const std::exception &) {
    }
    if (self)
        Q_EMIT started();
}

// One tap action that either disconnects a connected scale or finds, connects and remembers one. A
// refused call still emits connectFlowFinished(), so whoever waits for that signal is not left
// hanging.
QCoro::Task<> BreteScaleBar::connectFlow()
{
    if (m_busy || !isActive()) {
        Q_EMIT connectFlowFinished();
        co_return;
    }
    QPointer<BreteScaleBar> self(this);
    // Held through scan, choice and connection, so a second tap cannot start a parallel flow. The
    // early returns below happen only when the bar is gone; every other path, errors included,
    // reaches the reset at the end.
    m_busy = true;
    render();
    try {
        ScaleDevice *device = co_await m_service.ensureDevice();
        if (!self)
            co_return;
        subscribe(device);
        QPointer<ScaleDevice> guarded(device);
        if (device->current().state == ScaleConnectionState::Connected) {
            co_await guarded->disconnectDevice();
            if (self)
                showMessage(QStringLiteral("Balança desconectada."));
        } else {
            showMessage(QStringLiteral("Procurando balança S3…"));
            const QList<ScaleAdvertisement> found = co_await guarded->scan(kScanDuration);
            if (!self)
                co_return;
            std::optional<QString> id;
            std::optional<QString> name;
            if (found.isEmpty()) {
                // An empty scan does not end the flow: if a scale was remembered, a direct
                // connection to its id is tried. The "none found" message is for the case where no
                // id is known either.
                id = m_prefs.lastDeviceId();
                if (id)
                    name = m_prefs.lastDeviceName();
                else
                    showMessage(QStringLiteral("Nenhuma S3 encontrada. Ligue a balança e o Bluetooth."));
            } else if (found.size() == 1) {
                // A single find is taken without asking; from two on the operator chooses.
                id = found.first().id;
                name = found.first().name;
            } else {
                const std::optional<ScaleAdvertisement> chosen = co_await chooseScale(found);
                if (!self)
                    co_return;
                if (chosen) {
                    id = chosen->id;
                    name = chosen->name;
                }
            }
            if (id) {
                // The scan and the choice dialog both suspend this coroutine, and the device
                // object may be deleted meanwhile. The throw stops the flow before the null
                // pointer is used.
                if (!guarded)
                    throw StateError(QStringLiteral("A balança foi trocada durante a busca."));
                co_await guarded->connectDevice(*id);
                if (!self)
                    co_return;
                // Reached only when connecting did not throw, so a failed attempt leaves the
                // previously remembered scale in place.
                m_service.rememberDevice(*id, name);
                // The id stands in when the name is missing or empty.
                const QString who = name && !name->isEmpty() ? *name : *id;
                showMessage(QStringLiteral("Conectado: ") + who + QStringLiteral(". Peso estável preenche o campo."));
            }
        }
    } catch (const std::exception &error) {
        if (self)
            showMessage(QStringLiteral("Balança: ") + failureText(error));
    }
    if (!self)
        co_return;
    m_busy = false;
    render();
    Q_EMIT connectFlowFinished();
}

// Asks the device for a fresh battery level and shows it as a message. An absent level is a normal
// answer with its own text, not an error. batteryFinished() follows success and failure alike, as
// long as the bar still exists.
QCoro::Task<> BreteScaleBar::requestBattery()
{
    QPointer<BreteScaleBar> self(this);
    try {
        ScaleDevice *device = co_await m_service.ensureDevice();
        if (!self)
            co_return;
        QPointer<ScaleDevice> guarded(device);
        const std::optional<int> level = co_await guarded->refreshBattery();
        if (!self)
            co_return;
        if (level)
            showMessage(QStringLiteral("Bateria da S3: %1%").arg(*level));
        else
            showMessage(QStringLiteral("Bateria não disponível neste indicador."));
    } catch (const std::exception &error) {
        if (self)
            showMessage(QStringLiteral("Bateria: ") + failureText(error));
    }
    if (self)
        Q_EMIT batteryFinished();
}

// Asks which of several scales to use; closing the dialog without a choice gives nullopt. The list
// is taken by value so that it lives in the coroutine's frame while the dialog is open.
QCoro::Task<std::optional<ScaleAdvertisement>> BreteScaleBar::chooseScale(QList<ScaleAdvertisement> found)
{
    QPointer<QDialog> dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("scaleChoiceDialog"));
    dialog->setWindowTitle(QStringLiteral("Balança Tru-Test"));
    dialog->setWindowModality(Qt::WindowModal);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(6);
    QLabel *title = makeTitleLabel(QStringLiteral("Balança Tru-Test"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(18);
    title->setFont(titleFont);
    column->addWidget(title);
    // Shared between this coroutine and the button slots. It stays -1 until an option is clicked;
    // the second button, for example, stores 1 and accepts the dialog.
    auto chosen = std::make_shared<int>(-1);
    for (qsizetype i = 0; i < found.size(); ++i) {
        const ScaleAdvertisement &scale = found.at(i);
        auto *option = new QPushButton(scale.name + QStringLiteral("  (") + QString::number(scale.rssi) +
                                       QStringLiteral(" dBm)"));
        option->setObjectName(QStringLiteral("scaleOption_%1").arg(i));
        option->setProperty("variant", QStringLiteral("text"));
        // Without this, Enter could trigger one of the options and pick a scale by accident.
        option->setAutoDefault(false);
        connect(option, &QPushButton::clicked, dialog, [dialog, chosen, i] {
            *chosen = int(i);
            dialog->accept();
        });
        column->addWidget(option);
    }
    QDialog *opened = dialog;
    const int result = co_await openDialog(opened);
    // The dialog is a child of the bar and may have been deleted with it during the wait, hence
    // the QPointer. No member of the bar is used from here on.
    if (dialog)
        dialog->deleteLater();
    if (result != QDialog::Accepted || *chosen < 0 || *chosen >= found.size())
        co_return std::nullopt;
    const ScaleAdvertisement picked = found.at(*chosen);
    co_return picked;
}

// Where no snack bar is found for this widget, the message is silently dropped.
void BreteScaleBar::showMessage(const QString &text)
{
    if (SnackBar *snack = SnackBar::of(this))
        snack->showMessage(text, kMessageDuration, SnackBar::Arrival::Replacing);
}

void BreteScaleBar::render()
{
    const bool connected = isConnected();
    // The device's own state counts beside m_busy because the reconnect in start() runs without
    // setting that flag; the spinner shows for it as well.
    const bool busy = m_busy || m_snapshot.state == ScaleConnectionState::Scanning ||
                      m_snapshot.state == ScaleConnectionState::Connecting;
    const QColor primary = BoviraTheme::kPrimary;
    const QColor muted = BoviraTheme::mutedOf(this);
    m_linkIcon->setPixmap(iconPixmap(connected ? QStringLiteral("bluetooth_connected")
                                               : QStringLiteral("bluetooth_searching"),
                                     connected ? primary : muted, this));
    m_status->setText(statusText());
    m_status->setToolTip(m_status->text());
    m_status->update();

    // The icon name doubles as the visibility flag: it stays empty, and the battery hidden, unless
    // the scale is connected and has reported a level.
    m_batteryIcon.clear();
    if (connected && m_snapshot.bat) {
        const int level = *m_snapshot.bat;
        QColor color = primary;
        // The limits belong to the lower step: 41 shows the full icon, 40 and 16 the three-bar
        // one, and 15 the alert in the warning colour.
        if (level > 40) {
            m_batteryIcon = QStringLiteral("battery_full");
        } else if (level > 15) {
            m_batteryIcon = QStringLiteral("battery_3_bar");
        } else {
            m_batteryIcon = QStringLiteral("battery_alert");
            color = BoviraTheme::kWarning;
        }
        m_battery->setPixmap(iconPixmap(m_batteryIcon, color, this));
    }
    m_battery->setVisible(!m_batteryIcon.isEmpty());

    m_spinner->setVisible(busy);
    m_action->setVisible(!busy);
    m_action->setText(connected ? QStringLiteral("Desligar") : QStringLiteral("Conectar S3"));
    setProperty("connected", connected);
    update();
}

void BreteScaleBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool connected = isConnected();
    const qreal pen = connected ? 2.0 : 1.0;
    // The stroke is centred on the outline, so half its width is taken off each side: 1 px when
    // connected, 0.5 px otherwise. A thicker border is therefore not clipped at the widget's edge.
    const QRectF frame = QRectF(rect()).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
    QPainterPath outline;
    outline.addRoundedRect(frame, 12, 12);
    QColor fill = BoviraTheme::surfaceOf(this);
    painter.fillPath(outline, fill);
    if (connected) {
        QColor tint = BoviraTheme::kPrimary;
        tint.setAlphaF(0.08f);
        painter.fillPath(outline, tint);
    }
    painter.setPen(QPen(connected ? BoviraTheme::kPrimary : BoviraTheme::borderOf(this), pen));
    painter.drawPath(outline);
}

void BreteScaleBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QFrame::mousePressEvent(event);
        return;
    }
    m_pressed = true;
    // Clears the mark of the previous long press; otherwise the next short tap would be ignored.
    m_longPressed = false;
    m_longPress.start();
    event->accept();
}

void BreteScaleBar::mouseReleaseEvent(QMouseEvent *event)
{
    // A tap has to begin on the bar, end inside it and be released before the long-press timer
    // fires. Sliding off before letting go cancels it.
    const bool tap = m_pressed && !m_longPressed && event->button() == Qt::LeftButton &&
                     rect().contains(event->position().toPoint());
    m_pressed = false;
    m_longPress.stop();
    // connectFlow() itself checks only m_busy and isActive(), so the scanning and connecting
    // states are ruled out here. That keeps a tap from interfering with the reconnect begun by
    // start().
    if (tap && isActive() && !m_busy && m_snapshot.state != ScaleConnectionState::Scanning &&
        m_snapshot.state != ScaleConnectionState::Connecting)
        connectFlow();
}

} // namespace bovira
