/* A PDF fill module of another build: its entry's version is one no program here takes, and
   its fill must never be called. */
struct module {
  int version;
  int (*fill)(const void* request);
};

static int Fill(const void* request) {
  (void)request;
  return 0;
}

__attribute__((visibility("default"))) const struct module vt_pdffill_module = {0, Fill};
