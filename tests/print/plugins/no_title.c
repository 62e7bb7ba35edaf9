/* A library without the title function: it is not listed. */
int SomethingElse(void) { return 1; }
