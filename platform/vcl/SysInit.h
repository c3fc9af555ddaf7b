// The run-time library's program frame: the command line, the units'
// initialisations and finalisations, the chain of exit procedures, and the
// two ways a program ends, Halt and RunError.
//
// Used by the gateway's main block and by the library-loading unit DLLUtl.
// The order at exit is fixed and callers rely on it: first the exit
// procedures (newest first; each one puts back the one that it replaced),
// then, for a run-time error, the error line on standard output, then the
// unit finalisations in reverse order of initialisation, then the process
// exit. The frame holds only plain values and arrays (nothing with a
// destructor), so it works from every exit path.
#pragma once

#include <string>

using TProcedure = void (*)();

// Head of the exit-procedure chain. A unit that hooks in saves the value
// that it finds and installs its own procedure, which puts the saved value
// back when it runs.
extern TProcedure ExitProc;

// True for a console program: the run-time error line goes to standard output.
extern bool IsConsole;

// Remembers the command line for ParamCount and ParamStr.
void InitCommandLine(int argc, char** argv);
// The number of arguments, the program's own name not counted.
int ParamCount();
// Argument `index`; 0 is the program's full path; empty beyond ParamCount.
std::string ParamStr(int index);

// Runs a unit's initialisation (when given) and remembers its finalisation
// (when given) for the exit. Call in dependency order, used units first.
void InitUnit(TProcedure initialization, TProcedure finalization);

// Runs the program's main block: an exception that leaves it is reported on
// standard error and ends the program as run-time error 217; otherwise the
// program ends with Halt(0).
[[noreturn]] void RunMainBlock(TProcedure mainBlock);

// Ends the program with the exit code after the exit steps. An exception
// that leaves an exit procedure or a finalisation is reported on standard
// error, the remaining steps still run, and the exit code becomes 217 when
// it was 0. Called again from inside an exit step, it ends the process at
// once with the new code.
[[noreturn]] void Halt(int exitCode = 0);

// Run-time error `errorCode`: the exit steps as for Halt, with the line
// "Runtime error <code>" on standard output after the exit procedures, and
// the process exit code `errorCode`. Raises nothing; the caller's code after
// the call does not run.
[[noreturn]] void RunError(int errorCode);
