#pragma once
// A colour channel of an X pixel, given by the visual's mask (5 or 6 bits on a 16-bit screen, 8 on
// a 24-bit one, 10 on a 30-bit one), as the 8 bits of an image channel over the full range: the
// largest value of any width is 255.
#include <bit>
#include <cstdint>

namespace platform::x11 {

class PixelChannel {
  public:
    explicit PixelChannel(unsigned long mask)
        : mask_(mask), shift_(mask ? std::countr_zero(mask) : 0), max_(mask >> shift_) {}

    std::uint8_t operator()(unsigned long pixel) const {
        if (max_ == 0) return 0;
        const unsigned long value = (pixel & mask_) >> shift_;
        if (max_ == 255) return static_cast<std::uint8_t>(value);
        return static_cast<std::uint8_t>((value * 255 + max_ / 2) / max_);
    }

  private:
    unsigned long mask_;
    int shift_;
    unsigned long max_;
};

}  // namespace platform::x11
