/*
 * Maps a POSIX signal and its si_code to an exception code, wraps that code in a record returned
 * by value, and separately looks up the text for a code. Every code that CodeForSignal can choose
 * has an entry in kNames, so a record built here never prints as "?"; a new case there needs a row
 * in the table too.
 */
#include "ExceptionRecord.h"

#include <csignal>

namespace {

struct TCodeName {
  uint32_t code;
  const char *name;
};

constexpr TCodeName kNames[] = {
    {0x80000001, "GUARD PAGE VIOLATION"},
    {0x80000002, "DATATYPE MISALIGNMENT"},
    {0x80000003, "BREAKPOINT"},
    {0x80000004, "SINGLE STEP"},
    {0xC0000005, "ACCESS VIOLATION"},
    {0xC0000006, "IN PAGE ERROR"},
    {0xC0000008, "INVALID HANDLE"},
    {0xC000001D, "ILLEGAL INSTRUCTION"},
    {0xC0000025, "NONCONTINUABLE EXCEPTION"},
    {0xC0000026, "INVALID DISPOSITION"},
    {0xC000008C, "ARRAY BOUNDS EXCEEDED"},
    {0xC000008D, "DENORMAL OPERAND"},
    {0xC000008E, "FLOATING POINT DIVIDE BY ZERO"},
    {0xC000008F, "FLOATING POINT INEXACT RESULT"},
    {0xC0000090, "FLOATING POINT INVALID OPERATION"},
    {0xC0000091, "FLOATING POINT OVERFLOW"},
    {0xC0000092, "FLOATING POINT STACK CHECK"},
    {0xC0000093, "FLOATING POINT UNDERFLOW"},
    {0xC0000094, "INTEGER DIVIDE BY ZERO"},
    {0xC0000095, "INTEGER OVERFLOW"},
    {0xC0000096, "PRIVILEGED INSTRUCTION"},
    {0xC00000FD, "STACK OVERFLOW"},
};

// A signal's nearest conventional exception code.
uint32_t CodeForSignal(int sig, int si_code) {
  switch (sig) {
    case SIGSEGV:
      return EXC_ACCESS_VIOLATION;
    case SIGBUS:
      // Misaligned access has its own code; other bus errors, such as touching a mapping past the
      // end of its file, count as paging failures.
      return si_code == BUS_ADRALN ? 0x80000002 : 0xC0000006;
    case SIGILL:
      return si_code == ILL_PRVOPC || si_code == ILL_PRVREG ? 0xC0000096 : 0xC000001D;
    case SIGTRAP:
      return si_code == TRAP_TRACE ? 0x80000004 : 0x80000003;
    case SIGFPE:
      switch (si_code) {
        case FPE_INTDIV:
          return 0xC0000094;
        case FPE_INTOVF:
          return 0xC0000095;
        case FPE_FLTDIV:
          return 0xC000008E;
        case FPE_FLTOVF:
          return 0xC0000091;
        case FPE_FLTUND:
          return 0xC0000093;
        case FPE_FLTRES:
          return 0xC000008F;
        case FPE_FLTSUB:
          return 0xC000008C;
        // Takes FPE_FLTINV and any si_code not listed, so a SIGFPE sent by kill also lands here.
        default:
          return 0xC0000090;
      }
    default:
      return 0xC0000025;  // abort and the like: the program cannot go on
  }
}

}  // namespace

// The result points to a string literal: it stays valid for the whole run and must not be freed.
const char *ExceptionCodeName(uint32_t code) {
  for (const TCodeName &entry : kNames)
    if (entry.code == code) return entry.name;
  return "?";
}

TExceptionRecord ExceptionRecordFromSignal(int sig, int si_code, const void *data_address,
                                           const void *instruction, int write_access) {
  TExceptionRecord rec;
  rec.ExceptionCode = CodeForSignal(sig, si_code);
  rec.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  rec.ExceptionAddress = instruction;
  // Other faults keep NumberParameters at 0, so a SIGBUS record drops data_address. A SIGSEGV
  // writing to 0x10 yields the parameters 1 and 0x10.
  if (rec.ExceptionCode == EXC_ACCESS_VIOLATION) {
    rec.NumberParameters = 2;
    rec.ExceptionInformation[0] = uintptr_t(write_access ? 1 : 0);
    rec.ExceptionInformation[1] = reinterpret_cast<uintptr_t>(data_address);
  }
  return rec;
}
