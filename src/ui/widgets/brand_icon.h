#pragma once

#include <QPixmap>

namespace bovira {

// The brand picture at `size` pixels with rounded corners, or the paw in the
// primary colour when the picture is not built in.
QPixmap brandPixmap(int size, int cornerRadius);

} // namespace bovira
