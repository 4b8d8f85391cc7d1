// The CALS header writer.  (Placeholder until the writer lands.)

#include "header.h"

int32_t HeaderWrite(QelCalsPage *) noexcept { return -1; }
