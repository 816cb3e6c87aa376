#pragma once
// Windows that the window manager leaves alone (WindowOptions::unmanaged): made override-redirect,
// raised to the top of the stacking order each time they are shown, since no window manager
// stacks them, and, where they take the keyboard (WindowOptions::takes_keyboard), holding it
// while they are shown.

typedef struct _GtkWidget GtkWidget;

namespace shell::detail {

// Once the window is realized and before its first show.
void keep_from_window_manager(GtkWidget* window);
// Just before each show: X maps a window where it lies in the stacking order, and every window
// made since the program's start lies above this one.
void before_showing_unmanaged(GtkWidget* window);
// Once each show has reached the X server: only a window on the screen can hold the keyboard.
void after_showing_unmanaged(GtkWidget* window, bool takes_keyboard);
// Just before each hide.
void before_hiding_unmanaged(GtkWidget* window);

// The X window that holds the keyboard now, or 0: every key press goes to it, the program's global
// shortcuts' included (main thread only).
unsigned long keyboard_holder();

}  // namespace shell::detail
