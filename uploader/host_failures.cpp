// Which refusals of the desktop application are the machine's (see
// host_failures.h).
#include "uploader/host_failures.h"

bool IsMachineFailure(platform::HRESULT hr) {
  if (!platform::Failed(hr)) return false;
  if (hr == platform::E_OUTOFMEMORY) return true;
  const auto code = static_cast<uint32_t>(hr);
  if ((code & 0xFFFF0000u) == 0x80030000u) return true;  // storage facility
  for (uint32_t win32 : {kWin32SharingViolation, kWin32LockViolation, kWin32HandleDiskFull, kWin32WriteFault,
                         kWin32ReadFault, kWin32DiskFull, kWin32Busy, kWin32IoDevice})
    if (hr == HResultFromWin32(win32)) return true;
  return false;
}
