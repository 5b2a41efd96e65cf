/*
 * Gives each Bluetooth adapter state a fixed text.
 */
#include "data/scale/ble_central.h"

namespace bovira::scale {

QString adapterStateName(BleAdapterState state)
{
    // There is no default label, so a compiler that checks enum switches can point out a new state
    // without a text.
    switch (state) {
    case BleAdapterState::Unknown:
        return QStringLiteral("BleAdapterState.unknown");
    case BleAdapterState::Unsupported:
        return QStringLiteral("BleAdapterState.unsupported");
    case BleAdapterState::Unauthorized:
        return QStringLiteral("BleAdapterState.unauthorized");
    case BleAdapterState::PoweredOff:
        return QStringLiteral("BleAdapterState.poweredOff");
    case BleAdapterState::PoweredOn:
        return QStringLiteral("BleAdapterState.poweredOn");
    }
    return {};
}

} // namespace bovira::scale
