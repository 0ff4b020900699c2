"""The corpus measurement behind tools/lumasift_corpus.

Modules, each used only by the ones after it:

- errors: the tool's three kinds of failure (a bad command line, an input that cannot be read, one failed run);
- library: lumasift's tables and PNM files, from the Python module or lumasift_corpus_helper;
- runlist: transforms, settings, images and the list of runs;
- programs: where the programs and scripts are (source tree or installation), and how they run;
- builtin: lumasift's built-in JPEG-LS, through lumasift_codec or in process through the Python module;
- codec: the real codecs, through the compressor scripts (examples/extcompress/) or in process;
- results: the rows in CSV files, the study's plan, written, read and merged (refusing a damaged run);
- measure: one run, from the input image (or its packed image) to its checked result row (the run's record,
  LUMASIFT_REPORT);
- runkey: what makes two runs the same (programs, codec, options, image), for resuming;
- packing: the images a study also runs packed (where the library tries level packing, asked of lumasift_choose);
- auto: the automatic choices' rows;
- tables: what the summary and the charts derive from the rows (the kinds of candidate, the best in hindsight);
- summary: the summary a paper prints, in Markdown and LaTeX;
- report: summary.md and estimate.csv;
- charts: the charts bpp and gain, drawn with matplotlib;
- outlock: the lock that keeps one study (or merge) at a time in an output folder;
- study: a study on this machine (resume, progress, outputs);
- cli: the command line and its modes.
"""
