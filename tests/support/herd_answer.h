#pragma once

#include <QByteArray>

namespace bovira::test {

// A pull answer of farm "F": `animals` animals named `name` and their
// number, with one weighing each, then `extra` (members with a leading
// comma).
QByteArray herdAnswer(int animals, const QByteArray &serverTime, const QByteArray &extra = {},
                      const QByteArray &name = "Animal");

} // namespace bovira::test
