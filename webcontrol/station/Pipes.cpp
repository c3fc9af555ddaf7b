// Unit Pipes: the named pipe client component (see Pipes.h).
#include "Pipes.h"

#include "DataStation.h"

SVD_PUBLISH(TPipe, TComponent)
SVD_PUBLISH(TPipeClient, TPipe,
            Published("PipeName", static_cast<std::string TPipeClient::*>(&TPipeClient::PipeName)),
            Published("Active", static_cast<bool TPipeClient::*>(&TPipeClient::Active),
                      &TPipeClient::ChangeActive))

void TPipe::ChangeActive(bool) { throw EAbstractError(SysConst::SAbstractError); }

// With PipeName "SORVEDALE" this yields the path \\.\pipe\SORVEDALE.
std::string TPipe::GetPipePath() const { return std::string(PipePathPrefix) + PipeName; }

void TPipe::RaisePipeError(const std::string& text) const { throw EPipe(ClassName() + "." + text); }

void TPipe::Read(void* buffer, int32_t count, uint32_t& bytesRead) {
  DWORD n = 0;
  BOOL ok = ReadFile(PipeHandle, buffer, static_cast<DWORD>(count), &n, nullptr);
  // The count is stored before the check, so the caller still sees it when the read fails and
  // raises.
  bytesRead = n;
  if (!ok) RaisePipeError("Read : Broken pipe, error = " + IntToStr(GetLastError()));
}

void TPipe::Write(const void* buffer, int32_t count, uint32_t& bytesWritten) {
  DWORD n = 0;
  BOOL ok = WriteFile(PipeHandle, buffer, static_cast<DWORD>(count), &n, nullptr);
  bytesWritten = n;
  if (!ok) RaisePipeError("Write : Broken pipe, error = " + IntToStr(GetLastError()));
}

// A pipe that was never opened has Active false, so ChangeActive returns at its first check and
// nothing is closed.
TPipeClient::~TPipeClient() { ChangeActive(false); }

void TPipeClient::ChangeActive(bool value) {
  // Asking for the current state does nothing, so a second open does not replace an open handle.
  if (value == Active) return;
  if (value) {
    PipeHandle = CreateFileA(GetPipePath().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The raise comes before Active is set, so a failed open leaves Active false and the
    // destructor never closes INVALID_HANDLE_VALUE.
    if (PipeHandle == INVALID_HANDLE_VALUE)
      RaisePipeError("CreateFile error = " + IntToStr(GetLastError()));
  } else if (PipeHandle != nullptr) {
    CloseHandle(PipeHandle);
  }
  Active = value;
}
