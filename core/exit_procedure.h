// The exit procedure: what runs after every unit's finalisation, when only the runtime is
// left. One replaceable procedure; an installer keeps the one it replaced and calls it.
#ifndef CORE_EXIT_PROCEDURE_H_
#define CORE_EXIT_PROCEDURE_H_

namespace core {

using ExitProcedure = void (*)();

// Installs a procedure and returns the one it replaced.
ExitProcedure SetExitProc(ExitProcedure proc);
ExitProcedure GetExitProc();
// Called by the program's entry once the finalisations are done: takes the installed
// procedure off and runs it.
void RunExitProc();

}  // namespace core

#endif  // CORE_EXIT_PROCEDURE_H_
