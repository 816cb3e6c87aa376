// Grabs of screens that are not 24-bit: each depth gets an Xvfb of its own (the harness's screen
// is 24-bit), painted with windows of known colours, read through the platform's grab.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/screen.hpp"

// POSIX leaves it to the program to declare this; posix_spawnp below passes it on so that Xvfb
// gets the test's environment.
extern char** environ;

namespace {

// An Xvfb at one depth, on a display number it picks itself.
class DepthServer {
  public:
    explicit DepthServer(int depth) {
        int fds[2];
        // Close-on-exec keeps both pipe ends out of Xvfb. The copy made by F_DUPFD does not
        // inherit that flag, so it alone survives the exec; its number is 10 or higher, clear of
        // the standard streams.
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        // The write end goes to Xvfb, which writes its display number there once it is ready.
        const int child_fd = fcntl(fds[1], F_DUPFD, 10);
        close(fds[1]);
        const std::string screen = "64x32x" + std::to_string(depth);
        const std::string fd = std::to_string(child_fd);
        std::vector<std::string> args = {"Xvfb", "-displayfd", fd,    "-screen", "0",
                                         screen, "-nolisten",  "tcp", "-noreset"};
        std::vector<char*> argv;
        // The pointers lead into the strings of args, so args must stay unchanged until the spawn.
        // The list has to end with a null pointer.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The test must give up its own copy of the write end. Otherwise an Xvfb that exits early
        // would not show as end of file, and the read would sit out the full 10 seconds.
        close(child_fd);
        // Collects the digits up to the newline, waiting at most 10 seconds for each byte: "7\n"
        // becomes the display name ":7". A failed spawn, a timeout or an early end of file before
        // the first digit leaves the name empty.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (pid_ > 0 && poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~DepthServer() {
        // The guard matters: kill with a pid of -1 would signal every process the user may signal.
        // The wait reaps the child, so no zombie is left.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Empty when the server did not come up (this Xvfb may not offer the depth).
    const std::string& name() const { return name_; }

  private:
    pid_t pid_ = -1;
    std::string name_;
};

// Channel values in the screen's own bits, and what the grab must make of them.
struct Colour {
    unsigned long r, g, b;
    std::uint8_t r8, g8, b8;
};

// Moves a channel value up to the lowest set bit of its mask and cuts off what does not fit. With
// the mask 0x7e0 the shift is 5, so 32 becomes 0x400. A mask of 0 gives 0.
unsigned long place(unsigned long value, unsigned long mask) {
    int shift = 0;
    while (mask && !((mask >> shift) & 1)) ++shift;
    return (value << shift) & mask;
}

struct Depth {
    int depth;
    // Decides what a server that does not come up means: a failure when true, a skipped test when
    // false.
    bool required;
    std::vector<Colour> colours;
};

// GoogleTest finds this by its name and uses it to print the parameter.
void PrintTo(const Depth& depth, std::ostream* out) {
    *out << "depth " << depth.depth;
}

class CaptureDepth : public ::testing::TestWithParam<Depth> {};

TEST_P(CaptureDepth, GrabShowsTheColoursOfTheScreen) {
    const Depth& param = GetParam();
    DepthServer server(param.depth);
    if (server.name().empty()) {
        if (param.required) {
            FAIL() << "Xvfb did not start at depth " << param.depth;
        }
        GTEST_SKIP() << "this Xvfb offers no depth " << param.depth;
    }
    Display* display = XOpenDisplay(server.name().c_str());
    ASSERT_NE(display, nullptr);
    const int screen = DefaultScreen(display);
    ASSERT_EQ(DefaultDepth(display, screen), param.depth);
    Visual* visual = DefaultVisual(display, screen);

    // One stripe per colour, side by side.
    const int width = 64 / int(param.colours.size());
    // Four colours give stripes 16 pixels wide, starting at 0, 16, 32 and 48, which fill the 64
    // pixels of the screen.
    for (std::size_t i = 0; i < param.colours.size(); ++i) {
        const Colour& c = param.colours[i];
        XSetWindowAttributes attributes{};
        attributes.background_pixel =
            place(c.r, visual->red_mask) | place(c.g, visual->green_mask) | place(c.b, visual->blue_mask);
        attributes.override_redirect = True;
        Window w = XCreateWindow(display, DefaultRootWindow(display), int(i) * width, 0, width, 32, 0,
                                 CopyFromParent, InputOutput, CopyFromParent,
                                 CWBackPixel | CWOverrideRedirect, &attributes);
        XMapRaised(display, w);
    }
    // Waits until the server has handled every request so far. The grab comes over another
    // connection, which has no order with this one, and could otherwise run before the stripes are
    // mapped.
    XSync(display, False);

    // The grab opens its own connection to $DISPLAY on the thread that grabs.
    const std::string previous = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    setenv("DISPLAY", server.name().c_str(), 1);
    std::expected<platform::RgbaImage, std::string> image = std::unexpected("not grabbed");
    // The thread is joined before DISPLAY is put back and the test's connection closed, so the
    // stripes exist and the variable names this server for the whole grab.
    std::thread([&] {
        image = platform::make_x11_screen()->grab(platform::Monitor{0, 0, 64, 32}, {});
    }).join();
    setenv("DISPLAY", previous.c_str(), 1);
    XCloseDisplay(display);

    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ(image->width, 64u);
    ASSERT_EQ(image->height, 32u);
    for (std::size_t i = 0; i < param.colours.size(); ++i) {
        const Colour& c = param.colours[i];
        // Byte offset of the stripe's middle pixel in row 16, at four bytes a pixel. For the
        // second stripe this is (1024 + 16 + 8) * 4 = 4192.
        const std::size_t at = (16 * 64 + i * width + width / 2) * 4;
        SCOPED_TRACE("stripe " + std::to_string(i));
        EXPECT_EQ(int(image->pixels[at]), int(c.r8));
        EXPECT_EQ(int(image->pixels[at + 1]), int(c.g8));
        EXPECT_EQ(int(image->pixels[at + 2]), int(c.b8));
        EXPECT_EQ(int(image->pixels[at + 3]), 255);
    }
}

// The expected bytes are value * 255 / maximum, rounded. Of 5 bits, 16 gives 131.6 and so 132; of
// 6 bits, 32 gives 129.5 and so 130; of 10 bits, 512 gives 127.6 and so 128. Full and zero
// channels must come out as exactly 255 and 0.
INSTANTIATE_TEST_SUITE_P(Screens, CaptureDepth,
                         ::testing::Values(Depth{16,
                                                 true,
                                                 {{31, 63, 31, 255, 255, 255},
                                                  {31, 0, 0, 255, 0, 0},
                                                  {0, 32, 0, 0, 130, 0},
                                                  {16, 0, 31, 132, 0, 255}}},
                                           Depth{30,
                                                 false,
                                                 {{1023, 1023, 1023, 255, 255, 255},
                                                  {1023, 0, 0, 255, 0, 0},
                                                  {0, 512, 0, 0, 128, 0},
                                                  {512, 0, 1023, 128, 0, 255}}}),
                         [](const auto& info) { return "Depth" + std::to_string(info.param.depth); });

}  // namespace
