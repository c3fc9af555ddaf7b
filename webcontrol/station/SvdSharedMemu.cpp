// Unit SvdSharedMemu: the shared block and its slot ring (see SvdSharedMemu.h).
#include "SvdSharedMemu.h"

#include "SharedMem.h"
#include "vcl/SysUtils.h"

TSharedMem* SharedBlockMem = nullptr;

SharedBlock* GetSharedBlock() {
  if (!SharedBlockMem) {
    // Stored before the opening so that a failed opening is not retried.
    SharedBlockMem = new TSharedMem(nullptr);
    SharedBlockMem->ChangeMemSize(SharedBlockSize);
    SharedBlockMem->ChangeMemName(SharedBlockName);
    SharedBlockMem->ChangeActive(true);
    if (auto* block = static_cast<SharedBlock*>(SharedBlockMem->Memory()))
      block->BlockSize = SharedBlockSize;
  }
  return static_cast<SharedBlock*>(SharedBlockMem->Memory());
}

MsgSlot* NextMsgSlot() {
  SharedBlock* block = GetSharedBlock();
  if (!block) return nullptr;
  // The ring index is a packed member; reach it by its offset.
  auto* nextSlot = reinterpret_cast<int32_t*>(reinterpret_cast<char*>(block) +
                                              offsetof(SharedBlock, NextSlot));
  const int32_t index = SharedBlockMem->Inc(nextSlot, 1, MsgSlotCount);
  if (index < 0 || index >= MsgSlotCount) throw ERangeError(SysConst::SRangeError);
  return &block->MsgSlots[index];
}

void SvdSharedMemFinalization() {
  delete SharedBlockMem;
  SharedBlockMem = nullptr;
}
