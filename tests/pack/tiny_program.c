// The smallest Windows program: the tests pack it, never run it.
void start(void) {}
