// A picture of who owns each pixel: the screen tinted by the ownership
// matrix, one stable hue per client id and fixed colours for the rest.
#pragma once

#include <cstdint>

// Fixed colours (RGB 5-6-5) of the matrix values that are not client ids.
#define OWNERS_COLOR_BACKGROUND 0x2104 // MATRIX_NONE
#define OWNERS_COLOR_DIRTY 0xF81F      // MATRIX_DIRTY: left unassigned
#define OWNERS_COLOR_CURSOR 0xFFFF     // MATRIX_CURSOR
#define OWNERS_COLOR_OUTLINE 0xFFE0    // MATRIX_OUTLINE: the drag outline
#define OWNERS_COLOR_OTHER 0x0000      // values no one uses
#define OWNERS_COLOR_FLASH 0x07FF      // the outline of a recent update

// What the inspector counts per client.
#define OWNERS_REQUESTS 0
#define OWNERS_EXPOSES 1
#define OWNERS_EVENTS 2
#define OWNERS_KINDS 3

// The hue of client id as 0x00RRGGBB: neighbouring ids get far-apart hues.
uint32_t s_server_owners_hue(int id);

// out[i] := the tinted picture of pixel i: a client's pixel in its hue,
// brightened by the screen pixel's own lightness, so shapes stay visible.
void s_server_owners_tint(const uint8_t *matrix, const uint16_t *screen, uint16_t *out, int count);

// Counts one request from, or one expose or event to, client id (server
// thread).
void s_server_owners_count(int id, int kind);
// One line about the window owning screen pixel (x, y): its id, title,
// position in the stacking order and always-on-top layer, and its requests,
// exposes and events per second over the last whole second; or what else
// the pixel is. Server thread; now in milliseconds.
void s_server_owners_describe(int x, int y, int64_t now, char *out, int size);
