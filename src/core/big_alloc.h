// Part of the public interface: see lumasift/big_alloc.h.
#pragma once

#include "lumasift/big_alloc.h"
