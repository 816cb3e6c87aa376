// Built with -ffp-contract=off: every product is rounded before it is added, so the result does
// not depend on whether the compiler would fuse them. Vectorisation runs across outputs and
// channels only; the taps of one output are always summed in ascending order.
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "src/image/image.hpp"
#include "src/image/parallel.hpp"

namespace varnex_lib::image {
namespace {

struct Taps {
    std::size_t first_source;  // source index of the first weight
    std::size_t offset;        // position of the first weight in the pass's weight list
    std::size_t count;
};

struct PassWeights {
    std::vector<float> weights;
    std::vector<Taps> taps;  // one per target index
};

PassWeights triangle_weights(std::uint32_t source_length, std::uint32_t target_length) {
    PassWeights pass;
    pass.taps.reserve(target_length);
    const float ratio = static_cast<float>(source_length) / static_cast<float>(target_length);
    const float support = std::max(1.0f, ratio);
    const auto last = static_cast<std::int64_t>(source_length);
    std::vector<float> row;
    for (std::uint32_t i = 0; i < target_length; ++i) {
        const float centre = (static_cast<float>(i) + 0.5f) * ratio;
        auto left = static_cast<std::int64_t>(std::floor(centre - support));
        left = std::clamp<std::int64_t>(left, 0, last - 1);
        auto right = static_cast<std::int64_t>(std::ceil(centre + support));
        right = std::clamp<std::int64_t>(right, left + 1, last);
        row.clear();
        float sum = 0.0f;
        for (std::int64_t k = left; k < right; ++k) {
            const float t = std::fabs((static_cast<float>(k) - (centre - 0.5f)) / support);
            const float weight = t < 1.0f ? 1.0f - t : 0.0f;
            row.push_back(weight);
            sum += weight;
        }
        for (float& weight : row) weight /= sum;
        // Leading and trailing zero weights add +0 to a finite, non-negative sum, which changes
        // nothing; skipping them only saves the work.
        std::size_t begin = 0, end = row.size();
        while (begin + 1 < end && row[begin] == 0.0f) ++begin;
        while (end - 1 > begin && row[end - 1] == 0.0f) --end;
        pass.taps.push_back({static_cast<std::size_t>(left) + begin, pass.weights.size(), end - begin});
        pass.weights.insert(pass.weights.end(), row.begin() + static_cast<std::ptrdiff_t>(begin),
                            row.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return pass;
}

// The intermediate of a large screenshot is tens of megabytes, above the size that malloc keeps for
// reuse, so every request maps it afresh. On transparent huge pages that costs a few dozen page
// faults instead of thousands. Not zeroed: the first tap of every row writes each value.
struct FreeDeleter {
    void operator()(float* p) const { std::free(p); }
};
std::unique_ptr<float[], FreeDeleter> float_buffer(std::size_t count) {
    constexpr std::size_t huge_page = std::size_t{2} << 20;
    const std::size_t bytes =
        std::max<std::size_t>(1, (count * sizeof(float) + huge_page - 1) / huge_page * huge_page);
    void* memory = std::aligned_alloc(huge_page, bytes);
    if (!memory) throw std::bad_alloc();
    madvise(memory, bytes, MADV_HUGEPAGE);
    return std::unique_ptr<float[], FreeDeleter>(static_cast<float*>(memory));
}

std::uint8_t to_byte(float value) {
    if (value < 0.0f) return 0;
    value = std::min(value, 255.0f);
    // Exact in double, and truncating a non-negative value after adding one half rounds halves
    // away from zero.
    return static_cast<std::uint8_t>(static_cast<double>(value) + 0.5);
}

// Rows are cut into bands of about a megabyte of values each: enough work per band to be worth a
// thread, and enough bands to keep every core busy.
std::size_t band_count(std::uint32_t rows, std::size_t values_per_row) {
    constexpr std::size_t band_values = std::size_t{1} << 20;
    if (rows == 0) return 0;
    const std::size_t by_work = std::size_t{rows} * values_per_row / band_values;
    return std::clamp<std::size_t>(by_work, 1, rows);
}

std::pair<std::uint32_t, std::uint32_t> band_rows(std::size_t band, std::size_t bands, std::uint32_t rows) {
    return {static_cast<std::uint32_t>(std::size_t{rows} * band / bands),
            static_cast<std::uint32_t>(std::size_t{rows} * (band + 1) / bands)};
}

}  // namespace

RgbaImage resample_triangle(const RgbaImage& source, Size target) {
    return resample_triangle(
        RgbaView{source.pixels.data(), source.width, source.height, std::size_t{source.width} * 4}, target);
}

RgbaImage resample_triangle(const RgbaView& source, Size target) {
    const std::size_t row_values = std::size_t{source.width} * 4;

    // Pass 1, vertical: source.width × target.height intermediate of unrounded floats.
    const PassWeights vertical = triangle_weights(source.height, target.height);
    const auto intermediate = float_buffer(row_values * target.height);
    const std::size_t vertical_bands = band_count(target.height, row_values);
    run_pieces(vertical_bands, [&](std::size_t band) {
        const auto [first, last] = band_rows(band, vertical_bands, target.height);
        for (std::uint32_t i = first; i < last; ++i) {
            float* out = intermediate.get() + i * row_values;
            const Taps& taps = vertical.taps[i];
            for (std::size_t k = 0; k < taps.count; ++k) {
                const float weight = vertical.weights[taps.offset + k];
                const std::uint8_t* in = source.pixels + (taps.first_source + k) * source.stride;
                if (k == 0) {
                    for (std::size_t v = 0; v < row_values; ++v) out[v] = weight * static_cast<float>(in[v]);
                } else {
                    for (std::size_t v = 0; v < row_values; ++v)
                        out[v] = out[v] + weight * static_cast<float>(in[v]);
                }
            }
        }
    });

    // Pass 2, horizontal, back to 8 bits.
    const PassWeights horizontal = triangle_weights(source.width, target.width);
    RgbaImage result;
    result.width = target.width;
    result.height = target.height;
    result.pixels.resize(std::size_t{target.width} * target.height * 4);
    const std::size_t horizontal_bands = band_count(target.height, row_values);
    run_pieces(horizontal_bands, [&](std::size_t band) {
        const auto [first, last] = band_rows(band, horizontal_bands, target.height);
        for (std::uint32_t row = first; row < last; ++row) {
            const float* in = intermediate.get() + row * row_values;
            std::uint8_t* out = result.pixels.data() + std::size_t{row} * target.width * 4;
            for (std::uint32_t j = 0; j < target.width; ++j) {
                const Taps& taps = horizontal.taps[j];
                const float* weights = horizontal.weights.data() + taps.offset;
                const float* pixel = in + taps.first_source * 4;
                float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                for (std::size_t k = 0; k < taps.count; ++k) {
                    for (int c = 0; c < 4; ++c) sum[c] = sum[c] + weights[k] * pixel[k * 4 + c];
                }
                for (int c = 0; c < 4; ++c) out[j * 4 + c] = to_byte(sum[c]);
            }
        }
    });
    return result;
}

}  // namespace varnex_lib::image
