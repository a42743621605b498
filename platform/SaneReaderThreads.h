#pragma once
/* Threads of SANE backends are cancelled only at cancellation points; see
 * SaneReaderThreads.c. */
#ifdef __cplusplus
extern "C" {
#endif

/* Non-zero when the backends this program loads bind to the rule: its
 * pthread_setcanceltype is the one the dynamic linker finds first. */
int ZelSaneReaderThreadsGuarded(void);

#ifdef __cplusplus
}
#endif
