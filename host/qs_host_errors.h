// The failure codes by which the desktop application tells a failure of
// the machine from a refusal of the content. A node that is gone or an
// article that cannot be published will not change by trying again, so the
// worker skips its entry and deletes it; a full disk, an I/O error or a busy
// book store will, so the entry must stay for the next run. Every failure
// code not listed here counts as a refusal of the content.
#pragma once

#include <cstdint>

#include "platform/com.h"

namespace qs::host {

// HRESULT_FROM_WIN32.
inline constexpr platform::HRESULT HResultFromWin32(uint32_t code) {
  return static_cast<platform::HRESULT>((code & 0xFFFF) | 0x80070000u);
}

// The machine's failures among the system error codes.
inline constexpr platform::HRESULT kHostWriteFault = HResultFromWin32(29);
inline constexpr platform::HRESULT kHostReadFault = HResultFromWin32(30);
inline constexpr platform::HRESULT kHostSharingViolation = HResultFromWin32(32);
inline constexpr platform::HRESULT kHostLockViolation = HResultFromWin32(33);
inline constexpr platform::HRESULT kHostHandleDiskFull = HResultFromWin32(39);
inline constexpr platform::HRESULT kHostDiskFull = HResultFromWin32(112);
inline constexpr platform::HRESULT kHostBusy = HResultFromWin32(170);
inline constexpr platform::HRESULT kHostIoDevice = HResultFromWin32(1117);

// What is really gone: ERROR_NOT_FOUND and ERROR_FILE_NOT_FOUND.
inline constexpr platform::HRESULT kHostNotFound = HResultFromWin32(1168);
inline constexpr platform::HRESULT kHostFileNotFound = HResultFromWin32(2);

// True for out of memory, every storage error (STG_E_..., facility 3) and
// the machine's system errors above.
inline bool IsMachineFailure(platform::HRESULT hr) {
  if (!platform::Failed(hr)) return false;
  if (hr == platform::E_OUTOFMEMORY) return true;
  if ((static_cast<uint32_t>(hr) & 0xFFFF0000u) == 0x80030000u) return true;
  for (platform::HRESULT machine : {kHostWriteFault, kHostReadFault, kHostSharingViolation, kHostLockViolation,
                                    kHostHandleDiskFull, kHostDiskFull, kHostBusy, kHostIoDevice})
    if (hr == machine) return true;
  return false;
}

}  // namespace qs::host
