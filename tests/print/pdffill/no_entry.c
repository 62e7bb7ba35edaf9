/* A library under the PDF fill module's name without its entry. */
int vt_pdffill_something_else(void) { return 1; }
