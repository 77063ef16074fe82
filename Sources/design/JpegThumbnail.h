#pragma once
// Colour JPEG straight to thumbnail size: libjpeg scales by eighths while it decodes, and every row
// it gives is folded into the smaller picture as it comes, so the larger eighth-scaled picture is
// never held whole (for a 3000 × 4500 poster at 700 pixels that is 3.4 MB less per decode in flight).
#include <QByteArray>
#include <QImage>
#include <QSize>

#include <optional>

namespace mirvelta::ArtworkCache {

// `bytes` decoded to exactly `target`, which must be no larger than the image on either side,
// averaging the pixels each output pixel covers. The orientation is not applied. Absent for what
// this does not take (not a three-component colour JPEG, a target larger than the image) and for
// data that fails before its first row; the caller then decodes another way. Any thread.
std::optional<QImage> decodeJpegScaled(const QByteArray &bytes, QSize target);

} // namespace mirvelta::ArtworkCache
