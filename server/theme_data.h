// The built-in theme's pixels: the twelve form pieces per form state and the
// four title-bar buttons per button state, drawn from small tables.
#pragma once

#include "lib/image.h"

// Form pieces, in the order of the form parts, and buttons.
#define THEME_FORM_IMAGES 12
#define THEME_BUTTON_IMAGES 4
#define THEME_BUTTON_CLOSE 0
#define THEME_BUTTON_MAXIMIZE 1
#define THEME_BUTTON_HIDE 2
#define THEME_BUTTON_MENU 3

// Form states: inactive, active. Button states: the form inactive, the form
// active, pressed.
#define THEME_FORM_STATES 2
#define THEME_BUTTON_STATES 3
#define THEME_BUTTON_PRESSED 2

// Fills w, h, rgba (newly allocated, 0xRRGGBBTT) and bbox of form piece
// index (0..11) for form state (0 inactive, 1 active).
void s_server_theme_data_form(int state, int index, s_image_t *img);
// The same for button index (0..3) in button state (0..2).
void s_server_theme_data_button(int state, int index, s_image_t *img);
