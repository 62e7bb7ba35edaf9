// A framework program for the tests across processes.
#include "project/project.h"

int main() { return 0; }
