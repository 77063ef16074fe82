#include "JpegThumbnail.h"

#include <QtMath>

#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE declared first
#include <vector>

#include <jpeglib.h>

namespace mirvelta::ArtworkCache {

namespace {

// Area averaging from a source size down to the target, fed one source row at a time. Every
// output pixel is the mean of the source area it covers, weighted by how much of each source pixel
// lies inside it.
class RowShrinker {
public:
    RowShrinker(int sourceWidth, int sourceHeight, QSize target)
        : m_sourceWidth(sourceWidth), m_target(target), m_image(target, QImage::Format_RGB32),
          m_rowsPerLine(double(sourceHeight) / target.height()), m_source(size_t(sourceWidth) * 4),
          m_row(size_t(target.width()) * 3), m_sum(size_t(target.width()) * 3)
    {
        // Each output column takes a run of source columns, the first and last only in part.
        const double columnsPerPixel = double(sourceWidth) / target.width();
        m_first.resize(size_t(target.width()) + 1);
        for (int x = 0; x < target.width(); ++x) {
            const double from = x * columnsPerPixel, to = (x + 1) * columnsPerPixel;
            const int begin = int(from), end = qMin(sourceWidth, int(std::ceil(to)));
            m_first[size_t(x)] = m_weights.size();
            for (int i = begin; i < end; ++i) {
                const double part = qMin(to, double(i + 1)) - qMax(from, double(i));
                m_columns.push_back(i);
                m_weights.push_back(float(part / columnsPerPixel));
            }
        }
        m_first[size_t(target.width())] = m_weights.size();
    }

    bool valid() const { return !m_image.isNull(); }
    // Where libjpeg writes the next source row (blue, green, red, 0xff per pixel).
    unsigned char *sourceRow() { return m_source.data(); }

    void takeRow()
    {
        if (m_line >= m_target.height())
            return;
        shrinkRow();
        // The source row spans [m_read, m_read + 1) and may finish one output line and start the next.
        const double top = m_read, bottom = m_read + 1.0;
        ++m_read;
        double from = top;
        while (m_line < m_target.height()) {
            const double lineEnd = (m_line + 1) * m_rowsPerLine;
            const double part = qMin(bottom, lineEnd) - from;
            if (part > 0)
                add(float(part));
            if (lineEnd > bottom + 1e-9)
                break;
            emitLine();
            from = lineEnd;
        }
    }

    // The picture, once every source row has been taken (a last line left short by rounding is
    // emitted from what it received).
    QImage finish()
    {
        if (m_line < m_target.height() && m_weight > 0)
            emitLine();
        if (m_line < m_target.height())
            return QImage();
        return m_image;
    }

private:
    void shrinkRow()
    {
        const unsigned char *px = m_source.data();
        for (int x = 0; x < m_target.width(); ++x) {
            float b = 0, g = 0, r = 0;
            for (size_t k = m_first[size_t(x)]; k < m_first[size_t(x) + 1]; ++k) {
                const unsigned char *p = px + size_t(m_columns[k]) * 4;
                const float w = m_weights[k];
                b += w * p[0];
                g += w * p[1];
                r += w * p[2];
            }
            m_row[size_t(x) * 3] = b;
            m_row[size_t(x) * 3 + 1] = g;
            m_row[size_t(x) * 3 + 2] = r;
        }
    }

    void add(float weight)
    {
        for (size_t i = 0; i < m_sum.size(); ++i)
            m_sum[i] += weight * m_row[i];
        m_weight += weight;
    }

    void emitLine()
    {
        auto *out = reinterpret_cast<QRgb *>(m_image.scanLine(m_line));
        const float scale = m_weight > 0 ? 1.0f / m_weight : 0.0f;
        auto channel = [scale](float v) { return qBound(0, int(v * scale + 0.5f), 255); };
        for (int x = 0; x < m_target.width(); ++x)
            out[x] = qRgb(channel(m_sum[size_t(x) * 3 + 2]), channel(m_sum[size_t(x) * 3 + 1]),
                          channel(m_sum[size_t(x) * 3]));
        std::fill(m_sum.begin(), m_sum.end(), 0.0f);
        m_weight = 0;
        ++m_line;
    }

    int m_sourceWidth;
    QSize m_target;
    QImage m_image;
    double m_rowsPerLine;
    std::vector<unsigned char> m_source;
    std::vector<float> m_row;
    std::vector<float> m_sum;
    std::vector<size_t> m_first;
    std::vector<int> m_columns;
    std::vector<float> m_weights;
    float m_weight = 0;
    int m_read = 0;
    int m_line = 0;
};

struct ErrorJump {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void failed(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorJump *>(info->err)->jump, 1);
}

// Warnings (a truncated file, a recoverable fault) are not failures: libjpeg fills in and goes on.
void warned(j_common_ptr, int) {}

// Everything libjpeg may jump over is plain data here; the objects with destructors belong to the
// caller and are only reached through pointers, so a failure leaves nothing half destroyed.
bool decodeInto(const QByteArray &bytes, QSize target, std::optional<RowShrinker> *shrinker)
{
    jpeg_decompress_struct info;
    ErrorJump error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = failed;
    error.manager.emit_message = warned;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(bytes.constData()), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.num_components != 3
        || (info.jpeg_color_space != JCS_YCbCr && info.jpeg_color_space != JCS_RGB)
        || int(info.image_width) < target.width() || int(info.image_height) < target.height()) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // The coarsest eighth that still leaves at least the target on both sides.
    const double factor = qMin(double(info.image_width) / target.width(), double(info.image_height) / target.height());
    info.scale_num = unsigned(qBound(1, qCeil(8 / factor), 8));
    info.scale_denom = 8;
    info.out_color_space = JCS_EXT_BGRX;
    info.dct_method = JDCT_ISLOW;
    if (!jpeg_start_decompress(&info) || int(info.output_width) < target.width()
        || int(info.output_height) < target.height() || info.output_components != 4) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    shrinker->emplace(int(info.output_width), int(info.output_height), target);
    if (!(*shrinker)->valid()) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = (*shrinker)->sourceRow();
        if (jpeg_read_scanlines(&info, &row, 1) != 1)
            break;
        (*shrinker)->takeRow();
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

} // namespace

std::optional<QImage> decodeJpegScaled(const QByteArray &bytes, QSize target)
{
    if (bytes.isEmpty() || target.isEmpty())
        return std::nullopt;
    std::optional<RowShrinker> shrinker;
    if (!decodeInto(bytes, target, &shrinker) || !shrinker)
        return std::nullopt;
    QImage image = shrinker->finish();
    if (image.isNull())
        return std::nullopt;
    return image;
}

} // namespace mirvelta::ArtworkCache
