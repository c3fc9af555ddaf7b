// Unit Pipes: the client end of a Windows named pipe as a component.
//
// Used by the exchange with the data station (one TPipeClient per request:
// open, write the request, read the reply, free). Every failure raises EPipe
// whose message starts with the run-time class name of the pipe object, then
// ".", then the text; callers show that message to the web user, so the texts
// are part of the page. Read and Write use PipeHandle whatever Active says.
#pragma once

#include <cstdint>
#include <string>

#include "vcl/Classes.h"
#include "win32/windows.h"

SVD_DECLARE_EXCEPTION(EPipe, Exception)

// The base of a pipe end. ChangeActive is abstract here.
class TPipe : public TComponent {
  SVD_PUBLISHED_CLASS(TPipe)

 public:
  explicit TPipe(TComponent* owner) : TComponent(owner) {}
  // A derived end closes itself in its own destructor (a C++ base destructor
  // cannot reach the derived ChangeActive); a plain TPipe never opens.
  ~TPipe() override = default;

  // Opens (True) or closes (False) the pipe; the writer of Active.
  // Raises EAbstractError on a plain TPipe.
  virtual void ChangeActive(bool value);

  // "\\.\pipe\" + PipeName.
  std::string GetPipePath() const;
  // Raises EPipe "<ClassName>.<text>".
  [[noreturn]] void RaisePipeError(const std::string& text) const;
  // One ReadFile / WriteFile of `count` bytes on PipeHandle.
  void Read(void* buffer, int32_t count, uint32_t& bytesRead);
  void Write(const void* buffer, int32_t count, uint32_t& bytesWritten);

  // The result of the last open attempt (INVALID_HANDLE_VALUE after a failed
  // one); closing does not clear it.
  HANDLE PipeHandle = nullptr;
  // The pipe's name without "\\.\pipe\".
  std::string PipeName;
  // True while the pipe is open; write it through ChangeActive.
  bool Active = false;
};

class TPipeClient : public TPipe {
  SVD_PUBLISHED_CLASS(TPipeClient)

 public:
  explicit TPipeClient(TComponent* owner) : TPipe(owner) {}
  ~TPipeClient() override;
  void ChangeActive(bool value) override;
};
