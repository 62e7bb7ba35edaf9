/* A plug-in whose title is empty: it is not listed. */
const char* GetDriverTitle(void) { return ""; }
