// A small program around DLLUtl for the tests of what ends a process: the
// run-time errors 217 and 218 of HaltOnError, the substitute procedure's
// output, and the order of the exit steps. It has one unit with an
// initialisation and a finalisation that print, and one exit procedure that
// prints, so the output shows the order.
//
//   DLLHaltProg load-missing      LoadDLL of a missing file, HaltOnError
//   DLLHaltProg load-empty        LoadDLL of an empty name, HaltOnError
//   DLLHaltProg proc-missing LIB  GetDLLProc of a missing export, HaltOnError
//   DLLHaltProg not-assigned LIB [quiet]  calls the substitute after a failed bind
//   DLLHaltProg closed-stdout LIB  the same with standard output closed
//   DLLHaltProg throw             the main block raises
//   DLLHaltProg normal            the main block ends normally
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/DLLUtl.h"
#include "common/SvdWebApi.h"
#include "vcl/SysInit.h"
#include "vcl/SysUtils.h"

namespace {

TProcedure SavedExitProc = nullptr;

void TestExitProc() {
  ExitProc = SavedExitProc;
  std::printf("exit procedure\n");
}

void UnitInitialization() {
  std::printf("unit initialization\n");
  SavedExitProc = ExitProc;
  ExitProc = TestExitProc;
}

void UnitFinalization() {
  std::printf("unit finalization DLLLastError=%d\n", static_cast<int>(DLLLastError));
}

std::string Mode() { return ParamStr(1); }

void MainBlock() {
  InitUnit(UnitInitialization, UnitFinalization);
  const std::string mode = Mode();
  HMODULE lib = nullptr;
  if (mode == "load-missing") {
    LoadDLL(ToShortString("no-such-library"), true, lib);
  } else if (mode == "load-empty") {
    LoadDLL(ToShortString(""), true, lib);
  } else if (mode == "proc-missing") {
    if (!LoadDLL(ToShortString(ParamStr(2)), false, lib)) std::printf("load failed\n");
    TWebRequestAnswer proc = nullptr;
    GetDLLProc(proc, lib, ToShortString("NoSuchExport"), true);
  } else if (mode == "not-assigned" || mode == "closed-stdout") {
    if (ParamStr(3) == "quiet") ReportProcNotAssigned = false;
    LoadDLL(ToShortString(ParamStr(2)), false, lib);
    TWebRequestAnswer proc = nullptr;
    const bool bound = GetDLLProc(proc, lib, ToShortString("webrequestanswer"), false);
    std::printf("bound=%d substitute=%d\n", bound ? 1 : 0, proc == &ProcNotAssigned ? 1 : 0);
    std::fflush(stdout);
    ShortString addr = ToShortString("1.2.3.4"), query = ToShortString("q"), file = ToShortString("keep");
    if (mode == "closed-stdout") {
      close(1);
      try {
        proc(&addr, &query, &file);
        std::fprintf(stderr, "no error\n");
      } catch (const EInOutError& e) {
        std::fprintf(stderr, "%s: %s\n", e.ClassName().c_str(), e.Message.c_str());
      }
      FreeDLL(lib);
      std::_Exit(3);
    }
    proc(&addr, &query, &file);
    std::printf("after call file=[%s]\n", file.Str().c_str());
    FreeDLL(lib);
  } else if (mode == "throw") {
    throw EConvertError("main block failed");
  }
  std::printf("end of main block\n");
}

}  // namespace

int main(int argc, char** argv) {
  IsConsole = true;
  InitCommandLine(argc, argv);
  RunMainBlock(MainBlock);
}
