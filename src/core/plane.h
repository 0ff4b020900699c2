// Planes are part of the public interface: see lumasift/plane.h.
#pragma once

#include "lumasift/plane.h"
