/// @file
/// The whole client API of Quilm in one include: windows and their life
/// cycle, drawing, events and handlers, timers, fonts, images, the object
/// tree, configuration files and the helpers they use.
///
/// An application connects with s_client_init() (to the server named by
/// QUILM_DISPLAY, "unix:PATH" or "tcp:HOST:PORT", or else to the default
/// Unix socket "/tmp/.Quilm/UDS-0"), creates its window with s_window_new(),
/// draws into window->surface and runs it with s_client_main().
#pragma once

#include <quilm/alloc.h>
#include <quilm/client.h>
#include <quilm/config.h>
#include <quilm/debug.h>
#include <quilm/draw.h>
#include <quilm/event.h>
#include <quilm/font.h>
#include <quilm/handler.h>
#include <quilm/image.h>
#include <quilm/list.h>
#include <quilm/object.h>
#include <quilm/pollfd.h>
#include <quilm/rect.h>
#include <quilm/surface.h>
#include <quilm/thread.h>
#include <quilm/timer.h>
#include <quilm/window.h>
