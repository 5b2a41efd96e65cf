#pragma once

#include "data/scale/ble_central.h"

#include <memory>

namespace bovira::scale {

// The computer's own Bluetooth LE central. It lives, with Qt Bluetooth, in
// the bovira_bluetooth library beside the program (or bovira_core), which
// is loaded on the first call: the scale is used on the chute pages only,
// and most runs never need Qt Bluetooth. When the library cannot be
// loaded, the answer is a central that reports
// BleAdapterState::Unsupported, and a warning says why.
std::unique_ptr<BleCentral> makeSystemBleCentral();

// The same from the bovira_bluetooth library in `folder`.
std::unique_ptr<BleCentral> makeSystemBleCentral(const QString &folder);

} // namespace bovira::scale
