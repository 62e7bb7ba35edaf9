// placeholder
#include "forms/routine_args.h"
namespace forms {
void AddDialogRoutines(tRoutine*) {}
}
