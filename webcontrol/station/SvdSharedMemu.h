// Unit SvdSharedMemu: the shared block "SvdSharedMem" that the library
// shares with the data station, and the ring of its 20 message slots.
//
// Used by the page composition (query and reply travel in a slot, the
// channel list is read from the block) and by the exchange with the data
// station; the data station stand-in opens the same block by name. The
// layout below is a wire format shared with another program: every offset is
// fixed (see the static_asserts) and no field may move or change size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vcl/System.h"

class TSharedMem;

#pragma pack(push, 1)
struct SharedBlock {
  int32_t BlockSize;        // 5389, written by each library process once after opening
  int32_t NextSlot;         // ring index 0..19 of the next slot, stepped under the semaphore
  uint8_t Reserved1[4];     // the data station's, not touched here
  ShortString MsgSlots[20]; // query out, reply back
  ShortString ChannelList;  // channel names separated by ",", written by the data station
  uint8_t Reserved2;        // the data station's, not touched here
};
#pragma pack(pop)

using MsgSlot = ShortString;

inline constexpr int32_t SharedBlockSize = 5389;
inline constexpr int32_t MsgSlotCount = 20;
inline constexpr int32_t MsgSlotSize = 256;
inline constexpr const char* SharedBlockName = "SvdSharedMem";
// The block's semaphore: the block's name followed by "Sem" (maximum count 1).
inline constexpr const char* SharedBlockSemaphoreName = "SvdSharedMemSem";

static_assert(sizeof(SharedBlock) == SharedBlockSize, "the shared block is 5389 bytes");
static_assert(sizeof(MsgSlot) == MsgSlotSize, "a message slot is 256 bytes");
static_assert(offsetof(SharedBlock, BlockSize) == 0);
static_assert(offsetof(SharedBlock, NextSlot) == 4);
static_assert(offsetof(SharedBlock, Reserved1) == 8);
static_assert(offsetof(SharedBlock, MsgSlots) == 12);
static_assert(offsetof(SharedBlock, MsgSlots) + 19 * MsgSlotSize == 4876);
static_assert(offsetof(SharedBlock, ChannelList) == 5132);
static_assert(offsetof(SharedBlock, Reserved2) == 5388);

// The TSharedMem that maps the block in this process; nullptr until the
// first GetSharedBlock.
extern TSharedMem* SharedBlockMem;

// The block in this process's view, opened on the first call (once per
// process, also when that opening failed); nullptr when no view is mapped.
SharedBlock* GetSharedBlock();
// The next message slot of the ring; nullptr when there is no block. Raises
// ERangeError "Range check error" for a ring index outside 0..19.
MsgSlot* NextMsgSlot();

// The unit's finalisation: frees SharedBlockMem (closing the block).
void SvdSharedMemFinalization();
