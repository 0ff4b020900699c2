// lumasift as a library: the reversible colour transforms with RDLS filter
// search, their inverse (proved by a run's checksums where given), the bit
// estimate of one component, the filters log's line and the built-in
// codecs, over images in memory (lumasift/pnm.h reads and writes them as
// files, lumasift/output_files.h writes files safely). Nothing here prints or ends the process: errors are thrown as
// lumasift::Error with the tool's message, progress goes to an Observer, and
// running out of memory is an Error ("Out of memory").
//
//   lumasift::RgbImage image{r, g, b, 8};
//   lumasift::ForwardResult fwd = lumasift::forward(image, {3, 3, 1});
//   lumasift::RgbImage back = lumasift::inverse(lumasift::written_components(fwd), fwd.record);
#pragma once

#include "lumasift/checksums.h"
#include "lumasift/codecs.h"
#include "lumasift/compressor.h"
#include "lumasift/error.h"
#include "lumasift/filters.h"
#include "lumasift/forward.h"
#include "lumasift/image.h"
#include "lumasift/inverse.h"
#include "lumasift/log_line.h"
#include "lumasift/observer.h"
#include "lumasift/plan.h"
#include "lumasift/plane.h"
#include "lumasift/tables.h"
#include "lumasift/version.h"
