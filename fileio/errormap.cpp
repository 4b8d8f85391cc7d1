// Operating-system errors to result codes.  (Placeholder.)

#include "filerec.h"

int32_t QelFileMapError(int32_t defaultCode) noexcept { return defaultCode; }
