// The header under its former path, for the manager's prompt-limit test,
// which still includes it. New code includes "tarrow/meshwarden/UnixDomainBackend.h".
#pragma once

#include "tarrow/meshwarden/UnixDomainBackend.h"
