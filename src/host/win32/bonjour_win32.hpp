// Bonjour on Windows: present when dnssd.dll is in the system directory;
// installed by winget.
#pragma once

#include "host/bonjour.hpp"

namespace vistrel::host {

// An empty probe means %SystemRoot%\System32\dnssd.dll, read afresh on every
// check; the installer is winget with its eight arguments.
BonjourConfig windows_bonjour_config();

}  // namespace vistrel::host
