/* A tiny library for the loader tests. */
int zel_test_add(int a, int b) { return a + b; }
int zel_test_twice(int a) { return 2 * a; }
