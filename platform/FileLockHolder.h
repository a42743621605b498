#pragma once
// Who holds a lock on a file, as far as the system tells: the processes
// that /proc/locks names as holders of a flock or a record lock on it, each
// by its program's name and its number ("flock, process 4242"), for the
// user's messages. This process is left out. Empty when nothing can be told:
// a holder in another pid namespace, or an open file description lock,
// which names no process.
//
// Thread contract: no state; any thread.

#include <sys/types.h>

#include <QString>

QString FileLockHolders(dev_t device, ino_t inode);
