// The host version gate.  (Placeholder until the gate lands.)

#include "hostversion.h"

#include "qelerror.h"

int32_t HostVersionCheck(int16_t, int16_t, const char *) noexcept { return 0; }
void HostVersionRead() noexcept {}
