#pragma once
// Runs a function over horizontal strips of an area on the host's threads (each strip the full
// width of the area). For per-pixel work whose result does not depend on how rows are shared.
#include <cstdint>
#include <functional>

#include "dng/dng_rect.h"

class dng_host;

void PerformRowTask(dng_host& host, const dng_rect& area, const char* name,
                    const std::function<void(const dng_rect& strip)>& body, uint32_t stripRows = 64);
