// Telling a failure of the machine from a failure of the content when the
// desktop application refuses a call. A node that is gone or an article
// that cannot be published will not change by trying again, so its entry is
// skipped and deleted; a full disk, an I/O error or a busy book store will,
// so the entry must stay for the next run. The desktop application says
// which by the code it answers with; every code not listed here counts as a
// refusal of the content, as it always did.
#pragma once

#include "platform/com.h"

// HRESULT_FROM_WIN32 of the system error codes the book store and the file
// system answer with when the machine, not the book, is at fault.
inline constexpr platform::HRESULT HResultFromWin32(uint32_t code) {
  return static_cast<platform::HRESULT>((code & 0xFFFF) | 0x80070000u);
}
inline constexpr uint32_t kWin32SharingViolation = 32;
inline constexpr uint32_t kWin32LockViolation = 33;
inline constexpr uint32_t kWin32HandleDiskFull = 39;
inline constexpr uint32_t kWin32WriteFault = 29;
inline constexpr uint32_t kWin32ReadFault = 30;
inline constexpr uint32_t kWin32DiskFull = 112;
inline constexpr uint32_t kWin32Busy = 170;
inline constexpr uint32_t kWin32IoDevice = 1117;

// True for out of memory, every storage error (STG_E_..., facility 3) and
// the system errors above.
bool IsMachineFailure(platform::HRESULT hr);
