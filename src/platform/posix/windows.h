// Linux stand-in for the parts of <windows.h>, <objbase.h>, <oleauto.h> and
// <ocidl.h> the system uses: the Windows names, with Windows' sizes and, where the
// system can tell, Windows' behaviour. Include "platform/win.h", not this.
#pragma once

#include "platform/posix/win_com.h"
#include "platform/posix/win_errors.h"
#include "platform/posix/win_guid.h"
#include "platform/posix/win_kernel.h"
#include "platform/posix/win_oleaut.h"
#include "platform/posix/win_registry.h"
#include "platform/posix/win_types.h"
