// The engine platform port: everything the engine and the shell use of it.
#pragma once

#include "engine/port/port_display.h"
#include "engine/port/port_locale.h"
#include "engine/port/port_misc.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_queue.h"
#include "engine/port/port_services.h"
#include "engine/port/port_startup.h"
#include "engine/port/port_timer.h"
#include "engine/port/port_types.h"
