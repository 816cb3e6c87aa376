#pragma once
// What the files of a window share: the cover of a window shown again (window_cover.cpp), the
// window's shapes (window.cpp), its making (window_create.cpp) and the screen as the shell reads
// it (screen.cpp). Not for users of the shell.
#include <expected>
#include <memory>
#include <vector>

#include "platform/rgba_image.hpp"
#include "platform/screen.hpp"
#include "shell/error.hpp"
#include "shell/linux/toolkit.hpp"
#include "shell/window.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _cairo_region cairo_region_t;

namespace shell::detail {

// ---- the cover (window_cover.cpp) ----

// The web view below a cover, and the cover, to go in the window's place of the web view.
GtkWidget* with_cover(WindowImpl& window, GtkWidget* view);
// Puts the cover on before the window is shown; true when it did (a window already shown keeps
// what it shows).
bool cover_for_show(WindowImpl& window);
// Takes the cover away once the page has handed the view a frame drawn since the show.
void uncover_when_drawn(const std::shared_ptr<WindowImpl>& window);
// The picture that the cover shows until it goes, and the page's background until the window is
// hidden (Window::set_cover_picture); false for a window without a cover or a picture that
// cannot be painted.
bool set_cover_picture(WindowImpl& window, const platform::RgbaImage& picture, double darken);
// The window is hidden: the picture goes, and the page has its background again.
void drop_cover_picture(WindowImpl& window);

// ---- shapes (window.cpp) ----

// The window's bounding and input shapes as its shape and click-through state ask.
void apply_shapes(WindowImpl& window);
// X's bounding shape of the window, none for nullptr.
void set_bounding_shape(GtkWidget* window, const cairo_region_t* region);

// ---- the screen (screen.cpp) ----

// The screen reader that the grab uses too.
platform::Screen& screen();
// Physical pixels per logical pixel. GDK scales every monitor of an X screen alike.
int gdk_scale();
// The screen's monitors with the scale the pages render at: the toolkit's and the text scale.
std::expected<std::vector<Monitor>, Error> screen_monitors();

}  // namespace shell::detail
