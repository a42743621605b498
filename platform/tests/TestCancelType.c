/* Built twice for the scanner tests: once named as a SANE backend
 * (libsane-zelcancel.so) and once not (libzelcancel.so). Asks for
 * asynchronous cancellation as the backends' reader threads do, and
 * answers the type in force afterwards; the calling thread is left with
 * deferred cancellation, the default. */
#include <pthread.h>

int zel_test_ask_asynchronous_cancel(void) {
  int ignored = 0, now = -1;
  pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, &ignored);
  pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &now);
  return now;
}
