#pragma once

#include <string>

// A new random (version 4) UUID as 36 upper-case characters, such as "1B4E28BA-2FA1-11D2-883F-0016D3CCA427".
// Never the time-based form, which would reveal the host's address and the time.
std::string PlatformNewUUIDString();
