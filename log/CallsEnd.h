#pragma once
// The end of a program's abandonable calls, said in its log.
//
// Thread contract: the thread that ends the program, while its log still
// writes (its windows closing).

// Gives up the abandonable calls that still run and waits for them to stop
// (EndAbandonableCalls); those that do not stop in time are logged. Answers
// how many.
int EndAbandonableCallsLogged();
