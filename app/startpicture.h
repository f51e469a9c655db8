#pragma once

#include <QImage>

namespace korvalin {

// The start tab's picture, 414 by 317: the chip's pins and the four wires from the port.
QImage DrawStartPicture();

} // namespace korvalin
