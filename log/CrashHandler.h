#pragma once
// The fatal-signal handler of the crash reporter. On SIGSEGV, SIGBUS, SIGILL,
// SIGFPE or SIGABRT it appends the fault's lines (the same lines the log writes
// for an external exception, plus a backtrace) to every registered crash log,
// leaves the file in place, and lets the signal take its previous course (the
// default action, or a sanitizer's report).
//
// The handler runs on an alternate stack, so a stack overflow still reaches
// it, and uses only async-signal-safe calls on data prepared beforehand.
//
// Thread contract: any thread may register and unregister crash logs; the
// handler runs on whichever thread faults, the first faulting thread only.

#include <QString>

// Installs the handler once per process (later calls do nothing); the installing
// thread gets the alternate signal stack.
void InstallCrashHandler();

// Adds a crash log that the handler writes to; answers its slot, or -1 when
// every slot is taken or the path is too long. Installs the handler.
int RegisterCrashLog(const QString &path);
void UnregisterCrashLog(int slot);

// The handler stamps its lines in local time without touching the time zone
// database; the log refreshes the offset it uses as it saves.
void RefreshCrashClock();
