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

#include <QByteArray>
#include <QString>
#include <cstdint>

// Installs the handler once per process (later calls do nothing); the installing
// thread gets the alternate signal stack.
void InstallCrashHandler();

// Adds a crash log that the handler writes to, keeping records of the given
// kinds; answers its slot, or -1 when every slot is taken or the path is too
// long. Installs the handler.
int RegisterCrashLog(const QString &path, uint16_t kinds);
void UnregisterCrashLog(int slot);

// The handler also writes the records that a crash log did not hold yet (its
// saves may be paced): the log notes each new record's line, and each save of
// a crash log the id of the newest record it wrote. The newest 1024 records
// are kept, each cut to 512 bytes.
void NoteRecordForCrashLog(uint32_t id, uint8_t kind, const QByteArray &line);
void NoteCrashLogSaved(int slot, uint32_t lastId);
// Forgets the noted records: a new log numbers its records from 1 again.
void ForgetCrashLogRecords();
bool CrashLogsRegistered();

// A crash log is replaced between these two calls. Begin answers false once
// a fatal signal is being handled: the file must then stay as the handler
// leaves it. The handler waits (briefly) for a replacement under way.
bool BeginCrashLogReplace();
void EndCrashLogReplace();

// The handler stamps its lines in local time without touching the time zone
// database; the log refreshes the offset it uses as it saves.
void RefreshCrashClock();
