#pragma once
// Large pixel buffers that bitmaps let go are kept for a while for the next
// bitmap of about the same size: a picture made on one thread and freed on
// another (the viewer's loader and the GUI) would otherwise go back to the
// system each time and be faulted in again, page by page, for the next one.
// At most two buffers of 4 MB or more are kept; a reused one is zeroed like
// a new one, except for a bitmap sized for overwrite.

// Hands the kept buffers back to the system now. Any thread.
void ReleaseSpareBitmapMemory();
