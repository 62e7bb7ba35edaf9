/* A forms printer plug-in as the print output finds them: it names itself. */
const char* GetDriverTitle(void) { return "Test forms printer"; }
