#pragma once

#include "data/scale/scale_auto_fill.h"
#include "data/scale/scale_types.h"

#include <QCoroTask>
#include <QFrame>
#include <QList>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class QLabel;
class QLineEdit;

namespace bovira {

class ScalePreferences;
class Spinner;

namespace scale {
class ScaleDevice;
class ScaleService;
} // namespace scale

// The chute page's link to the weighing scale: a full-width bar with the
// link's status, the live weight and the battery. A tap connects the scale
// (or disconnects it), a long press asks for the battery. While the page is
// open it listens to the device, reconnects the last scale when it opens,
// and writes stable readings into the page's weight field until the user
// types a weight there.
//
// The device stays the scale service's; without a Bluetooth adapter the bar
// shows what the driver reports, and typed weights work as always. On a
// read-only page the bar neither listens nor reacts.
class BreteScaleBar : public QFrame
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kScanDuration{10000};
    static constexpr std::chrono::milliseconds kMessageDuration{4000};
    static constexpr std::chrono::milliseconds kLongPress{600};

    // Writes the weight field as the page writes its own fields.
    using WeightWriter = std::function<void(const QString &text)>;
    // Whether the user typed the weight, and whether the scale wrote it, as
    // a page that keeps these itself tells.
    using WeightFlags = std::function<std::pair<bool, bool>()>;

    BreteScaleBar(scale::ScaleService &service, bool readOnly, QWidget *parent = nullptr);
    ~BreteScaleBar() override;

    // The field that stable readings fill. The user's edits of it
    // (textEdited) stop the filling until resetAnimal(). Without a writer
    // the bar sets the field's text itself.
    void setWeightField(QLineEdit *field, WeightWriter writer = {});
    // Reads the typed and from-scale flags from the page (which then also
    // resets them when it clears the animal) instead of keeping its own.
    void setWeightFlags(WeightFlags flags);
    // While a record is being sent the bar neither fills nor reacts.
    void setSaving(bool saving);
    // A new animal on the chute: stable readings fill the field again.
    void resetAnimal();
    // The user typed a weight (for a page that tells the bar itself).
    void noteWeightTyped();

    // Listens to the device and reconnects the last scale when the
    // preferences say so; a failure is only shown by the bar's state.
    QCoro::Task<> start();
    // The tap: connects a scale (choosing one when several answer) or
    // disconnects the connected one.
    QCoro::Task<> connectFlow();
    // The long press: asks the scale for its battery level.
    QCoro::Task<> requestBattery();

    const scale::ScaleConnectionSnapshot &snapshot() const { return m_snapshot; }
    const std::optional<scale::ScaleWeightEvent> &lastReading() const { return m_lastReading; }
    const scale::WeightAutoFill &autoFill() const { return m_autoFill; }
    bool isBusy() const { return m_busy; }
    bool isConnected() const;
    // Taps and long presses do something (not read-only, no record being sent).
    bool isActive() const { return !m_readOnly && !m_saving; }
    QString statusText() const;
    // The action shown at the end: "Conectar S3", "Desligar", or empty
    // while the spinner turns.
    QString actionText() const;
    // The battery symbol shown, empty when none.
    QString batteryIcon() const { return m_batteryIcon; }

    // The hold that counts as a long press (tests shorten it).
    void setLongPressInterval(std::chrono::milliseconds interval);
    // A press is held and its long press has not come yet.
    bool isLongPressPending() const { return m_longPress.isActive(); }

Q_SIGNALS:
    // A stable reading was written into the weight field.
    void weightFilled(double kg);
    // A reading below the minimum emptied a field the scale had filled.
    void weightCleared();
    // The opening, a tap's flow and a battery request have ended.
    void started();
    void connectFlowFinished();
    void batteryFinished();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void subscribe(scale::ScaleDevice *device);
    void onSnapshot(const scale::ScaleConnectionSnapshot &snapshot);
    void onWeight(const scale::ScaleWeightEvent &event);
    void autoFillFrom(const scale::ScaleWeightEvent &event);
    void readMinimum();
    void render();
    void showMessage(const QString &text);
    QCoro::Task<std::optional<scale::ScaleAdvertisement>> chooseScale(QList<scale::ScaleAdvertisement> found);

    scale::ScaleService &m_service;
    ScalePreferences &m_prefs;
    const bool m_readOnly;
    bool m_saving = false;
    bool m_busy = false;
    bool m_minEnabled = true;
    double m_minKg = 15.0;
    scale::ScaleConnectionSnapshot m_snapshot;
    std::optional<scale::ScaleWeightEvent> m_lastReading;
    scale::WeightAutoFill m_autoFill;
    QPointer<scale::ScaleDevice> m_device;
    QList<QMetaObject::Connection> m_subscriptions;
    QPointer<QLineEdit> m_weightField;
    QMetaObject::Connection m_typedConnection;
    WeightWriter m_writer;
    WeightFlags m_flags;

    QTimer m_longPress;
    bool m_pressed = false;
    bool m_longPressed = false;

    QLabel *m_linkIcon;
    QLabel *m_status;
    QLabel *m_battery;
    Spinner *m_spinner;
    QLabel *m_action;
    QString m_batteryIcon;
};

} // namespace bovira
