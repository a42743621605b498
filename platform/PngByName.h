#pragma once
// PNG files read without waking every image plugin.
//
// Given a file name ending in ".png" and no format, QImageReader asks each
// image-format plugin whether it reads "png" before it tries its own PNG
// reader, and asking means loading: tiff, webp, mng and the rest are opened
// and relocated by the first icon a style or icon theme takes from a PNG
// file. Registered before the first image is read, a small plugin that
// holds the "png" key is asked first; for a file that starts with the PNG
// signature it hands the reading to Qt's own PNG reader, so pixels, size,
// text chunks and errors are Qt's. Anything else (another format behind the
// name, or no name at all) goes the usual way.
//
// Thread contract: register once on the main thread before images are read;
// the reading itself is as thread-safe as QImageReader.

// Makes the plugin known to Qt's image readers; later calls do nothing.
void RegisterPngByName();
