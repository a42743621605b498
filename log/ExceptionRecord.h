#pragma once
// The description of a processor or system fault that the log writes: the
// fault's code and name, where it happened, its parameters and the record it
// is linked to. The fatal-signal handler fills one from the signal; the names
// and codes are the conventional exception codes, so log lines read the same
// whichever way a fault is reported.
//
// Everything here is free of allocation and locks: the crash handler uses it.

#include <cstdint>

constexpr uint32_t EXCEPTION_NONCONTINUABLE = 1;
constexpr int EXCEPTION_MAXIMUM_PARAMETERS = 15;

constexpr uint32_t EXC_ACCESS_VIOLATION = 0xC0000005;

struct TExceptionRecord {
  uint32_t ExceptionCode = 0;
  uint32_t ExceptionFlags = 0;
  const TExceptionRecord *ExceptionRecord = nullptr;  // linked record
  const void *ExceptionAddress = nullptr;
  uint32_t NumberParameters = 0;
  uintptr_t ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS] = {};
};

// "ACCESS VIOLATION" and the like; "?" for a code without a name.
const char *ExceptionCodeName(uint32_t code);

// A record for a fatal signal: code by signal and si_code, non-continuable,
// the faulting instruction's address, and for an access violation the two
// parameters read/write (0/1) and the data address.
TExceptionRecord ExceptionRecordFromSignal(int sig, int si_code, const void *data_address,
                                           const void *instruction, int write_access);
