// lumasift as a library: the reversible colour transforms with RDLS filter
// search, their inverse (proved by a run's checksums where given), the bit
// estimate of one component, the filters log's line and the built-in
// codecs, over images in memory, and PNM files and a run's files by their
// paths (lumasift/image_files.h; lumasift/pnm.h reads and writes streams
// and memory). Every call that works takes the caller's run context
// (lumasift/context.h): its thread budget, its observer, its cancellation.
// Nothing here prints or ends the process: errors are thrown as
// lumasift::Error with the tool's message, progress goes to the context's
// Observer, and running out of memory is an Error ("Out of memory"). The
// choice of transform per image is lumasift/choose.h, in the library
// lumasift::choose.
//
//   lumasift::RunContext context;                        // the machine's cores; no observer
//   lumasift::RgbImage image = lumasift::read_ppm_file("photo.ppm");
//   lumasift::ForwardResult fwd = lumasift::forward(image, {3, 3, 1}, context);
//   lumasift::RgbImage back = lumasift::inverse(lumasift::written_components(fwd), fwd.record, context);
//   lumasift::write_run_files(fwd, {"R.pgm", "Dg.pgm", "Db.pgm"}, "filters.txt", "photo.ppm");
#pragma once

#include "lumasift/checksums.h"
#include "lumasift/codecs.h"
#include "lumasift/context.h"
#include "lumasift/error.h"
#include "lumasift/external_compressor.h"
#include "lumasift/filters.h"
#include "lumasift/fit.h"
#include "lumasift/forward.h"
#include "lumasift/image.h"
#include "lumasift/image_files.h"
#include "lumasift/inverse.h"
#include "lumasift/log_line.h"
#include "lumasift/observer.h"
#include "lumasift/packing.h"
#include "lumasift/plan.h"
#include "lumasift/plane.h"
#include "lumasift/stream.h"
#include "lumasift/tables.h"
#include "lumasift/version.h"
