// The module's self-registration as an installer drives it, on the option bytes of a fuzz
// input: DllRegisterServer and DllUnregisterServer in the order the input picks, over the Linux
// registry stand-in, emptied for each input, with one of its writes made to fail. What a host
// and COM rely on is checked after every call: a registration that succeeds leaves exactly the
// host's value and the class keys, one that fails says so and leaves no host value, an
// unregistration leaves none of them, and nothing else in the registry changes. A broken
// promise prints "registration path: ..." and aborts.
// The fuzz target's alone: the replay on Windows would write the real registry.
#pragma once

#include "host_options.h"
#include "platform/win.h"

namespace fuzzhost {

struct RegistrationEntryPoints {
  HRESULT(STDAPICALLTYPE* registerServer)() = nullptr;
  HRESULT(STDAPICALLTYPE* unregisterServer)() = nullptr;
};

void RunRegistration(const HostOptions& options, const RegistrationEntryPoints& module);

}  // namespace fuzzhost
