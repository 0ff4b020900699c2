"""The corpus measurement behind tools/lumasift_corpus.

Modules, each used only by the ones after it:

- runlist: transforms, settings, images and the list of runs;
- pnm: the few PNM operations the runs need (headers, rasters, packing);
- programs: where the programs and scripts are (source tree or installation), and how they run;
- builtin: lumasift's built-in JPEG-LS, through lumasift_codec or in process through the Python module;
- codec: the real codecs, through the compressor scripts (examples/extcompress/) or in process;
- measure: one run, from the input image to its checked result row (lumasift's record of the run, LUMASIFT_REPORT);
- results: the rows in CSV files, written, read and merged;
- tables: what the summary and the charts derive from the rows;
- report: summary.md and estimate.csv;
- charts: bpp.png and gain.png, drawn with matplotlib;
- outlock: the lock that keeps one study (or merge) at a time in an output folder;
- cli: the command line and its modes.
"""
