// Times the region pipeline (copy, resample, PNG) and the selection JPEG on screenshots with
// text-like content, and the same pipeline in Pillow on the same pixels in the same run (its JPEG
// with the same quality and 4:4:4 sampling).
//   scripts/bench-capture [runs]   (or build/bench_capture_bench [runs])
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/memory.hpp"
#include "src/capture/region_image.hpp"
#include "src/image/image.hpp"

namespace {

using namespace varnex_lib;
using Clock = std::chrono::steady_clock;

// Dark "glyphs" in lines on a light page, with a few coloured blocks, like a screen of text.
image::RgbaImage text_like(std::uint32_t width, std::uint32_t height) {
    image::RgbaImage img{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 250)};
    // The fixed seed draws the same page on every run of a build, so its figures can be compared.
    std::mt19937 random(42);
    // Clips at the right and bottom edges, so callers may pass rectangles that stick out. It
    // writes the three colour bytes and leaves alpha alone.
    auto fill = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h, std::uint8_t r,
                    std::uint8_t g, std::uint8_t b) {
        for (std::uint32_t y = y0; y < std::min(height, y0 + h); ++y) {
            for (std::uint32_t x = x0; x < std::min(width, x0 + w); ++x) {
                std::uint8_t* p = img.pixels.data() + (std::size_t{y} * width + x) * 4;
                p[0] = r, p[1] = g, p[2] = b;
            }
        }
    };
    fill(0, 0, width, height / 20, 40, 60, 90);
    // At a height of 1080 the bar above takes 54 rows, and the text lines start at row 64, 22 rows
    // apart.
    for (std::uint32_t line = height / 20 + 10; line + 16 < height; line += 22) {
        std::uint32_t x = 20 + random() % 30;
        while (x + 12 < width - 20) {
            const std::uint32_t word = 3 + random() % 8;
            for (std::uint32_t c = 0; c < word && x + 8 < width; ++c, x += 9) {
                // A glyph starts at most 3 rows down and is at most 13 high, so it ends by row
                // line + 15: inside the image and clear of the next line.
                fill(x, line + random() % 4, 1 + random() % 6, 8 + random() % 6, 20, 20, 30);
            }
            // The extra step of 9 pixels is the gap between two words.
            x += 9;
        }
    }
    for (int block = 0; block < 6; ++block) {
        // The colours keep only the low eight bits of each random number.
        fill(random() % width, random() % height, 100 + random() % 200, 40 + random() % 100, random(),
             random(), random());
    }
    // Alpha was filled with 250 like the page colour; this makes every pixel opaque.
    for (std::size_t i = 3; i < img.pixels.size(); i += 4) img.pixels[i] = 255;
    return img;
}

// The median keeps a single slow run from moving the figure. An even count gives the upper of the
// two middle values: with 4 runs, index 2. runs must be at least 1, or there is no element to
// return.
template <class F>
double median_ms(int runs, F work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Starting Python and loading the pixels fall outside its timings. It resizes only when the target
// differs from the source, and prints the two medians on one line for the fscanf in main.
const char* pillow_script = R"(
import io, sys, time
from PIL import Image
path, w, h, tw, th, runs = sys.argv[1], *map(int, sys.argv[2:7])
data = open(path, 'rb').read()
src = Image.frombytes('RGBA', (w, h), data)
def median(f):
    t = []
    for _ in range(runs):
        s = time.perf_counter(); f(); t.append((time.perf_counter() - s) * 1000)
    t.sort(); return t[len(t) // 2]
def region():
    img = src.crop((0, 0, w, h))
    if (tw, th) != (w, h): img = img.resize((tw, th), Image.BILINEAR)
    out = io.BytesIO(); img.convert('RGB').save(out, 'PNG', compress_level=1)
def jpeg():
    out = io.BytesIO(); src.convert('RGB').save(out, 'JPEG', quality=90, subsampling=0)
print('%.1f %.1f' % (median(region), median(jpeg)))
)";

}  // namespace

int main(int argc, char** argv) {
    // As in the program: the large buffers of every run are mapped afresh and returned.
    platform::return_large_buffers_to_system();
    // atoi gives 0 for text that is not a number, and max raises that to 1, which median_ms needs.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    // The process id keeps two benchmarks that run at once out of each other's files.
    const auto folder =
        std::filesystem::temp_directory_path() / ("varnex-capture-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto script = folder / "pillow.py";
    // The temporary stream closes at the end of the statement, so the script is completely on disk
    // before Python starts.
    std::ofstream(script) << pillow_script;
    std::printf("%-10s %14s %14s %14s %14s %8s\n", "size", "region ms", "pillow ms", "jpeg ms", "pillow jpeg",
                "ratio");
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1920, 1080}, {2560, 1440}, {3840, 2160}};
    for (const auto& [w, h] : sizes) {
        const image::RgbaImage shot = text_like(w, h);
        const capture::Rect whole{0, 0, w, h};
        std::size_t png_size = 0, jpeg_size = 0;
        const double region =
            median_ms(runs, [&] { png_size = capture::prepare_region_png(shot, whole)->size(); });
        const double jpeg = median_ms(runs, [&] { jpeg_size = image::encode_jpeg_rgba(shot)->size(); });
        // The stages one by one, to see where the time goes.
        image::RgbaImage copy, small;
        // copy and small keep the result of the last run, and each stage below reads what the one
        // before it left, so their order matters.
        const image::Size target_stage = image::target_size(w, h);
        const double t_copy = median_ms(runs, [&] { copy = image::crop(shot, 0, 0, w, h); });
        const double t_resample =
            median_ms(runs, [&] { small = image::resample_triangle(copy, target_stage); });
        const double t_png = median_ms(runs, [&] { (void)image::encode_png_rgba(small); });
        // The JPEG of one plain libjpeg pass over the same pixels, for the striped encoder's gain.
        const std::vector<std::uint8_t> rgb = image::rgba_to_rgb(shot);
        // The conversion to RGB was done once beforehand and is not part of this time.
        const double t_jpeg_one = median_ms(runs, [&] { (void)image::encode_jpeg_rgb(rgb.data(), w, h); });
        std::printf("  stages %ux%u: copy %.1f, resample %.1f, png %.1f ms; jpeg in one pass %.1f ms\n", w, h,
                    t_copy, t_resample, t_png, t_jpeg_one);
        // The file holds bare pixels without a header, which is why width and height go on the
        // command line.
        const auto raw = folder / "shot.rgba";
        std::ofstream(raw, std::ios::binary)
            .write(reinterpret_cast<const char*>(shot.pixels.data()),
                   static_cast<std::streamsize>(shot.pixels.size()));
        const image::Size target = image::target_size(w, h);
        // The arguments must stay in the order the script unpacks them: path, width, height,
        // target width, target height, runs.
        const std::string command = "/usr/bin/python3 " + script.string() + " " + raw.string() + " " +
                                    std::to_string(w) + " " + std::to_string(h) + " " +
                                    std::to_string(target.width) + " " + std::to_string(target.height) + " " +
                                    std::to_string(runs);
        double pillow = -1, pillow_jpeg = -1;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            // Both numbers count or neither does: if the script fails, the table shows -1.0 in
            // both Pillow columns.
            if (std::fscanf(pipe, "%lf %lf", &pillow, &pillow_jpeg) != 2) pillow = pillow_jpeg = -1;
            pclose(pipe);
        }
        char label[32];
        std::snprintf(label, sizeof label, "%ux%u", w, h);
        // The ratio is the region time as a percentage of Pillow's: 30 ms against 60 ms prints
        // 50%. It is 0% when Pillow gave no figure.
        std::printf("%-10s %14.1f %14.1f %14.1f %14.1f %7.0f%%   (png %zu bytes, jpeg %zu bytes)\n", label,
                    region, pillow, jpeg, pillow_jpeg, pillow > 0 ? 100.0 * region / pillow : 0.0, png_size,
                    jpeg_size);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
